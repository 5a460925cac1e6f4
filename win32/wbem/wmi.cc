#include "win32/wbem/wmi.h"

#include <json/value.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "win32/machine/machine.h"
#include "win32/machine/unicode.h"
#include "win32/ole32/class_table.h"
#include "win32/ole32/com_ptr.h"

namespace win32 {

namespace {

std::atomic<ULONG> g_objects{0};

std::u16string Text(const OLECHAR* text) { return text ? std::u16string(text) : std::u16string(); }

Json::Value Instances(std::initializer_list<std::pair<const char*, const char*>> properties) {
  Json::Value object(Json::objectValue);
  for (const auto& [name, value] : properties) object[name] = value;
  Json::Value list(Json::arrayValue);
  list.append(object);
  return list;
}

// What a physical desktop answers.
Json::Value DefaultClasses(const Json::Value& config) {
  Json::Value classes(Json::objectValue);
  classes["Win32_VideoController"] = Instances(
      {{"Description", "Intel(R) UHD Graphics 630"}, {"Name", "Intel(R) UHD Graphics 630"}});
  classes["Win32_NetworkAdapter"] =
      Instances({{"Description", "Intel(R) Ethernet Connection (7) I219-V"},
                 {"Name", "Intel(R) Ethernet Connection (7) I219-V"}});
  classes["Win32_DiskDrive"] = Instances(
      {{"Model", "Samsung SSD 970 EVO Plus 1TB"}, {"Caption", "Samsung SSD 970 EVO Plus 1TB"}});
  std::string serial = config.get("bios_serial", "PF2XK3LM").asString();
  classes["Win32_BIOS"] = Instances({{"SerialNumber", serial.c_str()}, {"Manufacturer", "LENOVO"}});
  return classes;
}

// The instances of a listed class (case-insensitive name); false when it is not listed.
bool FindIn(const Json::Value& classes, const std::u16string& name, Json::Value* instances) {
  if (!classes.isObject()) return false;
  for (const std::string& member : classes.getMemberNames()) {
    if (!EqualsNoCase(FromUtf8(member), name)) continue;
    const Json::Value& list = classes[member];
    *instances = list.isArray() ? list : Json::Value(Json::arrayValue);
    return true;
  }
  return false;
}

// The machine's answer for a class, else the default one; false when the class does not exist.
bool FindClass(const std::u16string& name, Json::Value* instances) {
  Machine* m = CurrentMachine();
  Json::Value config = m ? m->Config() : Json::Value(Json::objectValue);
  return FindIn(config["wmi"], name, instances) || FindIn(DefaultClasses(config), name, instances);
}

class ClassObject : public ComObject<IWbemClassObject> {
 public:
  explicit ClassObject(Json::Value properties)
      : ComObject(IID_IWbemClassObject, &g_objects), properties_(std::move(properties)) {}

  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type,
                                LONG* flavor) override {
    if (!name) return WBEM_E_INVALID_PARAMETER;
    if (!properties_.isObject()) return WBEM_E_NOT_FOUND;
    for (const std::string& member : properties_.getMemberNames()) {
      if (!EqualsNoCase(FromUtf8(member), name)) continue;
      const Json::Value& v = properties_[member];
      VARIANT out;
      VariantInit(&out);
      CIMTYPE cim = CIM_STRING;
      if (v.isNull()) {
        out.vt = VT_NULL;
      } else if (v.isBool()) {
        out.vt = VT_BOOL;
        out.boolVal = v.asBool() ? VARIANT_TRUE : VARIANT_FALSE;
        cim = CIM_BOOLEAN;
      } else if (v.isInt()) {
        out.vt = VT_I4;
        out.lVal = v.asInt();
        cim = CIM_SINT32;
      } else if (v.isInt64() || v.isUInt64()) {
        // JSON has no width: a negative value is taken as sint64, others as uint64.
        bool negative = v.isInt64() && v.asInt64() < 0;
        std::string digits = negative ? std::to_string(v.asInt64()) : std::to_string(v.asUInt64());
        std::u16string wide = FromUtf8(digits);
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocString(wide.c_str());
        cim = negative ? CIM_SINT64 : CIM_UINT64;
        if (!out.bstrVal) return E_OUTOFMEMORY;
      } else if (v.isDouble()) {
        out.vt = VT_R8;
        out.dblVal = v.asDouble();
        cim = CIM_REAL64;
      } else if (v.isString()) {
        std::u16string wide = FromUtf8(v.asString());
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!out.bstrVal) return E_OUTOFMEMORY;
      } else {
        return WBEM_E_NOT_FOUND;  // arrays and objects are not properties of these classes
      }
      if (type) *type = cim;
      if (flavor) *flavor = WBEM_FLAVOR_ORIGIN_LOCAL;
      if (value)
        *value = out;
      else
        VariantClear(&out);
      return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
  }

