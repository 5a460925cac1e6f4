#include "win32/ntdll/rtl.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include "tests/support/test_machine.h"
#include "win32/iphlpapi/adapters.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/sysinfo.h"

namespace {

using kxtest::JsonArray;
using namespace win32;

TEST(NtVersion, BuildCarriesTheFlagBits) {
  struct Case {
    const char* version;
    DWORD major, minor, build;
  };
  const Case cases[] = {
      {"10.0.19045", 10, 0, 0xF0000000u | 19045},
      {"10.0.22631", 10, 0, 0xF0000000u | 22631},
      {"6.1.7601", 6, 1, 0xF0001DB1u},
      {"5.1.2600", 5, 1, 0xF0000A28u},
  };
  for (const Case& c : cases) {
    MachineSetup setup;
    setup.windows_version = c.version;
    kxtest::TestMachine machine(setup);
    ASSERT_TRUE(machine.ok());
    DWORD major = 0, minor = 0, build = 0;
    RtlGetNtVersionNumbers(&major, &minor, &build);
    EXPECT_EQ(major, c.major) << c.version;
    EXPECT_EQ(minor, c.minor) << c.version;
    EXPECT_EQ(build, c.build) << c.version;
    RtlGetNtVersionNumbers(nullptr, &minor, nullptr);  // null pointers are skipped
    EXPECT_EQ(minor, c.minor);
  }
}

TEST(NtVersion, ExportsAreFoundAndCanGoMissing) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  struct Export {
    const char16_t* module;
    const char* name;
    FARPROC proc;
  };
  const Export exports[] = {
      {u"ntdll.dll", "RtlGetNtVersionNumbers", reinterpret_cast<FARPROC>(&RtlGetNtVersionNumbers)},
      {u"kernel32.dll", "GlobalMemoryStatusEx", reinterpret_cast<FARPROC>(&GlobalMemoryStatusEx)},
      {u"kernel32", "GetNativeSystemInfo", reinterpret_cast<FARPROC>(&GetNativeSystemInfo)},
      {u"iphlpapi.dll", "GetAdaptersAddresses", reinterpret_cast<FARPROC>(&GetAdaptersAddresses)},
  };
  for (const Export& e : exports) {
    HMODULE module = LoadLibraryW(e.module);
    ASSERT_NE(module, nullptr) << e.name;
    EXPECT_EQ(GetProcAddress(module, e.name), e.proc) << e.name;
    FreeLibrary(module);
  }
  machine.SetFact("missing_exports", JsonArray({"ntdll.dll!RtlGetNtVersionNumbers"}));
  HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  EXPECT_EQ(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(ntdll);
}

}  // namespace
