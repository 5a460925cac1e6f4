// System facts: processor and memory and the computer name.
//
// Each answer comes from machine.json when the fact is there, otherwise from the host:
//   "arch": "x64" | "x86" | "arm64"   processor architecture of the machine
//   "processors": 8                   logical processors (host: online processors)
//   "memory_bytes": 17179869184       total physical memory (host: sysinfo's total RAM;
//                                     available memory keeps the host's free share)
//   "computer_name": "DESKTOP-4F7Q2M1"  (default: DESKTOP- and 7 characters derived from
//                                     the machine folder)
#pragma once

#include "win32/kernel32/errors.h"
#include "win32/types.h"

namespace win32 {

using DWORD_PTR = ULONG_PTR;

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586;
constexpr DWORD PROCESSOR_AMD_X8664 = 8664;
constexpr DWORD PROCESSOR_ARM_7TDMI = 70001;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SYSTEM_INFO) == 36 && offsetof(SYSTEM_INFO, dwNumberOfProcessors) == 20);
#endif

// As the calling process sees the machine: a 32-bit process on a 64-bit machine is told
// PROCESSOR_ARCHITECTURE_INTEL and at most 32 processors, as WOW64 does.
WIN32_IMPORT void WINAPI GetSystemInfo(LPSYSTEM_INFO system_info);
// The machine's own architecture whatever the process's bitness.
WIN32_IMPORT void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO system_info);

struct MEMORYSTATUSEX {
  DWORD dwLength;  // must be sizeof(MEMORYSTATUSEX), 64
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;

// The 32-bit process's layout (32 bytes): every total above 4 GiB - 1 reads 0xFFFFFFFF,
// as Windows reports an overflow.
struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORD dwTotalPhys;
  DWORD dwAvailPhys;
  DWORD dwTotalPageFile;
  DWORD dwAvailPageFile;
  DWORD dwTotalVirtual;
  DWORD dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(MEMORYSTATUSEX) == 64 && offsetof(MEMORYSTATUSEX, ullTotalPhys) == 8);
static_assert(sizeof(MEMORYSTATUS) == 32);
#endif

// Fails with ERROR_INVALID_PARAMETER unless dwLength is sizeof(MEMORYSTATUSEX).
WIN32_IMPORT BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer);
// Sets dwLength itself; never fails.
WIN32_IMPORT void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS buffer);

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
// size: in units with the NUL on input, the length without it on success; a buffer that
// is too small fails with ERROR_BUFFER_OVERFLOW and *size set to the units needed.
WIN32_IMPORT BOOL WINAPI GetComputerNameW(LPWSTR buffer, LPDWORD size);

}  // namespace win32
