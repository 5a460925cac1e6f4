#include "win32/ole32/com.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "win32/kernel32/ordinal.h"
#include "win32/ole32/class_table.h"
#include "win32/ole32/com_ptr.h"

namespace win32 {

namespace {

// COM apartments, per thread.
struct ComThread {
  int count = 0;
  DWORD model = 0;
};
thread_local ComThread t_com;

struct ClassEntry {
  CLSID clsid;
  ComPtr<IClassFactory> factory;
};

// Few classes, entered once: a list is enough.
class ClassTable {
 public:
  bool Add(REFCLSID clsid, IClassFactory* factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ClassEntry& e : entries_)
      if (IsEqualGUID(e.clsid, clsid)) return false;
    entries_.push_back({clsid, ComPtr<IClassFactory>::Retain(factory)});
    return true;
  }

  bool AddProgId(const char16_t* progid, REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (FindProgIdLocked(progid)) return false;
    progids_.push_back({progid, clsid});
    return true;
  }

  bool FindProgId(const char16_t* progid, CLSID* clsid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const ProgIdEntry* entry = FindProgIdLocked(progid);
    if (entry) *clsid = entry->clsid;
    return entry != nullptr;
  }

  // The class object of `clsid` with a reference for the caller, or null.
  ComPtr<IClassFactory> Find(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ClassEntry& e : entries_)
      if (IsEqualGUID(e.clsid, clsid)) return e.factory;
    return nullptr;
  }

 private:
  struct ProgIdEntry {
    std::u16string name;
    CLSID clsid;
  };

  // Names are matched as the registry matches key names.
  const ProgIdEntry* FindProgIdLocked(const char16_t* progid) const {
    for (const ProgIdEntry& entry : progids_) {
      if (CompareStringOrdinal(entry.name.c_str(), static_cast<int>(entry.name.size()), progid, -1,
                               TRUE) == CSTR_EQUAL)
        return &entry;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<ClassEntry> entries_;
  std::vector<ProgIdEntry> progids_;
};

// Made on first use: a module may still enter a class from a static initialiser.
// Lives as long as the process: the class objects it holds a reference to are released at
// no exit, whichever of them is destroyed first.
ClassTable& Classes() {
  static ClassTable* table = new ClassTable;
  return *table;
}

// The table as a lookup sees it: with the stand-in's own servers entered.
ClassTable& ClassesWithServers() {
  static std::once_flag entered;
  std::call_once(entered, [] {
    RegisterWebBrowserClass();
    RegisterWbemLocatorClass();
  });
  return Classes();
}

}  // namespace

bool RegisterClassFactory(REFCLSID clsid, IClassFactory* factory) {
  return factory && Classes().Add(clsid, factory);
}

bool RegisterProgID(const char16_t* progid, REFCLSID clsid) {
  return progid && *progid && Classes().AddProgId(progid, clsid);
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (!progid || !clsid) return E_INVALIDARG;
  return ClassesWithServers().FindProgId(progid, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CoInitializeEx(LPVOID, DWORD co_init) {
  DWORD model = co_init & COINIT_APARTMENTTHREADED;
  if (t_com.count > 0 && t_com.model != model) return RPC_E_CHANGED_MODE;
  t_com.model = model;
  return t_com.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_com.count > 0) --t_com.count;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_com.count == 0) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  ComPtr<IClassFactory> factory = ClassesWithServers().Find(clsid);
  if (!factory) return REGDB_E_CLASSNOTREG;
  if (outer) return CLASS_E_NOAGGREGATION;
  HRESULT hr = factory->CreateInstance(nullptr, iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, LPVOID, DWORD) {
  return proxy ? S_OK : E_INVALIDARG;
}

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID block) { std::free(block); }

}  // namespace win32
