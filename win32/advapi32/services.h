// The service control manager over the registry: HKLM\SYSTEM\CurrentControlSet\Services.
// DeleteService marks a service; its key goes when the last handle of this process closes
// and its program no longer runs (looked at again whenever a machine process ends), or else
// at the next restart. An SC_HANDLE is a number that is never reused: a closed handle fails
// with ERROR_INVALID_HANDLE.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

namespace win32 {

using SC_HANDLE = struct SC_HANDLE__*;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_AUTO_START = 0x2;
constexpr DWORD SERVICE_DEMAND_START = 0x3;
constexpr DWORD SERVICE_ERROR_NORMAL = 0x1;

WIN32_IMPORT SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name,
                                             DWORD desired_access);
WIN32_IMPORT SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR service_name,
                                           DWORD desired_access);
WIN32_IMPORT SC_HANDLE WINAPI CreateServiceW(SC_HANDLE manager, LPCWSTR service_name,
                                             LPCWSTR display_name, DWORD desired_access,
                                             DWORD service_type, DWORD start_type,
                                             DWORD error_control, LPCWSTR binary_path_name,
                                             LPCWSTR load_order_group, LPDWORD tag_id,
                                             LPCWSTR dependencies, LPCWSTR service_start_name,
                                             LPCWSTR password);
WIN32_IMPORT BOOL WINAPI DeleteService(SC_HANDLE service);
WIN32_IMPORT BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);

#if defined(_WIN32)
// ---- Windows only: running services ---------------------------------------------------------
// StartServiceW starts the service's program and returns once the program has connected to
// the service control manager; the service then reports its own states. ControlService sends
// a control and gives back the last state the service reported. A service program gives its
// main thread to StartServiceCtrlDispatcherW, which starts each service of its table on a
// thread of its own and returns when all have stopped; a program that the manager did not
// start fails there at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT. A service of its
// own process may use any name in the table: the manager starts the one it was asked for.

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;
static_assert(sizeof(SERVICE_STATUS) == 28);

WIN32_IMPORT BOOL WINAPI StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR* arguments);
WIN32_IMPORT BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
WIN32_IMPORT BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);

// The service's side. argv[0] of the service's main is the service's name.
using SERVICE_STATUS_HANDLE = struct SERVICE_STATUS_HANDLE__*;
using LPSERVICE_MAIN_FUNCTIONW = void(WINAPI*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION_EX = DWORD(WINAPI*)(DWORD control, DWORD event_type, LPVOID event_data,
                                             LPVOID context);
// The table ends with an entry of nulls.
struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

WIN32_IMPORT BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
// The handler runs on the dispatcher's thread and answers ERROR_SUCCESS for a control it takes.
WIN32_IMPORT SERVICE_STATUS_HANDLE WINAPI
RegisterServiceCtrlHandlerExW(LPCWSTR service_name, LPHANDLER_FUNCTION_EX handler, LPVOID context);
WIN32_IMPORT BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE status_handle,
                                          LPSERVICE_STATUS status);
#endif

// For the machine's restart and tools: services marked for deletion are removed when
// their program does not run.
struct ServiceRecord {
  std::u16string name;
  std::u16string display_name;
  std::u16string image_path;
  DWORD start_type = 0;
  bool marked_for_delete = false;
};
std::vector<ServiceRecord> ListServices();
void RemoveMarkedServices(bool at_restart);

}  // namespace win32
