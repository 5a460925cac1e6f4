// Case folding of one UTF-16 unit on Windows: the system's own upper case.
#include "win32/machine/unicode.h"
#include "win32/user32/text_case.h"

namespace win32 {

char16_t FoldUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? unit - 32 : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  char16_t text[1] = {unit};
  CharUpperBuffW(text, 1);
  return text[0];
}

}  // namespace win32
