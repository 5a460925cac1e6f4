// Code pages against Python's codecs on the host, and the machine's ANSI page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/nls.h"
#include "win32/kernel32/nls_testing.h"
#include "win32/machine/scoped_fd.h"
#include "win32/machine/unicode.h"

namespace win32 {
namespace {

using nls_testing::Decode;
using nls_testing::Encode;
using nls_testing::Hex;

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::u16string Utf16FromLeBytes(std::string_view bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return out;
}

// Runs a Python script and returns its standard output lines; false without python3.
bool RunPython(const std::string& script, std::vector<std::string>* lines) {
  char path[] = "/tmp/kx_nls_test_XXXXXX";
  if (!ScopedFd(::mkstemp(path))) return false;
  std::ofstream(path) << script;
  FILE* pipe = ::popen((std::string("python3 -I -S ") + path + " 2>/dev/null").c_str(), "r");
  std::string output;
  if (pipe) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  }
  const int status = pipe ? ::pclose(pipe) : -1;
  ::unlink(path);
  if (status != 0) return false;
  lines->clear();
  size_t start = 0;
  for (size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1)
    lines->push_back(output.substr(start, nl - start));
  return true;
}

TEST(MultiByteToWideChar, Utf8IllFormedSequencesAsPythonDecodes) {
  // Python's decoder gives one U+FFFD per maximal subpart, as Unicode recommends, and so
  // does the stand-in's own UTF-8 reading (FromUtf8). MultiByteToWideChar reads as Windows
  // does, which differs where a lead byte is followed by a continuation byte outside the
  // range it allows: Windows takes the two as one (nls_test.cc).
  struct Case {
    std::string bytes;
    bool windows_pairs;
  };
  const Case cases[] = {
      {"a\x80z", false},       {"\xC0\x80", false},        {"\xE0\x80\x80", true},
      {"\xED\xA0\x80", true},  {"\xF4\x90\x80\x80", true}, {"\xE2\x82z", false},
      {"\xF0\x9F\x98", false}, {"\xFF\xFE", false},        {"\xF0\x9F\x98\x80", false},
  };
  std::string script = "cases = [";
  for (const Case& c : cases) script += "'" + Hex(c.bytes) + "',";
  script +=
      "]\nfor c in cases: print(bytes.fromhex(c).decode('utf-8', 'replace')"
      ".encode('utf-16-le').hex())\n";
  std::vector<std::string> lines;
  if (!RunPython(script, &lines)) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::u16string python = Utf16FromLeBytes(Unhex(lines[i]));
    EXPECT_EQ(FromUtf8(cases[i].bytes), python) << Hex(cases[i].bytes);
    if (!cases[i].windows_pairs) {
      EXPECT_EQ(Decode(CP_UTF8, cases[i].bytes), python) << Hex(cases[i].bytes);
    }
  }
}

TEST(Nls, Gb18030RoundTripsAgainstPython) {
  const std::u16string text = u"OrvanePDF转换器 €é\u00FF\u0452\uFFFD\U0001F600\U00010000";
  const std::string bytes = Encode(54936, text);
  EXPECT_EQ(Decode(54936, bytes), text);
  std::vector<std::string> lines;
  if (!RunPython("import sys\nt = bytes.fromhex('" + Hex(win32::ToUtf8(text)) +
                     "').decode('utf-8')\nprint(t.encode('gb18030').hex())\n",
                 &lines))
    GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Hex(bytes), lines[0]);
}

// Every character of a page, through both functions, against Python's codec.
void CheckPageAgainstPython(UINT cp, const std::string& python_table) {
  std::vector<std::string> lines;
  if (!RunPython(python_table + "print(data.hex())\n"
                                "print(text.encode('utf-16-le').hex())\n"
                                "print(encoded.hex())\n",
                 &lines))
    GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(lines.size(), 3u);
  const std::string bytes = Unhex(lines[0]);
  const std::u16string text = Utf16FromLeBytes(Unhex(lines[1]));
  const std::u16string decoded = Decode(cp, bytes, MB_ERR_INVALID_CHARS);
  ASSERT_EQ(decoded.size(), text.size()) << cp;
  size_t mismatches = 0;
  for (size_t i = 0; i < text.size() && mismatches < 5; ++i)
    if (decoded[i] != text[i]) {
      ++mismatches;
      ADD_FAILURE() << cp << ": unit " << i << " is " << std::hex << int(decoded[i])
                    << ", Python says " << int(text[i]);
    }
  EXPECT_EQ(Hex(Encode(cp, text, 0, "_")), lines[2]) << cp;
}

TEST(Nls, Cp936MatchesPythonGbk) {
  // Python's gbk codec lacks Windows' 0x80 (euro), tested separately.
  CheckPageAgainstPython(936,
                         "data = bytearray(range(0x80)); text = data.decode('ascii')\n"
                         "for a in range(0x81, 0xFF):\n"
                         "  for b in range(0x40, 0xFF):\n"
                         "    try: c = bytes([a, b]).decode('gbk')\n"
                         "    except UnicodeDecodeError: continue\n"
                         "    data += bytes([a, b]); text += c\n"
                         "data = bytes(data); encoded = text.encode('gbk')\n");
}

TEST(Nls, Cp1252MatchesPython) {
  // Windows keeps the five undefined bytes as the C1 controls of the same value.
  CheckPageAgainstPython(1252,
                         "data = bytes(range(256))\n"
                         "text = ''.join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D)\n"
                         "               else bytes([b]).decode('cp1252') for b in data)\n"
                         "encoded = data\n");
}

TEST(Nls, Cp437MatchesPython) {
  CheckPageAgainstPython(437,
                         "data = bytes(range(256)); text = data.decode('cp437')\n"
                         "encoded = text.encode('cp437')\n");
}

// Where the stand-in differs from Windows on purpose (nls.h).
TEST(NlsStandin, RefusesWhatItDoesNotOffer) {
  char16_t buffer[4];
  SetLastError(ERROR_SUCCESS);  // Windows converts with the Macintosh page
  EXPECT_EQ(MultiByteToWideChar(CP_MACCP, 0, "abc", 3, buffer, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The documentation calls the two composition flags exclusive without naming an error.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(MultiByteToWideChar(936, MB_PRECOMPOSED | MB_COMPOSITE, "abc", 3, buffer, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // No best fit: Windows writes 'A' for U+0100 in 1252, and the GBK pair of U+0101 in 936.
  struct Case {
    UINT cp;
    std::u16string text;
    const char* default_char;
    std::string want;
  };
  const Case cases[] = {
      {936, u"Ā", nullptr, "?"},
      {1252, u"Āb", "_", "_b"},
  };
  for (const Case& c : cases) {
    BOOL used = 7;
    EXPECT_EQ(Encode(c.cp, c.text, 0, c.default_char, &used), c.want) << c.cp;
    EXPECT_EQ(used, TRUE) << c.cp;
  }
}

TEST(GetACP, FollowsTheMachine) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_EQ(GetOEMCP(), 936u);
  EXPECT_EQ(Decode(CP_ACP, "\xD7\xAA"), u"转");
  EXPECT_EQ(Encode(CP_THREAD_ACP, u"转"), "\xD7\xAA");

  machine.SetFact("ansi_code_page", 1252);
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  EXPECT_EQ(Decode(CP_ACP, "\xE9"), u"é");
  EXPECT_EQ(Decode(CP_OEMCP, "\x82"), u"é");

  machine.SetFact("ansi_code_page", "not a number");
  EXPECT_EQ(GetACP(), 936u);

  machine.SetFact("ansi_code_page", 12345);  // a page this system cannot convert
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace win32
