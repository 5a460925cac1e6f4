// The COM core: GUIDs, HRESULTs, IUnknown, apartments and object creation.
//
// Interfaces are abstract classes with the COM contract: every pointer handed out carries
// one reference, released with Release; QueryInterface answers IID_IUnknown and the
// object's own interfaces.
//
// Apartments are per thread, as CoInitializeEx sets them up. CoCreateInstance finds a class
// in the process's class table, where the modules of win32/ enter their in-process servers
// (win32/ole32/class_table.h), as the registry's InprocServer32 entries lead Windows to a
// DLL's class objects.
#pragma once

#include "win32/types.h"

namespace win32 {

// HRESULTs.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005);
// What DllRegisterServer and DllUnregisterServer return when a class could not be entered.
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);
// HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED).
constexpr HRESULT HRESULT_SERVICE_DISABLED = static_cast<HRESULT>(0x80070422);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(GUID) == 16 && alignof(GUID) == 4);
#endif
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// An inline function of Windows' headers, not an export.
constexpr BOOL IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return FALSE;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return FALSE;
  return TRUE;
}

inline constexpr IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

class IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go with their last Release
};

// Makes the objects of one class. CreateInstance hands out a new object through `iid`
// (E_NOINTERFACE, and no object, for an interface the class lacks); a class that cannot be
// aggregated refuses an outer object with CLASS_E_NOAGGREGATION.
class IClassFactory : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

// Per thread: S_OK on the first call, S_FALSE on each further call with the same model,
// RPC_E_CHANGED_MODE (which needs no CoUninitialize) with another model.
WIN32_IMPORT HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD co_init);
WIN32_IMPORT void WINAPI CoUninitialize();
// Needs COM initialised on the calling thread (CO_E_NOTINITIALIZED). Every class of the
// table is an in-process server: a context without CLSCTX_INPROC_SERVER, like an unknown
// CLSID, gives REGDB_E_CLASSNOTREG. No class can be aggregated: an outer object gives
// CLASS_E_NOAGGREGATION. Otherwise the class's factory answers. *object is null on failure.
WIN32_IMPORT HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                             REFIID iid, LPVOID* object);

// The CLSID of a class entered in the class table under `progid` (as HKCR\ProgID\CLSID names
// it on Windows, without regard to case); CO_E_CLASSSTRING when none is.
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
WIN32_IMPORT HRESULT WINAPI CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);

constexpr DWORD RPC_C_AUTHN_NONE = 0;
constexpr DWORD RPC_C_AUTHN_WINNT = 10;
constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFF;
constexpr DWORD RPC_C_AUTHZ_NONE = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD EOAC_NONE = 0;

// Every object is in-process, so any blanket is accepted; E_INVALIDARG for a null proxy.
WIN32_IMPORT HRESULT WINAPI CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service,
                                              DWORD authz_service, OLECHAR* server_principal_name,
                                              DWORD authn_level, DWORD imp_level, LPVOID auth_info,
                                              DWORD capabilities);

// The task allocator, which the shell's item lists and COM's out-parameters use.
WIN32_IMPORT LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
WIN32_IMPORT void WINAPI CoTaskMemFree(LPVOID block);  // null is allowed

}  // namespace win32
