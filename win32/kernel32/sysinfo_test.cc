#include "win32/kernel32/sysinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <string>

#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"

namespace {

using namespace win32;

// --- Processor and memory --------------------------------------------------------------

// The test process is 32-bit on 64-bit Windows: WOW64 shows it an x86 processor, and the
// native view the machine's own.
TEST(SystemInfo, ThirtyTwoBitProcessOnSixtyFourBitWindows) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  SYSTEM_INFO info, native;
  std::memset(&info, 0xAB, sizeof info);
  std::memset(&native, 0xAB, sizeof native);
  GetSystemInfo(&info);
  GetNativeSystemInfo(&native);
  struct View {
    const char* name;
    const SYSTEM_INFO& got;
    WORD architecture;
    DWORD processor_type;
  };
  const View views[] = {
      {"process", info, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_INTEL_PENTIUM},
      {"native", native, PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_AMD_X8664},
  };
  for (const View& v : views) {
    EXPECT_EQ(v.got.wProcessorArchitecture, v.architecture) << v.name;
    EXPECT_EQ(v.got.dwProcessorType, v.processor_type) << v.name;
    EXPECT_EQ(v.got.wReserved, 0) << v.name;
    EXPECT_EQ(v.got.dwPageSize, 4096u) << v.name;
    EXPECT_EQ(v.got.dwAllocationGranularity, 65536u) << v.name;
    EXPECT_EQ(v.got.lpMinimumApplicationAddress, reinterpret_cast<LPVOID>(0x10000)) << v.name;
    // A 32-bit process sees at most 32 processors, one mask bit each.
    EXPECT_GE(v.got.dwNumberOfProcessors, 1u) << v.name;
    EXPECT_LE(v.got.dwNumberOfProcessors, 32u) << v.name;
    EXPECT_EQ(std::bitset<32>(v.got.dwActiveProcessorMask).count(), v.got.dwNumberOfProcessors)
        << v.name;
  }
  EXPECT_EQ(info.dwNumberOfProcessors, native.dwNumberOfProcessors);
  EXPECT_EQ(info.wProcessorLevel, native.wProcessorLevel);
  EXPECT_EQ(info.wProcessorRevision, native.wProcessorRevision);
  // Without the large-address-aware flag the process has the lower 2 GiB less 64 KiB.
  EXPECT_EQ(info.lpMaximumApplicationAddress, reinterpret_cast<LPVOID>(0x7FFEFFFF));
}

TEST(MemoryStatus, TotalsOfAThirtyTwoBitProcess) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  MEMORYSTATUSEX ex;
  std::memset(&ex, 0xAB, sizeof ex);
  ex.dwLength = sizeof ex;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(ex.dwLength, 64u);
  EXPECT_GT(ex.ullTotalPhys, 0u);
  EXPECT_LE(ex.ullAvailPhys, ex.ullTotalPhys);
  EXPECT_LE(ex.dwMemoryLoad, 100u);
  EXPECT_GE(ex.ullTotalPageFile, ex.ullAvailPageFile);
  EXPECT_EQ(ex.ullTotalVirtual, 0x7FFE0000u);  // 2 GiB less the reserved ends
  EXPECT_LE(ex.ullAvailVirtual, ex.ullTotalVirtual);
  EXPECT_EQ(ex.ullAvailExtendedVirtual, 0u);

  // The old structure sets its own length.
  MEMORYSTATUS status;
  std::memset(&status, 0xAB, sizeof status);
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwLength, 32u);
  EXPECT_GT(status.dwTotalPhys, 0u);
  EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  EXPECT_EQ(status.dwTotalVirtual, 0x7FFE0000u);
}

TEST(MemoryStatus, WrongLengthIsRefused) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  MEMORYSTATUSEX ex;
  std::memset(&ex, 0x5A, sizeof ex);
  ex.dwLength = 32;
  SetLastError(0);
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ex.ullTotalPhys, 0x5A5A5A5A5A5A5A5Aull);  // untouched
}

// --- Computer name ---------------------------------------------------------------------

TEST(ComputerName, WindowsBufferRules) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  char16_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  const std::u16string full(name, size);
  ASSERT_GE(full.size(), 1u);
  EXPECT_EQ(std::u16string(name), full);  // terminated

  // One unit short of the terminator: the size needed, with the NUL.
  size = static_cast<DWORD>(full.size());
  std::fill(std::begin(name), std::end(name), u'#');
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, full.size() + 1);
  EXPECT_EQ(name[0], u'#');
  size = static_cast<DWORD>(full.size() + 1);
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(size, full.size());
  EXPECT_EQ(std::u16string(name), full);
}

}  // namespace
