#include "win32/kernel32/sysinfo.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/hash.h"
#include "win32/machine/machine.h"
#include "win32/machine/unicode.h"

namespace win32 {
namespace {

Json::Value Config() {
  Machine* m = CurrentMachine();
  return m ? m->Config() : Json::Value(Json::objectValue);
}

WORD NativeArchitecture(const Json::Value& config) {
  std::string arch = config.get("arch", "x64").asString();
  if (arch == "x86") return PROCESSOR_ARCHITECTURE_INTEL;
  if (arch == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  return PROCESSOR_ARCHITECTURE_AMD64;
}

DWORD ProcessorCount(const Json::Value& config) {
  const Json::Value& fact = config["processors"];
  if (fact.isUInt() && fact.asUInt() > 0) return fact.asUInt();
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<DWORD>(n) : 1;
}

// Family and model/stepping of the host processor, as Windows fills the level and revision.
void ProcessorLevel(WORD* level, WORD* revision) {
  *level = 6;
  *revision = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
  unsigned family = (eax >> 8) & 0xF;
  unsigned model = (eax >> 4) & 0xF;
  unsigned stepping = eax & 0xF;
  if (family == 0xF) family += (eax >> 20) & 0xFF;
  if (family == 0x6 || family >= 0xF) model |= ((eax >> 16) & 0xF) << 4;
  *level = static_cast<WORD>(family);
  *revision = static_cast<WORD>((model << 8) | stepping);
#endif
}

void FillSystemInfo(LPSYSTEM_INFO info, bool native) {
  if (!info) return;
  Json::Value config = Config();
  WORD arch = NativeArchitecture(config);
  bool process32 = arch == PROCESSOR_ARCHITECTURE_INTEL || CurrentProcess().bits == 32;
  if (!native && process32) arch = PROCESSOR_ARCHITECTURE_INTEL;
  DWORD processors = ProcessorCount(config);
  if (process32) processors = std::min<DWORD>(processors, 32);

  std::memset(info, 0, sizeof *info);
  info->wProcessorArchitecture = arch;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress =
      reinterpret_cast<LPVOID>(process32 && !native ? static_cast<uintptr_t>(0x7FFEFFFF)
                                                    : static_cast<uintptr_t>(0x7FFFFFFEFFFF));
  info->dwActiveProcessorMask =
      processors >= 64 ? ~static_cast<DWORD_PTR>(0) : (static_cast<DWORD_PTR>(1) << processors) - 1;
  info->dwNumberOfProcessors = processors;
  info->dwProcessorType = arch == PROCESSOR_ARCHITECTURE_INTEL   ? PROCESSOR_INTEL_PENTIUM
                          : arch == PROCESSOR_ARCHITECTURE_AMD64 ? PROCESSOR_AMD_X8664
                                                                 : PROCESSOR_ARM_7TDMI;
  info->dwAllocationGranularity = 65536;
  ProcessorLevel(&info->wProcessorLevel, &info->wProcessorRevision);
}

struct MemoryFacts {
  uint64_t total_phys = 0;
  uint64_t avail_phys = 0;
  uint64_t total_page = 0;
  uint64_t avail_page = 0;
  uint64_t total_virtual = 0;
  uint64_t avail_virtual = 0;
  DWORD load = 0;
};

// MemAvailable of /proc/meminfo in bytes, 0 when absent.
uint64_t HostAvailableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  std::string unit;
  while (in >> name >> kib) {
    std::getline(in, unit);
    if (name == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

uint64_t OwnResidentBytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

MemoryFacts ReadMemory() {
  MemoryFacts f;
  struct sysinfo si;
  uint64_t host_total = 0, host_avail = 0, swap_total = 0, swap_free = 0;
  if (::sysinfo(&si) == 0) {
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    host_total = si.totalram * unit;
    host_avail = si.freeram * unit + si.bufferram * unit;
    swap_total = si.totalswap * unit;
    swap_free = si.freeswap * unit;
  }
  if (uint64_t available = HostAvailableMemory()) host_avail = available;
  host_avail = std::min(host_avail, host_total);

  Json::Value config = Config();
  const Json::Value& fact = config["memory_bytes"];
  if (fact.isUInt64() && fact.asUInt64() > 0) {
    f.total_phys = fact.asUInt64();
    // Keep the host's share of free memory.
    double share =
        host_total ? static_cast<double>(host_avail) / static_cast<double>(host_total) : 0.5;
    f.avail_phys = static_cast<uint64_t>(static_cast<double>(f.total_phys) * share);
  } else {
    f.total_phys = host_total;
    f.avail_phys = host_avail;
  }
  f.avail_phys = std::min(f.avail_phys, f.total_phys);
  f.total_page = f.total_phys + swap_total;
  f.avail_page = f.avail_phys + swap_free;
  bool process32 =
      NativeArchitecture(config) == PROCESSOR_ARCHITECTURE_INTEL || CurrentProcess().bits == 32;
  f.total_virtual = process32 ? 0x7FFE0000ull : 0x7FFFFFFE0000ull;
  f.avail_virtual = f.total_virtual - std::min(f.total_virtual, OwnResidentBytes());
  f.load = f.total_phys ? static_cast<DWORD>(100 - f.avail_phys * 100 / f.total_phys) : 0;
  return f;
}

DWORD Cap32(uint64_t value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO system_info) { FillSystemInfo(system_info, false); }

void GetNativeSystemInfo(LPSYSTEM_INFO system_info) { FillSystemInfo(system_info, true); }

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
  if (!buffer || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MemoryFacts f = ReadMemory();
  buffer->dwMemoryLoad = f.load;
  buffer->ullTotalPhys = f.total_phys;
  buffer->ullAvailPhys = f.avail_phys;
  buffer->ullTotalPageFile = f.total_page;
  buffer->ullAvailPageFile = f.avail_page;
  buffer->ullTotalVirtual = f.total_virtual;
  buffer->ullAvailVirtual = f.avail_virtual;
  buffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS buffer) {
  if (!buffer) return;
  MemoryFacts f = ReadMemory();
  buffer->dwLength = sizeof(MEMORYSTATUS);
  buffer->dwMemoryLoad = f.load;
  buffer->dwTotalPhys = Cap32(f.total_phys);
  buffer->dwAvailPhys = Cap32(f.avail_phys);
  buffer->dwTotalPageFile = Cap32(f.total_page);
  buffer->dwAvailPageFile = Cap32(f.avail_page);
  buffer->dwTotalVirtual = Cap32(f.total_virtual);
  buffer->dwAvailVirtual = Cap32(f.avail_virtual);
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Machine* m = CurrentMachine();
  Json::Value config = Config();
  std::string name = config.get("computer_name", "").asString();
  if (name.empty()) {
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint64_t h = Fnv1a(m ? m->root() : std::string(), 0);
    name = "DESKTOP-";
    for (int i = 0; i < 7; ++i, h /= 36) name += kDigits[h % 36];
  }
  std::u16string wide = FromUtf8(name);
  if (!buffer || *size <= wide.size()) {
    *size = static_cast<DWORD>(wide.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  *size = static_cast<DWORD>(wide.size());
  return TRUE;
}

}  // namespace win32
