// A generic program of the machine, built for Windows: it carries whatever image name it is
// copied under (the product's programs, its service, a 64-bit Office program) and runs until
// it is ended.
//   --load PATH       keeps PATH loaded as a module (the file is in use while it runs)
//   --exit-after MS   ends by itself after MS milliseconds
//   --exit-code N     the exit code when it ends by itself (default 0)
//   --service         runs as a service when the service control manager started it (stopped
//                     by SERVICE_CONTROL_STOP or SHUTDOWN), as a plain program otherwise
// A stopped service ends with 0; 1 when it cannot run as a service for another reason than a
// start without the service control manager.
#include <string>
#include <vector>

#include "win32/advapi32/services.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"

namespace {

using namespace win32;

struct Options {
  DWORD exit_after = INFINITE;
  int exit_code = 0;
  bool service = false;
};

// A decimal number; false, leaving `value` as it was, for anything else.
template <typename Number>
bool ParseNumber(const std::u16string& text, Number* value) {
  if (text.empty() || text.size() > 9) return false;
  Number parsed = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    parsed = parsed * 10 + (c - u'0');
  }
  *value = parsed;
  return true;
}

Options ReadOptions() {
  const std::vector<std::u16string> args = CommandLineToArgs(GetCommandLineW());
  Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == u"--load" && has_value) {
      LoadLibraryW(args[++i].c_str());  // held until the process ends
    } else if (args[i] == u"--exit-after" && has_value) {
      ParseNumber(args[++i], &options.exit_after);
    } else if (args[i] == u"--exit-code" && has_value) {
      ParseNumber(args[++i], &options.exit_code);
    } else if (args[i] == u"--service") {
      options.service = true;
    }
  }
  return options;
}

// Exit codes besides --exit-code.
constexpr int kServiceStopped = 0;
constexpr int kNoService = 1;

// The one service of the process. The dispatcher's thread sets `stop`; the service's thread
// waits for it.
struct Service {
  Options options;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  HANDLE stop = nullptr;
  bool stopped = false;
};
Service g_service;

void Report(DWORD state, DWORD exit_code = ERROR_SUCCESS, DWORD specific_exit_code = 0) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = specific_exit_code;
  SetServiceStatus(g_service.status_handle, &status);
}

DWORD WINAPI HandleControl(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      SetEvent(g_service.stop);
      return ERROR_SUCCESS;
    case SERVICE_CONTROL_INTERROGATE:
      return ERROR_SUCCESS;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Runs until it is stopped, or until --exit-after has passed: then it stops by itself with
// --exit-code as the service's own exit code.
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  g_service.status_handle =
      RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : u"", HandleControl, nullptr);
  if (!g_service.status_handle) return;
  Report(SERVICE_RUNNING);
  g_service.stopped =
      WaitForSingleObject(g_service.stop, g_service.options.exit_after) == WAIT_OBJECT_0;
  const DWORD code = static_cast<DWORD>(g_service.options.exit_code);
  if (g_service.stopped || code == 0)
    Report(SERVICE_STOPPED);
  else
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, code);
}

// The exit code once the service has stopped; -1 when the service control manager did not
// start this process.
int RunAsService(const Options& options) {
  g_service.options = options;
  g_service.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_service.stop) return kNoService;
  char16_t name[] = u"";  // a service of its own process may have any name
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  const bool ran = StartServiceCtrlDispatcherW(table);
  const DWORD error = GetLastError();
  CloseHandle(g_service.stop);
  if (ran) return g_service.stopped ? kServiceStopped : options.exit_code;
  return error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? -1 : kNoService;
}

}  // namespace

int main() {
  const Options options = ReadOptions();
  if (options.service) {
    const int exit_code = RunAsService(options);
    if (exit_code >= 0) return exit_code;
  }
  Sleep(options.exit_after);
  return options.exit_code;
}
