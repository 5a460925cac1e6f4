// The stand-in's registry in its own machines: a 64-bit process, a 32-bit machine, the
// elevation it models, and two host processes writing one registry.db at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "win32/advapi32/registry.h"
#include "win32/advapi32/registry_testing.h"
#include "win32/machine/machine.h"
#include "win32/machine/scoped_fd.h"
#include "win32/machine/standin.h"
#include "win32/machine/unicode.h"
#include "win32/shlwapi/shlwapi.h"

namespace {

using namespace win32;
using kxtest::Create;
using kxtest::Open;
using kxtest::Query;
using kxtest::ScopedKey;
using kxtest::Set;
using kxtest::Sz;
using kxtest::ValueNames;
using kxtest::Write;

TEST(RegistryStandinViews, SixtyFourBitProcessUsesTheNativeView) {
  kxtest::TestMachine machine({}, kxtest::TestProcess{.bits = 64});
  ASSERT_TRUE(machine.ok());
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", u"v", u"64");
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", u"v", KEY_WOW64_64KEY).bytes, Sz(u"64"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", u"v", KEY_WOW64_32KEY).status,
            ERROR_FILE_NOT_FOUND);
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", u"v", u"32", KEY_WOW64_32KEY);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\KxApp", u"v").bytes, Sz(u"32"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", u"v").bytes, Sz(u"64"));
}

TEST(RegistryStandinViews, ThirtyTwoBitMachineHasOneView) {
  kxtest::TestMachine machine(MachineSetup{.arch = "x86"});
  ASSERT_TRUE(machine.ok());
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", u"v", u"only");
  for (REGSAM view : {REGSAM{0}, KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", u"v", view).bytes, Sz(u"only")) << view;
  ScopedKey wow;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node", KEY_READ | KEY_WOW64_64KEY, &wow),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryStandinClasses, UnelevatedProcessWritesItsOwnClasses) {
  kxtest::TestMachine machine({}, kxtest::TestProcess{.elevated = false});
  ASSERT_TRUE(machine.ok());
  Write(HKEY_CLASSES_ROOT, u".kxnew", u"", u"mine");
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\Classes\\.kxnew", u"").bytes, Sz(u"mine"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.kxnew", u"").status,
            ERROR_FILE_NOT_FOUND);
  // The machine's classes are read, not changed.
  ScopedKey key;
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, u"SystemFileAssociations", KEY_SET_VALUE, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, u"SystemFileAssociations", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CLASSES_ROOT, u"SystemFileAssociations"), ERROR_ACCESS_DENIED);
}

TEST(RegistryAccess, UnelevatedProcessCannotWriteTheMachine) {
  kxtest::TestMachine machine({}, kxtest::TestProcess{.elevated = false});
  ASSERT_TRUE(machine.ok());
  ScopedKey key;
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key.get(), nullptr);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxApp", KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft", KEY_SET_VALUE, &key),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Set(key.get(), u"v", REG_SZ, Sz(u"x")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(HKEY_LOCAL_MACHINE, u"v", REG_SZ, Sz(u"x")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Office"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Office", KEY_READ, &key),
            ERROR_SUCCESS);
  // Another user's hive is closed as well; the process's own is open.
  EXPECT_EQ(Create(HKEY_USERS, u".DEFAULT\\Software\\KxApp", KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  Write(HKEY_CURRENT_USER, u"Software\\KxApp", u"v", u"mine");
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\KxApp", u"v").bytes, Sz(u"mine"));
}

TEST(RegistryConcurrency, TwoProcessesWriteAtOnce) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  constexpr int kValues = 150;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  ScopedFd go_read(start[0]);
  ScopedFd go_write(start[1]);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Each process writes its own values and races for one shared value and one new key.
  auto write_all = [&](const char16_t* who) {
    int failures = 0;
    for (int i = 0; i < kValues; ++i) {
      ScopedKey key;
      std::u16string name = std::u16string(who) + u"-" + FromUtf8(std::to_string(i));
      failures += Create(HKEY_CURRENT_USER, u"Software\\KxRace\\Both", KEY_WRITE, &key) != 0;
      failures += Set(key.get(), name, REG_SZ, Sz(who)) != 0;
      failures += Set(key.get(), u"last", REG_SZ, Sz(who)) != 0;
    }
    return failures;
  };
  if (child == 0) {
    // A connection of its own: the parent's must not be used across the fork.
    char go;
    go_write.reset();
    bool ready = ::read(go_read.get(), &go, 1) == 1 && BindMachine(machine.root());
    ::_exit(ready ? (write_all(u"child") ? 2 : 0) : 3);
  }
  go_read.reset();
  ASSERT_EQ(::write(go_write.get(), "g", 1), 1);
  go_write.reset();
  EXPECT_EQ(write_all(u"parent"), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  ScopedKey both;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\KxRace\\Both", KEY_READ, &both), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(both.get()).size(), 2u * kValues + 1);
  std::string last = Query(both.get(), u"", u"last").bytes;
  EXPECT_TRUE(last == Sz(u"parent") || last == Sz(u"child"));
  for (const char16_t* who : {u"parent", u"child"})
    EXPECT_EQ(
        Query(both.get(), u"", std::u16string(who) + u"-" + FromUtf8(std::to_string(kValues - 1)))
            .bytes,
        Sz(who));
}

class RegistryStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\KxTest", KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
  }
  HKEY key() const { return key_.get(); }

  kxtest::TestMachine machine_;
  ScopedKey key_;
};

// An HKEY is a number the stand-in never reuses; Windows reuses handle values.
TEST_F(RegistryStandinTest, ClosedHandleNeverNamesANewerKey) {
  std::vector<HKEY> closed;
  for (int round = 0; round < 3; ++round) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key(), u"", 0, KEY_READ, &opened), ERROR_SUCCESS);
    for (HKEY old : closed) EXPECT_NE(opened, old);
    ASSERT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    closed.push_back(opened);
  }
  ScopedKey live;
  ASSERT_EQ(Open(key(), u"", KEY_READ, &live), ERROR_SUCCESS);
  DWORD values = 0;
  for (HKEY old : closed) {
    EXPECT_NE(live.get(), old);
    EXPECT_EQ(RegQueryInfoKeyW(old, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(old), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(RegQueryInfoKeyW(live.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
}

}  // namespace
