// The system's certificate stores, as far as trusting one more root needs them. Windows
// only: the stand-in's trust is the machine's CA file.
#pragma once

#include "win32/types.h"

namespace win32 {

using HCERTSTORE = void*;
struct CERT_CONTEXT;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 2u << 16;
// The provider "system" (CERT_STORE_PROV_SYSTEM_W): a pointer-sized number in place of a name.
inline const char* const CERT_STORE_PROV_SYSTEM_W = reinterpret_cast<const char*>(10);

WIN32_IMPORT HCERTSTORE WINAPI CertOpenStore(const char* provider, DWORD encoding,
                                             ULONG_PTR crypt_provider, DWORD flags,
                                             const void* parameter);
WIN32_IMPORT BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding,
                                                          const BYTE* encoded, DWORD length,
                                                          DWORD disposition, PCCERT_CONTEXT* added);
WIN32_IMPORT BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD flags);
// The current user's view of a system store ("ROOT": the user's and the machine's roots).
WIN32_IMPORT HCERTSTORE WINAPI CertOpenSystemStoreW(ULONG_PTR crypt_provider,
                                                    LPCWSTR subsystem_protocol);

}  // namespace win32
