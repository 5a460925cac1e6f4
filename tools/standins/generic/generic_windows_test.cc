// The generic program built for Windows, in both word sizes: a service that the service
// control manager starts and stops, a program that keeps a module in use, and one that ends
// by itself with the exit code it is given.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/scoped_handle.h"
#include "tests/support/poll.h"
#include "tests/support/scratch.h"
#include "win32/advapi32/services.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/processes.h"

namespace {

using namespace win32;
using kxtest::ToUtf8;

constexpr std::chrono::milliseconds kPatience(60000);  // for a program or service to get there
constexpr DWORD kNoState = 0xDEAD;

struct Program {
  const char16_t* built;
  const char16_t* module;  // an add-in of the same word size, to load
};
const Program kPrograms[] = {
    {u"kxgeneric.exe", u"kxaddin.dll"},
    {u"kxgeneric64.exe", u"kxaddin64.dll"},
};

std::u16string Quoted(const std::u16string& path) { return u"\"" + path + u"\""; }

class GenericProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  // A built file copied into the scratch folder, so that the build's own is never in use.
  std::u16string Install(const char16_t* built) {
    const std::u16string path = scratch_.Path(built);
    EXPECT_TRUE(CopyFileW(kxtest::BuiltFile(built).c_str(), path.c_str(), FALSE)) << GetLastError();
    return path;
  }

  // A file that its last user has let go of can be deleted.
  static bool DeletedOnceFree(const std::u16string& path) {
    return kxtest::PollFor([&] { return DeleteFileW(path.c_str()) != FALSE; }, kPatience);
  }

  kxtest::Scratch scratch_;
};

// ---- As a service ----------------------------------------------------------------------------

struct ServiceCase {
  const char16_t* built;
  const char16_t* arguments;
  bool stopped_by_control;   // else it stops by itself
  DWORD exit_code;           // dwWin32ExitCode once stopped
  DWORD specific_exit_code;  // dwServiceSpecificExitCode
};
const ServiceCase kServices[] = {
    {u"kxgeneric.exe", u"--service", true, ERROR_SUCCESS, 0},
    {u"kxgeneric64.exe", u"--service", true, ERROR_SUCCESS, 0},
    {u"kxgeneric.exe", u"--service --exit-after 0 --exit-code 9", false,
     ERROR_SERVICE_SPECIFIC_ERROR, 9},
    {u"kxgeneric64.exe", u"--service --exit-after 0", false, ERROR_SUCCESS, 0},
};

// The service's state as the manager last heard it; kNoState when it cannot be asked.
SERVICE_STATUS StatusOf(SC_HANDLE service) {
  SERVICE_STATUS status = {};
  status.dwCurrentState = kNoState;
  if (!QueryServiceStatus(service, &status)) status.dwCurrentState = kNoState;
  return status;
}

bool Reaches(SC_HANDLE service, DWORD state) {
  return kxtest::PollFor([&] { return StatusOf(service).dwCurrentState == state; }, kPatience);
}

// True once the manager no longer knows the service: deleted, and its last handle closed.
bool Gone(SC_HANDLE manager, const std::u16string& name) {
  return kxtest::PollFor(
      [&] {
        Kx::ScopedServiceHandle service(OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS));
        return !service.is_valid() && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
      },
      kPatience);
}

// Stops and deletes what a run that failed half way left of the service.
bool RemoveLeftover(SC_HANDLE manager, const std::u16string& name) {
  Kx::ScopedServiceHandle service(OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS));
  if (service.is_valid()) {
    SERVICE_STATUS status = {};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    DeleteService(service.get());
  }
  service.reset();
  return Gone(manager, name);
}

