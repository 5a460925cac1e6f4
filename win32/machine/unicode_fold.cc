// Case folding of one UTF-16 unit as the machine compares names: the upper case of the
// C.UTF-8 locale.
#include <locale.h>
#include <wctype.h>

#include "win32/machine/unicode.h"

namespace win32 {
namespace {

locale_t Utf8Locale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

}  // namespace

char16_t FoldUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? unit - 32 : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  wint_t upper = towupper_l(unit, Utf8Locale());
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

}  // namespace win32
