// Case mapping in a Windows build: the system C runtime's own.
#include <cwctype>

#include "win32/msvcrt/crt.h"

namespace win32 {

char16_t towupper(char16_t c) { return static_cast<char16_t>(::towupper(c)); }
char16_t towlower(char16_t c) { return static_cast<char16_t>(::towlower(c)); }

}  // namespace win32
