#include "win32/kernel32/nls.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/nls_testing.h"

namespace win32 {
namespace {

using nls_testing::Decode;
using nls_testing::Encode;
using nls_testing::Hex;

// Wine 8 has no GB18030 (IsValidCodePage(54936) is FALSE there).
bool PageMissingOnWine(UINT cp) { return cp == 54936 && kxtest::RunningOnWine(); }

TEST(MultiByteToWideChar, LengthsAndSizeQueries) {
  const char* text = "ab\xE4\xB8\xAD";                                  // "ab中"
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 4);  // with the NUL
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 5, nullptr, 0), 3);
  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 8), 4);
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"ab中\0#", 5));
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 5, buffer, 8), 3);
  EXPECT_EQ(buffer[3], u'#');  // no terminator without -1

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // An exact fit is not "insufficient".
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 5, buffer, 3), 3);
}

TEST(MultiByteToWideChar, RejectsBadParameters) {
  char16_t buffer[4];
  struct Case {
    const char* name;
    UINT cp;
    const char* source;
    int source_size;
    char16_t* out;
    int out_size;
  };
  const Case cases[] = {
      {"null source", CP_UTF8, nullptr, 3, buffer, 4},
      {"zero source size", CP_UTF8, "abc", 0, buffer, 4},
      {"negative output size", CP_UTF8, "abc", 3, buffer, -1},
      {"null output with a size", CP_UTF8, "abc", 3, nullptr, 4},
      {"UTF-16LE is not a page here", 1200, "abc", 3, buffer, 4},
      {"UTF-16BE is not a page here", 1201, "abc", 3, buffer, 4},
      {"UTF-32", 65005, "abc", 3, buffer, 4},
      {"unknown page", 12345, "abc", 3, buffer, 4},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.source, c.source_size, c.out, c.out_size), 0)
        << c.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
  }
}

