#include "win32/ntdll/rtl.h"

#include <cstdlib>
#include <string>

#include "win32/machine/machine.h"

namespace win32 {

void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  Machine* m = CurrentMachine();
  std::string version = m ? m->WindowsVersion() : "10.0.19045";
  DWORD parts[3] = {0, 0, 0};
  const char* p = version.c_str();
  for (int i = 0; i < 3 && *p; ++i) {
    char* end = nullptr;
    parts[i] = static_cast<DWORD>(std::strtoul(p, &end, 10));
    if (end == p) break;
    p = *end == '.' ? end + 1 : end;
  }
  if (major) *major = parts[0];
  if (minor) *minor = parts[1];
  if (build) *build = 0xF0000000u | (parts[2] & 0xFFFF);
}

}  // namespace win32