TEST_F(GenericProgram, RunsAsAServiceUntilItIsStopped) {
  Kx::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(manager.is_valid()) << GetLastError();
  const std::u16string name = u"kxtest." + kxtest::TestName();
  ASSERT_TRUE(RemoveLeftover(manager.get(), name));
  for (const ServiceCase& c : kServices) {
    SCOPED_TRACE(ToUtf8(c.built) + " " + ToUtf8(c.arguments));
    const std::u16string program = Install(c.built);
    const std::u16string image = Quoted(program) + u" " + c.arguments;
    Kx::ScopedServiceHandle service(
        CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service.is_valid()) << GetLastError();

    EXPECT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    if (c.stopped_by_control) {
      ASSERT_TRUE(Reaches(service.get(), SERVICE_RUNNING));
      EXPECT_EQ(StatusOf(service.get()).dwControlsAccepted,
                SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
      SERVICE_STATUS status = {};
      EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    }
    EXPECT_TRUE(Reaches(service.get(), SERVICE_STOPPED));
    const SERVICE_STATUS stopped = StatusOf(service.get());
    EXPECT_EQ(stopped.dwWin32ExitCode, c.exit_code);
    EXPECT_EQ(stopped.dwServiceSpecificExitCode, c.specific_exit_code);

    EXPECT_TRUE(DeleteService(service.get())) << GetLastError();
    service.reset();
    EXPECT_TRUE(Gone(manager.get(), name));
    EXPECT_TRUE(DeletedOnceFree(program)) << "the service's program still runs";
  }
}

// ---- As a plain program ----------------------------------------------------------------------

// A started program, ended and closed when it goes.
class Process {
 public:
  explicit Process(std::u16string command_line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info_))
      info_ = PROCESS_INFORMATION{};
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (!info_.hProcess) return;
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, INFINITE);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }

  bool started() const { return info_.hProcess != nullptr; }
  // STILL_ACTIVE while it runs.
  DWORD ExitCode() const {
    DWORD code = kNoState;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  bool Ends() const {
    const auto wait = static_cast<DWORD>(kPatience.count());
    return WaitForSingleObject(info_.hProcess, wait) == WAIT_OBJECT_0;
  }

 private:
  PROCESS_INFORMATION info_ = {};
};

// A module mapped by a process refuses to be opened for writing and to be deleted.
bool InUse(const std::u16string& path) {
  Kx::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !file.is_valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

TEST_F(GenericProgram, KeepsTheModuleItLoadsInUseUntilItIsEnded) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(ToUtf8(p.built));
    const std::u16string program = Install(p.built);
    const std::u16string module = Install(p.module);
    {
      Process process(Quoted(program) + u" --load " + Quoted(module));
      ASSERT_TRUE(process.started()) << GetLastError();
      ASSERT_TRUE(kxtest::PollFor([&] { return InUse(module); }, kPatience));
      SetLastError(0);
      EXPECT_FALSE(DeleteFileW(module.c_str()));
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      EXPECT_EQ(process.ExitCode(), STILL_ACTIVE);
    }
    EXPECT_TRUE(DeletedOnceFree(module));
    EXPECT_TRUE(DeletedOnceFree(program));
  }
}

// --service without the service control manager behind it runs as a plain program.
TEST_F(GenericProgram, EndsByItselfWithTheExitCodeGiven) {
  struct Case {
    const char16_t* arguments;
    DWORD exit_code;
  };
  const Case cases[] = {
      {u"--exit-after 0", 0},
      {u"--exit-after 20 --exit-code 7", 7},
      {u"--exit-code 3 --exit-after 0", 3},
      {u"--service --exit-after 0 --exit-code 5", 5},
  };
  for (const Program& p : kPrograms) {
    const std::u16string program = Install(p.built);
    for (const Case& c : cases) {
      SCOPED_TRACE(ToUtf8(p.built) + " " + ToUtf8(c.arguments));
      Process process(Quoted(program) + u" " + c.arguments);
      ASSERT_TRUE(process.started()) << GetLastError();
      ASSERT_TRUE(process.Ends());
      EXPECT_EQ(process.ExitCode(), c.exit_code);
    }
  }
}

}  // namespace
