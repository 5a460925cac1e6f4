#include "win32/machine/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace win32 {
namespace {

TEST(Unicode, Utf8DecodesAsWindowsCodePage65001) {
  struct Case {
    std::string utf8;
    std::u16string want;
  };
  const Case cases[] = {
      {"Orvane \xE8\xBD\xAC\xE6\x8D\xA2", u"Orvane \u8F6C\u6362"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\x80z", u"a\uFFFDz"},                            // lone trail byte
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong lead
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82z", u"\uFFFDz"},                          // truncated: one U+FFFD for the part
      {"\xF0\x9F\x98", u"\uFFFD"},                        // truncated at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromUtf8(c.utf8), c.want) << c.utf8;
    std::u16string strict = u"<";
    const bool valid = c.want.find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(AppendUtf16(c.utf8, true, &strict), valid) << c.utf8;
    if (valid) {
      EXPECT_EQ(strict, u"<" + c.want) << c.utf8;
    }
  }
  // A strict failure keeps what came before the bad sequence.
  std::u16string out;
  EXPECT_FALSE(AppendUtf16("ab\xE2\x82z", true, &out));
  EXPECT_EQ(out, u"ab");
}

TEST(Unicode, Utf8EncodesPairsAndReplacesLoneSurrogates) {
  struct Case {
    std::u16string text;
    std::string want;
  };
  const Case cases[] = {
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{u'a', 0xD800, u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8(c.text), c.want) << c.want;
    EXPECT_EQ(FromUtf8(ToUtf8(c.text)).size(), c.text.size()) << c.want;
  }
  std::string out = ">";
  EXPECT_FALSE(AppendUtf8(std::u16string{u'x', 0xDBFF}, true, &out));
  EXPECT_EQ(out, ">x");
  EXPECT_TRUE(AppendUtf8(u"\U0001F600", true, &out));
  EXPECT_EQ(out, ">x\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace win32
