// Case mapping of the stand-in's C runtime: the "C" locale's, which the program never
// leaves. As Windows' runtime does there, only the ASCII letters change.
#include "win32/msvcrt/crt.h"

namespace win32 {

char16_t towupper(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

char16_t towlower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

}  // namespace win32
