#include "win32/wbem/wmi.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "win32/machine/unicode.h"
#include "win32/ole32/com.h"
#include "win32/ole32/com_ptr.h"
#include "win32/oleaut32/oleauto.h"
#include "win32/oleaut32/scoped_variant.h"

namespace {

using kxtest::JsonArray;
using namespace win32;

struct Apartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~Apartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

HRESULT Connect(IWbemServices** services) {
  ComPtr<IWbemLocator> locator;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.receive_void());
  if (FAILED(hr)) return hr;
  ScopedBstr ns = ScopedBstr::Copy(u"ROOT\\CIMV2");
  return locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services);
}

// The text of one property of each instance of a class.
std::vector<std::u16string> Query(IWbemServices* services, const char16_t* cls,
                                  const char16_t* prop) {
  std::vector<std::u16string> texts;
  ScopedBstr wql = ScopedBstr::Copy(u"WQL");
  ScopedBstr query = ScopedBstr::Copy((u"SELECT * FROM " + std::u16string(cls)).c_str());
  ComPtr<IEnumWbemClassObject> e;
  EXPECT_EQ(services->ExecQuery(wql.get(), query.get(),
                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                e.receive()),
            WBEM_S_NO_ERROR);
  if (!e.get()) return texts;
  for (;;) {
    ComPtr<IWbemClassObject> object;
    ULONG returned = 7;
    HRESULT hr = e->Next(WBEM_INFINITE, 1, object.receive(), &returned);
    if (returned == 0) {
      EXPECT_EQ(hr, WBEM_S_FALSE);
      break;
    }
    EXPECT_EQ(hr, WBEM_S_NO_ERROR);
    ScopedVariant v;
    CIMTYPE type = -1;
    EXPECT_EQ(object->Get(prop, 0, v.receive(), &type, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(v.type(), VT_BSTR);
    EXPECT_EQ(type, CIM_STRING);
    if (v.type() == VT_BSTR) texts.emplace_back(v->bstrVal, SysStringLen(v->bstrVal));
  }
  return texts;
}

TEST(Wmi, DefaultsDescribeAPhysicalMachine) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  {
    Apartment apartment;
    ASSERT_EQ(apartment.hr, S_OK);
    ComPtr<IWbemServices> services;
    ASSERT_EQ(Connect(services.receive()), WBEM_S_NO_ERROR);
    EXPECT_EQ(
        CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                          RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
        S_OK);
    struct Case {
      const char16_t* cls;
      const char16_t* prop;
    };
    for (Case c :
         {Case{u"Win32_VideoController", u"Description"},
          Case{u"win32_networkadapter", u"DESCRIPTION"}, Case{u"Win32_DiskDrive", u"Model"}}) {
      std::vector<std::u16string> texts = Query(services.get(), c.cls, c.prop);
      ASSERT_EQ(texts.size(), 1u) << ToUtf8(c.cls);
      EXPECT_FALSE(texts[0].empty());
      EXPECT_EQ(Fold(texts[0]).find(u"VMWARE"), std::u16string::npos) << ToUtf8(texts[0]);
    }
    EXPECT_EQ(Query(services.get(), u"Win32_BIOS", u"SerialNumber"),
              std::vector<std::u16string>{u"PF2XK3LM"});
  }
  EXPECT_EQ(WbemObjectCount(), 0u);
}

TEST(Wmi, MachineAnswersAndTypes) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  Json::Value wmi(Json::objectValue);
  Json::Value disk1(Json::objectValue), disk2(Json::objectValue);
  disk1["Model"] = "VMware Virtual disk SCSI Disk Device";
  disk1["Index"] = 0;
  disk1["Size"] = Json::UInt64(500107862016ull);
  disk1["MediaLoaded"] = true;
  disk1["SerialNumber"] = Json::Value();
  disk2["Model"] = "WDC WD10EZEX";
  wmi["Win32_DiskDrive"] = JsonArray({disk1, disk2});
  wmi["Win32_VideoController"] = Json::Value(Json::arrayValue);
  machine.SetFact("wmi", wmi);
  {
    Apartment apartment;
    ComPtr<IWbemServices> services;
    ASSERT_EQ(Connect(services.receive()), WBEM_S_NO_ERROR);
    EXPECT_EQ(
        Query(services.get(), u"Win32_DiskDrive", u"Model"),
        (std::vector<std::u16string>{u"VMware Virtual disk SCSI Disk Device", u"WDC WD10EZEX"}));
    EXPECT_TRUE(Query(services.get(), u"Win32_VideoController", u"Description").empty());
    // Classes the machine does not list keep their defaults.
    EXPECT_EQ(Query(services.get(), u"Win32_NetworkAdapter", u"Description").size(), 1u);

    ScopedBstr wql(SysAllocString(u"WQL")),
        query(SysAllocString(u"  select   *  from Win32_DiskDrive "));
    ComPtr<IEnumWbemClassObject> e;
    ASSERT_EQ(services->ExecQuery(wql.get(), query.get(), 0, nullptr, e.receive()),
              WBEM_S_NO_ERROR);
    IWbemClassObject* objects[3] = {nullptr, nullptr, nullptr};
    ULONG returned = 0;
    EXPECT_EQ(e->Next(WBEM_INFINITE, 3, objects, &returned), WBEM_S_FALSE);
    ASSERT_EQ(returned, 2u);
    EXPECT_EQ(objects[2], nullptr);
    auto first = ComPtr<IWbemClassObject>::Adopt(objects[0]);
    auto second = ComPtr<IWbemClassObject>::Adopt(objects[1]);

    VARIANT v;
    VariantInit(&v);
    CIMTYPE type = 0;
    ASSERT_EQ(first->Get(u"index", 0, &v, &type, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 0);
    EXPECT_EQ(type, CIM_SINT32);
    ASSERT_EQ(first->Get(u"Size", 0, &v, &type, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(v.vt, VT_BSTR);  // 64-bit values come as text, as WMI gives them
    EXPECT_EQ(std::u16string(v.bstrVal), u"500107862016");
    EXPECT_EQ(type, CIM_UINT64);
    VariantClear(&v);
    ASSERT_EQ(first->Get(u"MediaLoaded", 0, &v, &type, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    ASSERT_EQ(first->Get(u"SerialNumber", 0, &v, nullptr, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(v.vt, VT_NULL);
    v.vt = VT_I4;
    v.lVal = 99;
    EXPECT_EQ(second->Get(u"Index", 0, &v, nullptr, nullptr), WBEM_E_NOT_FOUND);
    EXPECT_EQ(v.lVal, 99);  // left as it was
    VariantClear(&v);

    void* same = nullptr;
    EXPECT_EQ(first->QueryInterface(IID_IWbemClassObject, &same), S_OK);
    EXPECT_EQ(same, static_cast<void*>(first.get()));
    first->Release();
    void* other = &same;
    EXPECT_EQ(first->QueryInterface(IID_IWbemLocator, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(WbemObjectCount(), 0u);
}

TEST(Wmi, Failures) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  void* object = &machine;
  EXPECT_EQ(
      CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &object),
      CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  {
    Apartment apartment;
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_LOCAL_SERVER, IID_IWbemLocator,
                               &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(IID_IWbemServices, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemServices,
                               &object),
              E_NOINTERFACE);
    EXPECT_EQ(CoSetProxyBlanket(nullptr, 0, 0, nullptr, 0, 0, nullptr, 0), E_INVALIDARG);

    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator.receive_void()),
              S_OK);
    ScopedBstr other_ns(SysAllocString(u"ROOT\\DEFAULT")),
        local_ns(SysAllocString(u"\\\\.\\root\\cimv2")), user(SysAllocString(u"bob"));
    IWbemServices* services = reinterpret_cast<IWbemServices*>(&machine);
    EXPECT_EQ(locator->ConnectServer(other_ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     &services),
              WBEM_E_INVALID_NAMESPACE);
    EXPECT_EQ(services, nullptr);
    EXPECT_EQ(locator->ConnectServer(local_ns.get(), user.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr, &services),
              WBEM_E_LOCAL_CREDENTIALS);

    ComPtr<IWbemServices> connected;
    ASSERT_EQ(locator->ConnectServer(local_ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     connected.receive()),
              WBEM_S_NO_ERROR);
    struct Case {
      const char16_t* language;
      const char16_t* query;
      HRESULT want;
    };
    const Case cases[] = {
        {u"SQL", u"SELECT * FROM Win32_DiskDrive", WBEM_E_INVALID_QUERY_TYPE},
        {u"WQL", u"SELECT Model FROM Win32_DiskDrive", WBEM_E_INVALID_QUERY},
        {u"WQL", u"SELECT * FROM", WBEM_E_INVALID_QUERY},
        {u"WQL", u"SELECT * FROM Win32_NoSuchThing", WBEM_E_INVALID_CLASS},
    };
    for (const Case& c : cases) {
      ScopedBstr language(SysAllocString(c.language)), query(SysAllocString(c.query));
      IEnumWbemClassObject* e = reinterpret_cast<IEnumWbemClassObject*>(&machine);
      EXPECT_EQ(connected->ExecQuery(language.get(), query.get(), 0, nullptr, &e), c.want)
          << ToUtf8(c.query);
      EXPECT_EQ(e, nullptr);
    }

    // A machine whose WMI service is disabled.
    machine.SetFact("wmi", false);
    EXPECT_EQ(locator->ConnectServer(local_ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     &services),
              HRESULT_SERVICE_DISABLED);
    EXPECT_EQ(services, nullptr);
  }
  EXPECT_EQ(WbemObjectCount(), 0u);
}

}  // namespace
