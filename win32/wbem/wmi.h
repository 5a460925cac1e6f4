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
extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;
extern const IID IID_IWbemServices;
extern const IID IID_IEnumWbemClassObject;
extern const IID IID_IWbemClassObject;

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

class IWbemContext;  // named contexts are not supported: pass null

class IWbemClassObject : public IUnknown {
 public:
  // One property, by case-insensitive name, into value (which the caller clears with
  // VariantClear): strings as VT_BSTR, 32-bit numbers as VT_I4, larger ones as decimal
  // VT_BSTR text (as WMI gives 64-bit values), booleans as VT_BOOL, null as VT_NULL.
  // WBEM_E_NOT_FOUND for a property the object does not have.
  virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;

 protected:
  ~IWbemClassObject() = default;
};

class IEnumWbemClassObject : public IUnknown {
 public:
  // Up to count objects; WBEM_S_NO_ERROR when all count were returned, else WBEM_S_FALSE.
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

class IWbemServices : public IUnknown {
 public:
  // WQL "SELECT * FROM <class>" (keywords in any case, blanks between them).
  virtual HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags,
                            IWbemContext* context, IEnumWbemClassObject** result) = 0;

 protected:
  ~IWbemServices() = default;
};

class IWbemLocator : public IUnknown {
 public:
  // The local namespace "ROOT\CIMV2" (any case, optionally after "\\.\"). A user or
  // password fails with WBEM_E_LOCAL_CREDENTIALS, as for any local connection; locale,
  // authority and flags are accepted and ignored.
  virtual HRESULT ConnectServer(const BSTR network_resource, const BSTR user, const BSTR password,
                                const BSTR locale, LONG security_flags, const BSTR authority,
                                IWbemContext* context, IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};

// Live WMI objects of this process, to check that callers release what they get.
ULONG WbemObjectCount();

}  // namespace win32
