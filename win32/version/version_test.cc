#include "win32/version/version.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"

namespace win32 {
namespace {

// The file version of a file as "a.b.c.d"; empty (with the last error) when it has none.
std::string FileVersion(const char16_t* name) {
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeW(name, &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return std::string();
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(name, handle, size, block.data())) return "(no block)";
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &fixed, &length)) return "(no fixed info)";
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

TEST(VersionTest, MshtmlOfTheMachineTakesItsVersionFromTheFacts) {
  kxtest::TestMachine machine;  // a 32-bit process on a 64-bit machine: SysWOW64
  ASSERT_TRUE(machine.ok());
  EXPECT_EQ(FileVersion(u"mshtml.dll"), "11.0.19041.1");
  EXPECT_EQ(FileVersion(u"C:\\Windows\\System32\\mshtml.dll"), "11.0.19041.1");
  machine.SetFact("mshtml_version", "9.0.8112.16421");
  EXPECT_EQ(FileVersion(u"mshtml.dll"), "9.0.8112.16421");
  EXPECT_EQ(FileVersion(u"C:\\Windows\\SysWOW64\\MSHTML.DLL"), "9.0.8112.16421");
}

TEST(VersionTest, ThirtyTwoBitMachinesHaveNoSysWow64) {
  MachineSetup setup;
  setup.arch = "x86";
  kxtest::TestMachine machine(setup);
  ASSERT_TRUE(machine.ok());
  EXPECT_EQ(FileVersion(u"mshtml.dll"), "11.0.19041.1");
  EXPECT_EQ(FileVersion(u"C:\\Windows\\SysWOW64\\mshtml.dll"), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(VersionTest, FilesWithoutAVersionAndBadQueries) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  ASSERT_TRUE(kxtest::WriteHostFile(machine.Host(u"C:\\Windows\\SysWOW64\\plain.dll"), "MZ..."));
  // A 32-bit process finds a bare name in SysWOW64.
  for (const char16_t* name : {u"plain.dll", u"C:\\Windows\\SysWOW64\\plain.dll"}) {
    EXPECT_EQ(FileVersion(name), "");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  EXPECT_EQ(FileVersion(u"nothere.dll"), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FileVersion(u"C:\\Windows\\System32\\bad?.dll"), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(u"mshtml.dll", &handle);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  EXPECT_FALSE(GetFileVersionInfoW(u"mshtml.dll", 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(GetFileVersionInfoW(u"mshtml.dll", 0, size, block.data()));
  void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
  std::string garbage(size, 'x');
  EXPECT_FALSE(VerQueryValueW(garbage.data(), u"\\", &value, &length));
}

}  // namespace
}  // namespace win32
