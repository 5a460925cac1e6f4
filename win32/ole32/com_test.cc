#include "win32/ole32/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win32/machine/unicode.h"
#include "win32/ole32/class_table.h"

namespace {

using namespace win32;

const CLSID kClsidCounter = {
    0x6B1C2A30, 0x52D4, 0x4E8F, {0x9A, 0x11, 0x3C, 0x7E, 0x20, 0x5D, 0x4B, 0x90}};
const CLSID kClsidUnknown = {
    0x6B1C2A31, 0x52D4, 0x4E8F, {0x9A, 0x11, 0x3C, 0x7E, 0x20, 0x5D, 0x4B, 0x90}};
const IID kIidCounter = {
    0x6B1C2A32, 0x52D4, 0x4E8F, {0x9A, 0x11, 0x3C, 0x7E, 0x20, 0x5D, 0x4B, 0x90}};
const IID kIidOther = {
    0x6B1C2A33, 0x52D4, 0x4E8F, {0x9A, 0x11, 0x3C, 0x7E, 0x20, 0x5D, 0x4B, 0x90}};

class ICounter : public IUnknown {
 public:
  virtual int Next() = 0;

 protected:
  ~ICounter() = default;
};

std::atomic<ULONG> g_live{0};

class Counter : public ComObject<ICounter> {
 public:
  Counter() : ComObject(kIidCounter, &g_live) {}
  int Next() override { return ++value_; }

 private:
  int value_ = 0;
};

// Counts its references and the objects it was asked for.
class CounterFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
      AddRef();
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    ++calls;
    if (outer) return E_FAIL;  // never reached: the table refuses aggregation first
    auto* counter = new Counter();
    HRESULT hr = counter->QueryInterface(iid, object);
    counter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  std::atomic<ULONG> refs{0};
  std::atomic<int> calls{0};
};

CounterFactory g_factory;
const bool g_registered = RegisterClassFactory(kClsidCounter, &g_factory);

struct Apartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~Apartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

TEST(ClassTable, CreatesARegisteredClassWithOneReference) {
  ASSERT_TRUE(g_registered);
  ULONG table_refs = g_factory.refs.load();
  EXPECT_EQ(table_refs, 1u);  // the table's own
  Apartment apartment;
  ASSERT_EQ(apartment.hr, S_OK);
  for (const IID* iid : {&kIidCounter, &IID_IUnknown}) {
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidCounter, nullptr, CLSCTX_ALL, *iid, &object), S_OK);
    ASSERT_NE(object, nullptr);
    auto* counter = static_cast<ICounter*>(object);
    EXPECT_EQ(counter->Next(), 1);  // the interface asked for, on a new object
    EXPECT_EQ(g_live.load(), 1);
    EXPECT_EQ(counter->AddRef(), 2u);
    EXPECT_EQ(counter->Release(), 1u);
    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_EQ(g_live.load(), 0);
  }
  EXPECT_EQ(g_factory.refs.load(), table_refs);  // the factory's references are given back
}

TEST(ClassTable, FailuresLeaveNoObject) {
  Apartment apartment;
  ASSERT_EQ(apartment.hr, S_OK);
  IUnknown* outer = nullptr;
  {
    void* o = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &o),
              S_OK);
    outer = static_cast<IUnknown*>(o);
  }
  struct Case {
    const char* what;
    const CLSID& clsid;
    IUnknown* outer;
    DWORD context;
    const IID& iid;
    HRESULT want;
    int factory_calls;
  };
  const Case cases[] = {
      {"unknown class", kClsidUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
       REGDB_E_CLASSNOTREG, 0},
      {"out of process", kClsidCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
       REGDB_E_CLASSNOTREG, 0},
      {"aggregation", kClsidCounter, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
       CLASS_E_NOAGGREGATION, 0},
      {"missing interface", kClsidCounter, nullptr, CLSCTX_INPROC_SERVER, kIidOther, E_NOINTERFACE,
       1},
  };
  for (const Case& c : cases) {
    int calls = g_factory.calls.load();
    void* object = &apartment;  // sentinel
    EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &object), c.want) << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
    EXPECT_EQ(g_factory.calls.load() - calls, c.factory_calls) << c.what;
    EXPECT_EQ(g_live.load(), 1) << c.what;  // only the outer object
  }
  EXPECT_EQ(CoCreateInstance(kClsidCounter, nullptr, CLSCTX_ALL, kIidCounter, nullptr), E_POINTER);
  EXPECT_EQ(outer->Release(), 0u);
  EXPECT_EQ(g_live.load(), 0);
  EXPECT_EQ(g_factory.refs.load(), 1u);
}

