// Listing the system's services and reading their configuration. Windows only: the stand-in's tools
// read its services with ListServices.
#pragma once

#include "win32/advapi32/services.h"
#include "win32/types.h"

namespace win32 {

constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_WIN32 = 0x30;
constexpr DWORD SERVICE_STATE_ALL = 3;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;
constexpr int SC_ENUM_PROCESS_INFO = 0;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};

struct ENUM_SERVICE_STATUS_PROCESSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS_PROCESS ServiceStatusProcess;
};

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};

WIN32_IMPORT BOOL WINAPI EnumServicesStatusExW(SC_HANDLE manager, int info_level,
                                               DWORD service_type, DWORD service_state,
                                               BYTE* services, DWORD size, DWORD* bytes_needed,
                                               DWORD* services_returned, DWORD* resume_handle,
                                               LPCWSTR group_name);
WIN32_IMPORT BOOL WINAPI QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config,
                                             DWORD size, DWORD* bytes_needed);
// Fails with ERROR_SERVICE_MARKED_FOR_DELETE for a deleted service that still runs.
WIN32_IMPORT BOOL WINAPI ChangeServiceConfigW(SC_HANDLE service, DWORD service_type,
                                              DWORD start_type, DWORD error_control,
                                              LPCWSTR binary_path_name, LPCWSTR load_order_group,
                                              DWORD* tag_id, LPCWSTR dependencies,
                                              LPCWSTR service_start_name, LPCWSTR password,
                                              LPCWSTR display_name);

}  // namespace win32
