// The runtime's case mapping and the stand-in's own folding of names: the same on ASCII,
// while names fold beyond it and the runtime's "C" locale does not.
#include <gtest/gtest.h>

#include "win32/machine/unicode.h"
#include "win32/msvcrt/crt.h"

namespace win32 {
namespace {

TEST(CaseMapping, AsciiIsTheFoldingOfNames) {
  for (char32_t u = 0; u <= 0xFFFF; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    ASSERT_EQ(towupper(unit), u < 0x80 ? FoldUnit(unit) : unit) << int(u);
  }
  EXPECT_EQ(FoldUnit(u'é'), u'É');
  EXPECT_EQ(towupper(u'é'), u'é');
}

}  // namespace
}  // namespace win32
