// Automation: BSTR strings, VARIANT values and the IDispatch interface through which
// scripting hosts and event sources call an object by member number.
#pragma once

#include <cstddef>

#include "win32/ole32/com.h"
#include "win32/types.h"

namespace win32 {

// A length-prefixed, NUL-terminated wide string from SysAllocString.
using BSTR = OLECHAR*;

WIN32_IMPORT BSTR WINAPI SysAllocString(LPCOLESTR text);  // null gives null
WIN32_IMPORT BSTR WINAPI SysAllocStringLen(const OLECHAR* text,
                                           UINT length);  // null text: zero-filled
WIN32_IMPORT void WINAPI SysFreeString(BSTR text);        // null is allowed
WIN32_IMPORT UINT WINAPI SysStringLen(BSTR text);         // units, without the NUL; 0 for null

class IDispatch;
struct SAFEARRAY;  // no safe array is made here: passed by pointer only

using SCODE = LONG;
using DATE = double;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_DECIMAL = 14;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
constexpr VARTYPE VT_ARRAY = 0x2000;  // flag: parray holds a SAFEARRAY of the base type
constexpr VARTYPE VT_BYREF = 0x4000;  // flag: the variant points at a value it does not own

// 16 bytes on 32-bit Windows: the type, three reserved words and an 8-byte value. Windows
// overlays the whole with a DECIMAL and the value with a record (two pointers); neither is
// used here and neither changes the layout.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    int16_t iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CHAR cVal;
    uint16_t uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    VARIANT* pvarVal;        // VT_BYREF | VT_VARIANT
    IDispatch** ppdispVal;   // VT_BYREF | VT_DISPATCH
    VARIANT_BOOL* pboolVal;  // VT_BYREF | VT_BOOL
    BSTR* pbstrVal;          // VT_BYREF | VT_BSTR
    void* byref;             // any VT_BYREF
  };
};
using VARIANTARG = VARIANT;

WIN32_IMPORT void WINAPI VariantInit(VARIANT* value);
// Frees the BSTR or releases the interface the variant holds (nothing for VT_BYREF), and
// empties it.
WIN32_IMPORT HRESULT WINAPI VariantClear(VARIANT* value);

// IDispatch.

using DISPID = LONG;
using LCID = DWORD;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr DISPID DISPID_UNKNOWN = -1;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);

// The arguments of one call, in reverse order (the last argument first), named ones first.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// What a member that failed with DISP_E_EXCEPTION reports; the caller frees the BSTRs.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

class ITypeInfo;  // type information is not provided: GetTypeInfoCount answers 0

inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // riid is IID_NULL; DISP_E_UNKNOWNNAME (and DISPID_UNKNOWN for each) for unknown names.
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                  LCID lcid, DISPID* ids) = 0;
  // riid is IID_NULL; DISP_E_MEMBERNOTFOUND for a member the object does not have.
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* exception, UINT* arg_error) = 0;

 protected:
  ~IDispatch() = default;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(VARIANT) == 16 && alignof(VARIANT) == 8);
static_assert(offsetof(VARIANT, lVal) == 8 && offsetof(VARIANT, dblVal) == 8);
static_assert(sizeof(DISPPARAMS) == 16 && offsetof(DISPPARAMS, cNamedArgs) == 12);
static_assert(sizeof(EXCEPINFO) == 32 && offsetof(EXCEPINFO, scode) == 28);
#endif

}  // namespace win32
