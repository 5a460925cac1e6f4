// The small part of WMI that the machine queries use: the locator, created through
// CoCreateInstance, with its services, enumerators and objects. Objects may be used from
// any thread.
//
// Answers come from machine.json:
//   "wmi": {"Win32_VideoController": [{"Description": "..."}],
//           "Win32_NetworkAdapter": [{"Description": "..."}, ...],
//           "Win32_DiskDrive": [{"Model": "..."}],
//           "<any class>": [{"<property>": <string, number, bool or null>}, ...]}
// A class that is not listed keeps its default answer (a physical desktop: Intel graphics
// and network adapter, a Samsung disk, Win32_BIOS with the "bios_serial" fact); a listed
// class with an empty list has no instances; other classes are invalid. "wmi": false is a
// machine whose WMI service is disabled: ConnectServer fails.
#pragma once

#include "win32/ole32/com.h"
#include "win32/oleaut32/oleauto.h"
#include "win32/types.h"

namespace win32 {

// The locator is an in-process server of the class table.
inline constexpr CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
inline constexpr IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr LONG WBEM_INFINITE = -1;

constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100E);
constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018);
constexpr HRESULT WBEM_E_LOCAL_CREDENTIALS = static_cast<HRESULT>(0x80041064);

using CIMTYPE = LONG;
constexpr CIMTYPE CIM_EMPTY = 0;
constexpr CIMTYPE CIM_SINT32 = 3;
constexpr CIMTYPE CIM_REAL64 = 5;
constexpr CIMTYPE CIM_STRING = 8;
constexpr CIMTYPE CIM_BOOLEAN = 11;
constexpr CIMTYPE CIM_SINT64 = 20;
constexpr CIMTYPE CIM_UINT64 = 21;

constexpr LONG WBEM_FLAVOR_ORIGIN_LOCAL = 0x0;

class IWbemCallResult;
class IWbemContext;  // named contexts are not supported: pass null
class IWbemObjectSink;
class IWbemQualifierSet;

// A CIM class or instance. The stand-in's objects answer Get; the other members are there
// for the layout of the interface.
class IWbemClassObject : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** qualifiers) = 0;
  // One property, by case-insensitive name, into value (which the caller clears with
  // VariantClear): strings as VT_BSTR, 32-bit numbers as VT_I4, larger ones as decimal
  // VT_BSTR text (as WMI gives 64-bit values), booleans as VT_BOOL, null as VT_NULL.
  // WBEM_E_NOT_FOUND for a property the object does not have.
  virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                        LONG* flavor) = 0;
  virtual HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR qualifier_name, LONG flags,
                                             VARIANT* qualifier_value, SAFEARRAY** names) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG enum_flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type,
                                         LONG* flavor) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndEnumeration() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR property,
                                                            IWbemQualifierSet** qualifiers) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectText(LONG flags, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG flags, IWbemClassObject** derived) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpawnInstance(LONG flags, IWbemClassObject** instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareTo(LONG flags, IWbemClassObject* other) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR name, BSTR* class_name) = 0;
  virtual HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR ancestor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR name, LONG flags,
                                              IWbemClassObject** in_signature,
                                              IWbemClassObject** out_signature) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR name, LONG flags,
                                              IWbemClassObject* in_signature,
                                              IWbemClassObject* out_signature) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG enum_flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE NextMethod(LONG flags, BSTR* name,
                                               IWbemClassObject** in_signature,
                                               IWbemClassObject** out_signature) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndMethodEnumeration() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR method,
                                                          IWbemQualifierSet** qualifiers) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR method_name, BSTR* class_name) = 0;

 protected:
  ~IWbemClassObject() = default;
};

class IEnumWbemClassObject : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // Up to count objects; WBEM_S_NO_ERROR when all count were returned, else WBEM_S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                         ULONG* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE NextAsync(ULONG count, IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(LONG timeout, ULONG count) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

// A namespace. The stand-in's services answer ExecQuery; the other members are there for
// the layout of the interface.
class IWbemServices : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR name, LONG flags,
                                                  IWbemContext* context,
                                                  IWbemServices** working_namespace,
                                                  IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG flags, IWbemObjectSink** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(const BSTR path, LONG flags, IWbemContext* context,
                                              IWbemClassObject** object,
                                              IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR path, LONG flags,
                                                   IWbemContext* context,
                                                   IWbemObjectSink* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject* object, LONG flags,
                                             IWbemContext* context, IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject* object, LONG flags,
                                                  IWbemContext* context,
                                                  IWbemObjectSink* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR class_name, LONG flags,
                                                IWbemContext* context,
                                                IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR class_name, LONG flags,
                                                     IWbemContext* context,
                                                     IWbemObjectSink* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR superclass, LONG flags,
                                                    IWbemContext* context,
                                                    IEnumWbemClassObject** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR superclass, LONG flags,
                                                         IWbemContext* context,
                                                         IWbemObjectSink* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject* instance, LONG flags,
                                                IWbemContext* context,
                                                IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* instance, LONG flags,
                                                     IWbemContext* context,
                                                     IWbemObjectSink* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR path, LONG flags,
                                                   IWbemContext* context,
                                                   IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR path, LONG flags,
                                                        IWbemContext* context,
                                                        IWbemObjectSink* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR filter, LONG flags,
                                                       IWbemContext* context,
                                                       IEnumWbemClassObject** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR filter, LONG flags,
                                                            IWbemContext* context,
                                                            IWbemObjectSink* handler) = 0;
  // WQL "SELECT * FROM <class>" (keywords in any case, blanks between them).
  virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags,
                                              IWbemContext* context,
                                              IEnumWbemClassObject** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR language, const BSTR query,
                                                   LONG flags, IWbemContext* context,
                                                   IWbemObjectSink* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR language, const BSTR query,
                                                          LONG flags, IWbemContext* context,
                                                          IEnumWbemClassObject** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR language,
                                                               const BSTR query, LONG flags,
                                                               IWbemContext* context,
                                                               IWbemObjectSink* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR path, const BSTR method, LONG flags,
                                               IWbemContext* context, IWbemClassObject* in_params,
                                               IWbemClassObject** out_params,
                                               IWbemCallResult** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR path, const BSTR method, LONG flags,
                                                    IWbemContext* context,
                                                    IWbemClassObject* in_params,
                                                    IWbemObjectSink* handler) = 0;

 protected:
  ~IWbemServices() = default;
};

class IWbemLocator : public IUnknown {
 public:
  // The local namespace "ROOT\CIMV2" (any case, optionally after "\\.\"). A user or
  // password fails with WBEM_E_LOCAL_CREDENTIALS, as for any local connection; locale,
  // authority and flags are accepted and ignored.
  virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR network_resource, const BSTR user,
                                                  const BSTR password, const BSTR locale,
                                                  LONG security_flags, const BSTR authority,
                                                  IWbemContext* context,
                                                  IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};

// Live WMI objects of this process, to check that callers release what they get.
ULONG WbemObjectCount();

}  // namespace win32
