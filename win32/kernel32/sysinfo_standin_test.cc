// The stand-in's system facts: machine.json and the host's processors and memory.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sysinfo.h"

namespace {

using namespace win32;

// --- Processor and memory --------------------------------------------------------------

TEST(SystemInfo, ArchitectureAsTheProcessSeesIt) {
  struct Case {
    const char* arch;
    int bits;
    WORD process_view, native_view;
  };
  const Case cases[] = {
      {"x64", 32, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_AMD64},  // WOW64
      {"x64", 64, PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_ARCHITECTURE_AMD64},
      {"x86", 32, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_INTEL},
  };
  for (const Case& c : cases) {
    MachineSetup setup;
    setup.arch = c.arch;
    kxtest::TestProcess process;
    process.bits = c.bits;
    kxtest::TestMachine machine(setup, process);
    ASSERT_TRUE(machine.ok());
    SYSTEM_INFO info, native;
    std::memset(&info, 0xAB, sizeof info);
    std::memset(&native, 0xAB, sizeof native);
    GetSystemInfo(&info);
    GetNativeSystemInfo(&native);
    EXPECT_EQ(info.wProcessorArchitecture, c.process_view) << c.arch << " " << c.bits;
    EXPECT_EQ(native.wProcessorArchitecture, c.native_view) << c.arch << " " << c.bits;
    EXPECT_EQ(info.dwPageSize, 4096u);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_EQ(info.wReserved, 0);
  }
}

TEST(SystemInfo, ProcessorCountFromMachineOrHost) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  // The host's online processors, counted from /proc/cpuinfo.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  DWORD host = 0;
  while (std::getline(cpuinfo, line))
    if (line.rfind("processor", 0) == 0) ++host;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, host);

  machine.SetFact("processors", 6);
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, 6u);
  EXPECT_EQ(info.dwActiveProcessorMask, 0x3Fu);

  // A 32-bit process sees at most 32 processors.
  machine.SetFact("processors", 48);
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, 32u);
  EXPECT_EQ(info.dwActiveProcessorMask, 0xFFFFFFFFu);
}

TEST(MemoryStatus, TotalsFromMachineAndHost) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  // Host total from /proc/meminfo.
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  meminfo >> name >> kib;
  ASSERT_EQ(name, "MemTotal:");
  MEMORYSTATUSEX ex;
  std::memset(&ex, 0, sizeof ex);
  ex.dwLength = sizeof ex;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(ex.ullTotalPhys, kib * 1024);
  EXPECT_LE(ex.ullAvailPhys, ex.ullTotalPhys);
  EXPECT_LE(ex.dwMemoryLoad, 100u);
  EXPECT_EQ(ex.ullTotalVirtual, 0x7FFE0000u);  // a 32-bit process

  struct Case {
    uint64_t fact;
    DWORD total32;
  };
  const Case cases[] = {
      {17179869184ull, 0xFFFFFFFFu},  // 16 GiB overflows the 32-bit structure
      {4294967296ull, 0xFFFFFFFFu},
      {4294967295ull, 0xFFFFFFFFu},
      {3221225472ull, 3221225472u},
  };
  for (const Case& c : cases) {
    machine.SetFact("memory_bytes", Json::UInt64(c.fact));
    std::memset(&ex, 0, sizeof ex);
    ex.dwLength = sizeof ex;
    ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
    EXPECT_EQ(ex.ullTotalPhys, c.fact);
    EXPECT_LE(ex.ullAvailPhys, c.fact);
    MEMORYSTATUS status;
    std::memset(&status, 0, sizeof status);
    GlobalMemoryStatus(&status);
    EXPECT_EQ(status.dwLength, 32u);
    EXPECT_EQ(status.dwTotalPhys, c.total32) << c.fact;
  }
}

// --- Computer name ---------------------------------------------------------------------

TEST(ComputerName, FromMachineWithWindowsBufferRules) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  char16_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  std::u16string derived(name, size);
  EXPECT_EQ(derived.rfind(u"DESKTOP-", 0), 0u);
  EXPECT_EQ(derived.size(), 15u);

  machine.SetFact("computer_name", "WORKSTATION7");
  size = 5;
  std::fill(std::begin(name), std::end(name), u'#');
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 13u);  // with the NUL
  EXPECT_EQ(name[0], u'#');
  size = 13;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::u16string(name), u"WORKSTATION7");
}

}  // namespace
