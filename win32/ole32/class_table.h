// The process's class table, behind CoCreateInstance. Only the modules of win32/ include
// this: each enters its in-process classes once, for the life of the process, as a DLL's
// InprocServer32 entry does on Windows.
#pragma once

#include <atomic>

#include "win32/ole32/com.h"

namespace win32 {

// Enters `factory` (which the table keeps a reference to) as the class object of `clsid`;
// false when the CLSID already has one.
bool RegisterClassFactory(REFCLSID clsid, IClassFactory* factory);
// Enters `progid` as a name of `clsid` for CLSIDFromProgID (case-insensitive, as the registry
// matches it); false when the name is taken.
bool RegisterProgID(const char16_t* progid, REFCLSID clsid);

// The stand-in's own in-process servers. The table enters them itself, once, before it is
// first asked for a class or a ProgID; each function is its module's.
bool RegisterWebBrowserClass();   // ieframe: CLSID_WebBrowser, "Shell.Explorer", "Shell.Explorer.2"
bool RegisterWbemLocatorClass();  // wbem: CLSID_WbemLocator

// A class object that lives as long as the process (its references are not counted): it
// makes each object with `make`, which answers as CreateInstance does for its interface.
class StaticClassFactory final : public IClassFactory {
 public:
  using Make = HRESULT (*)(REFIID iid, void** object);
  explicit StaticClassFactory(Make make) : make_(make) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return make_(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Make make_;
};

// The IUnknown part of an in-process object with one interface: reference counting (the
// object deletes itself with its last reference) and QueryInterface for IUnknown and `iid`.
// `live`, when given, counts the objects alive.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid, std::atomic<ULONG>* live = nullptr) : iid_(iid), live_(live) {
    if (live_) ++*live_;
  }
  virtual ~ComObject() {
    if (live_) --*live_;
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, iid_)) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG>* live_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace win32