  // Not offered: the program reads properties only.
  HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndEnumeration() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**,
                                      IWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*,
                                      IWbemClassObject*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**,
                                       IWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }

 private:
  Json::Value properties_;
};

class Enumerator : public ComObject<IEnumWbemClassObject> {
 public:
  explicit Enumerator(Json::Value instances)
      : ComObject(IID_IEnumWbemClassObject, &g_objects), instances_(std::move(instances)) {}

  HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects,
                                 ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    ULONG n = 0;
    for (; n < count; ++n) {
      Json::ArrayIndex index = next_.fetch_add(1);
      if (index >= instances_.size()) break;
      objects[n] = new ClassObject(instances_[index]);
    }
    *returned = n;
    return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

  // Not offered: the program reads forward only.
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return E_NOTIMPL; }

 private:
  const Json::Value instances_;
  std::atomic<Json::ArrayIndex> next_{0};
};

// "SELECT * FROM <class>" into the class name.
bool ParseQuery(const std::u16string& query, std::u16string* class_name) {
  std::vector<std::u16string> words;
  size_t i = 0;
  while (i < query.size()) {
    while (i < query.size() &&
           (query[i] == u' ' || query[i] == u'\t' || query[i] == u'\r' || query[i] == u'\n'))
      ++i;
    size_t start = i;
    while (i < query.size() && query[i] != u' ' && query[i] != u'\t' && query[i] != u'\r' &&
           query[i] != u'\n')
      ++i;
    if (i > start) words.push_back(query.substr(start, i - start));
  }
  if (words.size() != 4 || !EqualsNoCase(words[0], u"SELECT") || words[1] != u"*" ||
      !EqualsNoCase(words[2], u"FROM"))
    return false;
  *class_name = words[3];
  return true;
}

class Services : public ComObject<IWbemServices> {
 public:
  Services() : ComObject(IID_IWbemServices, &g_objects) {}

  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*,
                                      IEnumWbemClassObject** result) override {
    if (!result) return WBEM_E_INVALID_PARAMETER;
    *result = nullptr;
    if (!language || !query) return WBEM_E_INVALID_PARAMETER;
    if (!EqualsNoCase(Text(language), u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    std::u16string class_name;
    if (!ParseQuery(Text(query), &class_name)) return WBEM_E_INVALID_QUERY;
    Json::Value instances;
    if (!FindClass(class_name, &instances)) return WBEM_E_INVALID_CLASS;
    *result = new Enumerator(std::move(instances));
    return WBEM_S_NO_ERROR;
  }

  // Not offered: the program queries only.
  HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                          IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**,
                                      IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*,
                                           IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*,
                                     IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*,
                                          IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*,
                                        IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*,
                                            IEnumWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*,
                                                 IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*,
                                        IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*,
                                             IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*,
                                           IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*,
                                                IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*,
                                               IEnumWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*,
                                                    IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                           IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                  IEnumWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                       IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*,
                                       IWbemClassObject*, IWbemClassObject**,
                                       IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                            IWbemClassObject*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
};

class Locator : public ComObject<IWbemLocator> {
 public:
  Locator() : ComObject(IID_IWbemLocator, &g_objects) {}

  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR network_resource, const BSTR user,
                                          const BSTR password, const BSTR, LONG, const BSTR,
                                          IWbemContext*, IWbemServices** services) override {
    if (!services) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    std::u16string name = Text(network_resource);
    if (name.rfind(u"\\\\.\\", 0) == 0) name = name.substr(4);
    if (!EqualsNoCase(name, u"ROOT\\CIMV2")) return WBEM_E_INVALID_NAMESPACE;
    if ((user && *user) || (password && *password)) return WBEM_E_LOCAL_CREDENTIALS;
    Machine* m = CurrentMachine();
    if (m) {
      Json::Value config = m->Config();
      if (config["wmi"].isBool() && !config["wmi"].asBool()) return HRESULT_SERVICE_DISABLED;
    }
    *services = new Services();
    return WBEM_S_NO_ERROR;
  }
};

}  // namespace

bool RegisterWbemLocatorClass() {
  // The class object lives as long as the process.
  static StaticClassFactory factory([](REFIID iid, void** object) {
    return ComPtr<Locator>::Adopt(new Locator())->QueryInterface(iid, object);
  });
  return RegisterClassFactory(CLSID_WbemLocator, &factory);
}

ULONG WbemObjectCount() { return g_objects.load(); }

}  // namespace win32
