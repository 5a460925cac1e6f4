#include "win32/advapi32/services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/machine/standin.h"
#include "win32/machine/unicode.h"

namespace {

namespace fs = std::filesystem;
using namespace win32;

constexpr char16_t kService[] = u"KxUpdate";
constexpr char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KxUpdate";
constexpr char16_t kProgram[] = u"C:\\Program Files\\Kx\\KxUpdate.exe";
constexpr DWORD kProgramTimeout = 20000;

// The service's key as the registry shows it: whether it opens, and its deletion mark.
struct KeyState {
  LSTATUS open = ERROR_SUCCESS;
  DWORD delete_flag = 0;
};

KeyState ServiceKey() {
  KeyState state;
  HKEY key = nullptr;
  state.open = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_QUERY_VALUE, &key);
  if (state.open != ERROR_SUCCESS) return state;
  DWORD type = REG_NONE, size = sizeof state.delete_flag;
  if (RegQueryValueExW(key, u"DeleteFlag", nullptr, &type,
                       reinterpret_cast<LPBYTE>(&state.delete_flag), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    state.delete_flag = 0;
  RegCloseKey(key);
  return state;
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    const std::string host = machine_.Host(kProgram);
    fs::create_directories(fs::path(host).parent_path());
    fs::copy_file(kxtest::BinDir() + "/kxgeneric.exe", host);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (manager_) CloseServiceHandle(manager_);
  }

  // Creates the service with the program as its image; the handle goes to the caller.
  SC_HANDLE Create() {
    const std::u16string image = u"\"" + std::u16string(kProgram) + u"\" --service";
    return CreateServiceW(manager_, kService, u"Kx Update", SERVICE_ALL_ACCESS,
                          SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                          image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Starts the service's program with `arguments`; the handles go to the caller.
  bool StartProgram(const std::u16string& arguments, PROCESS_INFORMATION* info) {
    std::u16string line = u"\"" + std::u16string(kProgram) + u"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, info) != FALSE;
  }

  // Creates the service, starts its program and deletes the service while the program runs,
  // closing every handle: the key stays, marked, and a second deletion is refused.
  void DeleteWhileRunning(const std::u16string& arguments, PROCESS_INFORMATION* info) {
    SC_HANDLE service = Create();
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(CloseServiceHandle(service));
    ASSERT_TRUE(StartProgram(arguments, info)) << GetLastError();
    service = OpenServiceW(manager_, kService, SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr) << GetLastError();
    EXPECT_TRUE(DeleteService(service));
    EXPECT_TRUE(CloseServiceHandle(service));

    KeyState key = ServiceKey();
    EXPECT_EQ(key.open, ERROR_SUCCESS);
    EXPECT_EQ(key.delete_flag, 1u);
    service = OpenServiceW(manager_, kService, SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr) << GetLastError();
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_TRUE(CloseServiceHandle(service));
    // What was seen above was seen while the program ran.
    EXPECT_EQ(WaitForSingleObject(info->hProcess, 0), WAIT_TIMEOUT);
  }

  static void ExpectGone() {
    EXPECT_EQ(ServiceKey().open, ERROR_FILE_NOT_FOUND);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(OpenServiceW(manager, kService, SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    CloseServiceHandle(manager);
  }

  kxtest::TestMachine machine_;
  SC_HANDLE manager_ = nullptr;
};

TEST_F(ServicesTest, DeletedServiceWithoutItsProgramGoesWhenItsLastHandleCloses) {
  SC_HANDLE created = Create();
  ASSERT_NE(created, nullptr) << GetLastError();
  SC_HANDLE opened = OpenServiceW(manager_, kService, SERVICE_ALL_ACCESS);
  ASSERT_NE(opened, nullptr) << GetLastError();
  EXPECT_TRUE(DeleteService(opened));
  EXPECT_TRUE(CloseServiceHandle(opened));
  EXPECT_EQ(ServiceKey().delete_flag, 1u);  // another handle is open
  EXPECT_TRUE(CloseServiceHandle(created));
  ExpectGone();
}

TEST_F(ServicesTest, DeletedServiceKeepsItsKeyUntilItsProgramEnds) {
  struct Case {
    const char* what;
    std::u16string arguments;
    std::function<void(const PROCESS_INFORMATION&)> end;
  };
  const Case cases[] = {
      {"ended by another process", u"",
       [](const PROCESS_INFORMATION& info) { EXPECT_TRUE(TerminateProcess(info.hProcess, 1)); }},
      // Long enough for the checks made while it runs.
      {"ending by itself", u"--exit-after 3000", [](const PROCESS_INFORMATION&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PROCESS_INFORMATION info{};
    DeleteWhileRunning(c.arguments, &info);
    ASSERT_NE(info.hProcess, nullptr);
    c.end(info);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kProgramTimeout), WAIT_OBJECT_0);
    ExpectGone();
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
}

TEST_F(ServicesTest, DeletedServiceWhoseProgramRunsGoesAtTheNextRestart) {
  PROCESS_INFORMATION info{};
  DeleteWhileRunning(u"", &info);
  ASSERT_NE(info.hProcess, nullptr);
  // This process leaves the machine first, so that the restart does not end it too.
  LeaveProcess(0);
  EXPECT_EQ(ServiceKey().delete_flag, 1u);
  ASSERT_EQ(kxtest::Kxmachine({"reboot", machine_.root()}).exit_code, 0);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, kProgramTimeout), WAIT_OBJECT_0);
  ExpectGone();
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST(ServiceHandles, ClosedHandleNeverNamesANewerOne) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE created =
      CreateServiceW(manager, u"KxHandleTest", u"Handle test", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     u"C:\\kx\\service.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(created, nullptr);
  ASSERT_TRUE(CloseServiceHandle(created));

  // Managers and services alike: each new handle differs from every closed one.
  std::vector<SC_HANDLE> closed;
  for (int round = 0; round < 3; ++round) {
    SC_HANDLE other_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, u"KxHandleTest", SERVICE_QUERY_STATUS);
    ASSERT_NE(other_manager, nullptr);
    ASSERT_NE(service, nullptr);
    for (SC_HANDLE old : closed) {
      EXPECT_NE(other_manager, old);
      EXPECT_NE(service, old);
    }
    ASSERT_TRUE(CloseServiceHandle(other_manager));
    ASSERT_TRUE(CloseServiceHandle(service));
    closed.push_back(other_manager);
    closed.push_back(service);
  }
  closed.push_back(created);

  SC_HANDLE live = OpenServiceW(manager, u"KxHandleTest", SERVICE_QUERY_STATUS);
  ASSERT_NE(live, nullptr);
  for (SC_HANDLE old : closed) {
    EXPECT_NE(live, old);
    SetLastError(0);
    EXPECT_EQ(OpenServiceW(old, u"KxHandleTest", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseServiceHandle(old));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(CloseServiceHandle(live));
  EXPECT_TRUE(CloseServiceHandle(manager));
}

}  // namespace