TEST(NlsFlags, RejectFlagsThePageDoesNotTake) {
  char16_t wide[8];
  char narrow[8];
  // What the documentation of both functions says; Wine 8 takes every flag for UTF-8 and
  // WC_ERR_INVALID_CHARS for every page.
  constexpr char kWineTakesIt[] = "Wine 8 takes what the documentation refuses";
  struct Case {
    const char* name;
    bool to_wide;
    UINT cp;
    DWORD flags;
    DWORD error;  // ERROR_SUCCESS: accepted
    const char* wine_differs = nullptr;
  };
  const Case cases[] = {
      {"UTF-8 takes MB_ERR_INVALID_CHARS", true, CP_UTF8, MB_ERR_INVALID_CHARS, ERROR_SUCCESS},
      {"UTF-8 refuses MB_PRECOMPOSED", true, CP_UTF8, MB_PRECOMPOSED, ERROR_INVALID_FLAGS,
       kWineTakesIt},
      {"UTF-7 refuses every flag", true, CP_UTF7, MB_ERR_INVALID_CHARS, ERROR_INVALID_FLAGS},
      {"936 takes MB_PRECOMPOSED", true, 936, MB_PRECOMPOSED, ERROR_SUCCESS},
      {"936 refuses unknown bits", true, 936, 0x100, ERROR_INVALID_FLAGS},
      {"54936 refuses MB_PRECOMPOSED", true, 54936, MB_PRECOMPOSED, ERROR_INVALID_FLAGS},
      {"UTF-8 takes WC_ERR_INVALID_CHARS", false, CP_UTF8, WC_ERR_INVALID_CHARS, ERROR_SUCCESS},
      {"UTF-8 refuses WC_NO_BEST_FIT_CHARS", false, CP_UTF8, WC_NO_BEST_FIT_CHARS,
       ERROR_INVALID_FLAGS, kWineTakesIt},
      {"1252 takes WC_NO_BEST_FIT_CHARS", false, 1252, WC_NO_BEST_FIT_CHARS, ERROR_SUCCESS},
      {"1252 refuses WC_ERR_INVALID_CHARS", false, 1252, WC_ERR_INVALID_CHARS, ERROR_INVALID_FLAGS,
       kWineTakesIt},
      {"54936 takes WC_ERR_INVALID_CHARS", false, 54936, WC_ERR_INVALID_CHARS, ERROR_SUCCESS},
      {"UTF-7 refuses WC_ERR_INVALID_CHARS", false, CP_UTF7, WC_ERR_INVALID_CHARS,
       ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    if (PageMissingOnWine(c.cp) || (c.wine_differs && kxtest::RunningOnWine())) continue;
    SetLastError(ERROR_SUCCESS);
    const int result =
        c.to_wide ? MultiByteToWideChar(c.cp, c.flags, "abc", 3, wide, 8)
                  : WideCharToMultiByte(c.cp, c.flags, u"abc", 3, narrow, 8, nullptr, nullptr);
    EXPECT_EQ(result, c.error == ERROR_SUCCESS ? 3 : 0) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

TEST(MultiByteToWideChar, Utf8IllFormedSequences) {
  // One U+FFFD per byte of an ill-formed sequence, but a lead byte and a continuation byte
  // outside the range it allows make one: Windows' own UTF-8 reading, as Wine's conformance
  // tests of RtlUTF8ToUnicodeN state it (where these three differ from Unicode's maximal
  // subparts, which Python follows).
  struct Case {
    std::string bytes;
    std::u16string want;
  };
  const Case cases[] = {
      {"a\x80z", u"a\uFFFDz"},                            // lone trail byte
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong lead
      {"\xE0\x80\x80", u"\uFFFD\uFFFD"},                  // overlong three bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD"},                  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD"},        // above U+10FFFF
      {"\xF7\xBF\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // never a lead byte
      {"\xE2\x82z", u"\uFFFDz"},                          // truncated, then ASCII
      {"\xF0\x9F\x98", u"\uFFFD"},                        // truncated at the end
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a valid pair for contrast
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(CP_UTF8, c.bytes), c.want) << Hex(c.bytes);
    DWORD error = 0;
    const bool valid = c.want.find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(Decode(CP_UTF8, c.bytes, MB_ERR_INVALID_CHARS, &error), valid ? c.want : u"<fail>");
    EXPECT_EQ(error, valid ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION) << Hex(c.bytes);
  }
}

TEST(WideCharToMultiByte, Utf8) {
  EXPECT_EQ(Encode(CP_UTF8, u"OrvanePDF转换器"), "OrvanePDF\xE8\xBD\xAC\xE6\x8D\xA2\xE5\x99\xA8");
  EXPECT_EQ(Encode(CP_UTF8, u"\U0001F600"), "\xF0\x9F\x98\x80");
  const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(Encode(CP_UTF8, lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  DWORD error = 0;
  EXPECT_EQ(Encode(CP_UTF8, lone, WC_ERR_INVALID_CHARS, nullptr, nullptr, &error), "<fail>");
  EXPECT_EQ(error, ERROR_NO_UNICODE_TRANSLATION);

  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ab", -1, nullptr, 0, nullptr, nullptr), 3);
  char out[4] = {'#', '#', '#', '#'};
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ab", -1, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ab", -1, out, 3, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out, 4), std::string("ab\0#", 4));
}

TEST(WideCharToMultiByte, DefaultCharacterOfEachPage) {
  char out[16];
  BOOL used = 7;
  // UTF-7 takes neither argument; UTF-8 takes both since Windows 10 1709 (Wine's conformance
  // tests), and an unpaired surrogate still becomes U+FFFD there.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF7, 0, u"a", 1, out, 16, "_", nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF7, 0, u"a", 1, out, 16, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const std::u16string lone = {u'a', 0xD800};
  EXPECT_EQ(Encode(CP_UTF8, lone, 0, "_", &used), "a\xEF\xBF\xBD");

  struct Case {
    UINT cp;
    std::u16string text;
    const char* default_char;
    std::string want;
    BOOL used;
  };
  const Case cases[] = {
      {936, u"转换器", "_", "\xD7\xAA\xBB\xBB\xC6\xF7", FALSE},
      {936, u"a\U0001F600b", "_", "a__b", TRUE},  // each unit of a pair
      {936, std::u16string{u'x', 0xDC00}, "_", "x_", TRUE},
      {54936, u"a\U0001F600b", "_",
       "a\x94\x39\xFC\x36"
       "b",
       FALSE},
      {1252, u"€Ÿé", "_", "\x80\x9F\xE9", FALSE},
      {1252, u"\u0081", "_", "\x81", FALSE},  // undefined bytes keep their C1 character
      {437, u"é╬", "_", "\x82\xCE", FALSE},
      {437, u"€", nullptr, "?", TRUE},
      {950, u"繁體中文", "_", "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5", FALSE},
      {950, u"\U0001F600", "*", "**", TRUE},
  };
  for (const Case& c : cases) {
    if (PageMissingOnWine(c.cp)) continue;
    used = 7;
    EXPECT_EQ(Encode(c.cp, c.text, 0, c.default_char, &used), c.want) << c.cp;
    EXPECT_EQ(used, c.used) << c.cp << " " << Hex(c.want);
    // Without the flag pointer the result is the same.
    EXPECT_EQ(Encode(c.cp, c.text, 0, c.default_char, nullptr), c.want) << c.cp;
  }
}

TEST(MultiByteToWideChar, DoubleByteInvalidInput) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string lenient;  // without MB_ERR_INVALID_CHARS
    bool valid;              // MB_ERR_INVALID_CHARS takes it
  };
  const Case cases[] = {
      {936, "a\x81", u"a?", false},  // lead byte at the end
      // No such byte in GBK; Windows' table reads it as a private-use character, and
      // MB_ERR_INVALID_CHARS refuses it (Wine's conformance tests).
      {936,
       "\xFF"
       "b",
       u"\uF8F5b", false},
      {936, "\x80", u"€", true},          // Windows' euro sign
      {54936, "\x81\x30", u"?0", false},  // half of a four-byte sequence
      {950, "\xC1\x63", u"繁", true},
  };
  for (const Case& c : cases) {
    if (PageMissingOnWine(c.cp)) continue;
    EXPECT_EQ(Decode(c.cp, c.bytes), c.lenient) << c.cp << " " << Hex(c.bytes);
    DWORD error = 0;
    EXPECT_EQ(Decode(c.cp, c.bytes, MB_ERR_INVALID_CHARS, &error), c.valid ? c.lenient : u"<fail>")
        << c.cp << " " << Hex(c.bytes);
    EXPECT_EQ(error, c.valid ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION)
        << c.cp << " " << Hex(c.bytes);
  }
}

TEST(Nls, Utf7) {
  // RFC 2152 examples.
  EXPECT_EQ(Decode(CP_UTF7, "Hi Mom -+Jjo--!"), u"Hi Mom -☺-!");
  EXPECT_EQ(Decode(CP_UTF7, "+ZeVnLIqe-"), u"日本語");
  EXPECT_EQ(Decode(CP_UTF7, "A+ImIDkQ."), u"A≢Α.");
  EXPECT_EQ(Encode(CP_UTF7, u"日本語"), "+ZeVnLIqe-");
  const std::u16string text = u"Hi Mom -☺-! \U0001F600 a+b";
  EXPECT_EQ(Decode(CP_UTF7, Encode(CP_UTF7, text)), text);
  // Nothing is refused: a byte outside a base64 run is the unit of its value, and an
  // unpaired surrogate is written as any other unit (Wine's conformance tests state both).
  EXPECT_EQ(Decode(CP_UTF7, "a\xE9z"), u"a\u00E9z");
  EXPECT_EQ(Decode(CP_UTF7, "+T2BZ-\x82\xFE"), u"\u4F60\u0082\u00FE");
  const std::u16string lone = {u'a', 0xD800};
  EXPECT_EQ(Encode(CP_UTF7, lone), "a+2AA-");
  EXPECT_EQ(Decode(CP_UTF7, Encode(CP_UTF7, lone)), lone);
  // '+' is written "+-", and a base64 run always ends with '-'.
  EXPECT_EQ(Encode(CP_UTF7, u"a+b\u2672c"), "a+-b+JnI-c");
  // A run's unfinished bits are dropped at '-' or an ASCII character, kept over a byte from
  // 0x80 up for the next run.
  EXPECT_EQ(Decode(CP_UTF7, "+T2-x+B\x80+AAA"), std::u16string(u"x\u0080\u0400", 3));
}

TEST(IsValidCodePage, KnownPages) {
  for (UINT cp : {936u, 54936u, 950u, 65000u, 65001u, 1252u, 437u, 932u, 949u, 1251u}) {
    if (!PageMissingOnWine(cp)) {
      EXPECT_TRUE(IsValidCodePage(cp)) << cp;
    }
  }
  for (UINT cp : {CP_ACP, CP_OEMCP, CP_THREAD_ACP, 1200u, 1201u, 65005u, 65006u, 12345u})
    EXPECT_FALSE(IsValidCodePage(cp)) << cp;
}

TEST(Nls, ConcurrentFirstUse) {
  // The page tables are built on first use; threads racing for them must agree.
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 50; ++i) {
        const UINT cp = (t + i) % 3 == 0 ? 1252 : ((t + i) % 3 == 1 ? 866 : 936);
        const std::u16string text = cp == 936 ? u"转换器" : (cp == 866 ? u"Привет" : u"café");
        if (Decode(cp, Encode(cp, text)) != text) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
}  // namespace win32
