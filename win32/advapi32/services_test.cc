#include "win32/advapi32/services.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"

namespace {

using namespace win32;

TEST(ServiceHandles, ClosedHandleNeverNamesANewerOne) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE created = CreateServiceW(manager, u"KxHandleTest", u"Handle test", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, u"C:\\kx\\service.exe", nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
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
