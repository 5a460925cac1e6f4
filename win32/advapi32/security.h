// Access tokens and security descriptors, as far as starting a program as another user
// needs them.
#pragma once

#include "win32/kernel32/processes.h"
#include "win32/types.h"

namespace win32 {

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ALL_ACCESS = 0xF01FF;

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
};
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };

constexpr DWORD LOGON_WITH_PROFILE = 0x1;
constexpr DWORD LOGON_NETCREDENTIALS_ONLY = 0x2;
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
// sizeof(SECURITY_DESCRIPTOR): revision and control (4 bytes, aligned as a pointer), then the
// owner, group, SACL and DACL pointers: 20 bytes on 32-bit Windows, 40 on 64-bit.
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = 5 * sizeof(void*);

using PSECURITY_DESCRIPTOR = void*;
struct ACL;

WIN32_IMPORT BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor,
                                                      DWORD revision);
WIN32_IMPORT BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present,
                                                   ACL* dacl, BOOL defaulted);
// A present DACL that is null grants everyone every access.
WIN32_IMPORT BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present,
                                                   ACL** dacl, BOOL* defaulted);

WIN32_IMPORT BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token);
WIN32_IMPORT BOOL WINAPI DuplicateTokenEx(HANDLE existing, DWORD desired_access,
                                          LPSECURITY_ATTRIBUTES attributes,
                                          SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type,
                                          HANDLE* new_token);
// Starts a program as the token's user with the token's elevation. The command line is
// passed on unchanged: the program sees exactly it. Reached by the program through
// GetProcAddress of "advapi32.dll", so machine.json's missing_exports can take it away.
WIN32_IMPORT BOOL WINAPI CreateProcessWithTokenW(HANDLE token, DWORD logon_flags,
                                                 LPCWSTR application_name, LPWSTR command_line,
                                                 DWORD creation_flags, LPVOID environment,
                                                 LPCWSTR current_directory,
                                                 LPSTARTUPINFOW startup_info,
                                                 LPPROCESS_INFORMATION process_information);

// A token's user; Windows only (the machine tool's agent lists processes with it).
enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenElevation = 20 };
struct SID_AND_ATTRIBUTES {
  void* Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};
WIN32_IMPORT BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class,
                                             LPVOID info, DWORD length, DWORD* return_length);
WIN32_IMPORT BOOL WINAPI LookupAccountSidW(LPCWSTR system_name, void* sid, LPWSTR name,
                                           DWORD* name_size, LPWSTR domain, DWORD* domain_size,
                                           int* use);

}  // namespace win32
