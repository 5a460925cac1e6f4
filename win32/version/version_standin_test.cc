// Version blocks of the machine's stand-in system libraries, which take their version from
// the machine's facts, and the machine's own system folders.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/version/version.h"
#include "win32/version/version_testing.h"

namespace win32 {
namespace {

using version_testing::FileVersion;

TEST(VersionStandinTest, MshtmlOfTheMachineTakesItsVersionFromTheFacts) {
  kxtest::TestMachine machine;  // a 32-bit process on a 64-bit machine: SysWOW64
  ASSERT_TRUE(machine.ok());
  EXPECT_EQ(FileVersion(u"mshtml.dll"), "11.0.19041.1");
  EXPECT_EQ(FileVersion(u"C:\\Windows\\System32\\mshtml.dll"), "11.0.19041.1");
  machine.SetFact("mshtml_version", "9.0.8112.16421");
  EXPECT_EQ(FileVersion(u"mshtml.dll"), "9.0.8112.16421");
  EXPECT_EQ(FileVersion(u"C:\\Windows\\SysWOW64\\MSHTML.DLL"), "9.0.8112.16421");
}

TEST(VersionStandinTest, ThirtyTwoBitMachinesHaveNoSysWow64) {
  MachineSetup setup;
  setup.arch = "x86";
  kxtest::TestMachine machine(setup);
  ASSERT_TRUE(machine.ok());
  EXPECT_EQ(FileVersion(u"mshtml.dll"), "11.0.19041.1");
  EXPECT_EQ(FileVersion(u"C:\\Windows\\SysWOW64\\mshtml.dll"), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(VersionStandinTest, FilesWithoutAVersionAndBadQueries) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  ASSERT_TRUE(kxtest::WriteHostFile(machine.Host(u"C:\\Windows\\SysWOW64\\plain.dll"), "MZ..."));
  // A 32-bit process finds a bare name in SysWOW64; not being an image, it has no resources.
  for (const char16_t* name : {u"plain.dll", u"C:\\Windows\\SysWOW64\\plain.dll"}) {
    EXPECT_EQ(FileVersion(name), "");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  }
  EXPECT_EQ(FileVersion(u"nothere.dll"), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FileVersion(u"C:\\Windows\\System32\\bad?.dll"), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(u"mshtml.dll", &handle);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  // A smaller buffer receives the block truncated.
  std::string start(size, '#');
  EXPECT_TRUE(GetFileVersionInfoW(u"mshtml.dll", 0, size - 1, start.data()));
  ASSERT_TRUE(GetFileVersionInfoW(u"mshtml.dll", 0, size, block.data()));
  EXPECT_EQ(start.substr(0, size - 1), block.substr(0, size - 1));
  EXPECT_EQ(start[size - 1], '#');
  void* value = nullptr;
  UINT length = 0;
  // The stand-in's libraries keep only the fixed part.
  EXPECT_FALSE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
  std::string garbage(size, 'x');
  EXPECT_FALSE(VerQueryValueW(garbage.data(), u"\\", &value, &length));
}

}  // namespace
}  // namespace win32