TEST(ClassTable, NeedsAnApartmentOnTheCallingThread) {
  int calls = g_factory.calls.load();
  void* object = &calls;
  EXPECT_EQ(CoCreateInstance(kClsidCounter, nullptr, CLSCTX_ALL, kIidCounter, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  {
    Apartment apartment;
    ASSERT_EQ(apartment.hr, S_OK);
    // An apartment belongs to its thread.
    HRESULT other_thread = S_OK;
    void* other_object = &calls;
    std::thread([&] {
      other_thread =
          CoCreateInstance(kClsidCounter, nullptr, CLSCTX_ALL, kIidCounter, &other_object);
    }).join();
    EXPECT_EQ(other_thread, CO_E_NOTINITIALIZED);
    EXPECT_EQ(other_object, nullptr);
  }
  // Gone again with its last CoUninitialize.
  object = &calls;
  EXPECT_EQ(CoCreateInstance(kClsidCounter, nullptr, CLSCTX_ALL, kIidCounter, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(g_factory.calls.load(), calls);
  EXPECT_EQ(g_live.load(), 0);
}

TEST(ClassTable, AClassIsEnteredOnce) {
  CounterFactory second;
  EXPECT_FALSE(RegisterClassFactory(kClsidCounter, &second));
  EXPECT_EQ(second.refs.load(), 0u);  // not kept
  EXPECT_FALSE(RegisterClassFactory(kClsidUnknown, nullptr));
  Apartment apartment;
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kClsidCounter, nullptr, CLSCTX_ALL, kIidCounter, &object), S_OK);
  EXPECT_EQ(second.calls.load(), 0);  // the first factory still answers
  static_cast<ICounter*>(object)->Release();
}

TEST(ClassTable, ProgIdsAreNamesWithoutCase) {
  EXPECT_TRUE(RegisterProgID(u"Kx.Counter", kClsidCounter));
  EXPECT_FALSE(RegisterProgID(u"KX.COUNTER", kClsidUnknown));  // the name is taken
  EXPECT_FALSE(RegisterProgID(u"", kClsidCounter));
  CLSID clsid = kClsidUnknown;
  EXPECT_EQ(CLSIDFromProgID(u"kx.counter", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, kClsidCounter));
  EXPECT_EQ(CLSIDFromProgID(u"Kx.Counter.2", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromProgID(u"Kx.Counter", nullptr), E_INVALIDARG);
}

// The stand-in's own servers are in the table from its first lookup, whether or not the
// program names anything of their modules (this one names nothing of ieframe's).
TEST(ClassTable, HoldsTheStandinsOwnServers) {
  const CLSID web_browser = {
      0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
  for (const char16_t* name : {u"Shell.Explorer", u"shell.explorer.2"}) {
    CLSID clsid = kClsidUnknown;
    EXPECT_EQ(CLSIDFromProgID(name, &clsid), S_OK) << ToUtf8(name);
    EXPECT_TRUE(IsEqualGUID(clsid, web_browser)) << ToUtf8(name);
  }
  // WMI's locator has no ProgID: the table gives its class object by CLSID.
  const CLSID wbem_locator = {
      0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
  Apartment apartment;
  IUnknown* locator = nullptr;
  EXPECT_EQ(CoCreateInstance(wbem_locator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&locator)),
            S_OK);
  ASSERT_NE(locator, nullptr);
  locator->Release();
}

}  // namespace
