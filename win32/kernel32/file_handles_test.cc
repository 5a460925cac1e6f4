#include "win32/kernel32/file_handles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/ordinal.h"

namespace {

using namespace win32;
namespace fs = std::filesystem;

class FileHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(machine_.ok()); }
  void Put(std::u16string_view path, std::string_view bytes = "data") {
    ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(path), bytes));
  }
  void Link(const std::string& target, std::u16string_view link) {
    std::error_code ec;
    fs::create_symlink(target, machine_.Host(link), ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  // GetFinalPathNameByHandleW of what CreateFileW opens, or the error as text.
  std::u16string Final(const char16_t* path, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS,
                       DWORD name_flags = 0) {
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return u"error " + Number(GetLastError());
    char16_t buffer[MAX_PATH];
    DWORD n = GetFinalPathNameByHandleW(h, buffer, MAX_PATH, name_flags);
    EXPECT_TRUE(CloseHandle(h));
    if (n == 0 || n >= MAX_PATH) return u"error " + Number(GetLastError());
    return std::u16string(buffer, n);
  }
  static std::u16string Number(DWORD n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }

  kxtest::TestMachine machine_;
};

TEST_F(FileHandlesTest, FinalPathResolvesLinksInEveryComponent) {
  Put(u"C:\\Real\\Sub\\file.txt", "hello");
  Link(machine_.Host(u"C:\\Real"), u"C:\\Abs");
  Link("Real/Sub", u"C:\\Rel");
  Link("../Abs", u"C:\\Real\\Back");
  Link(machine_.Host(u"C:\\Gone"), u"C:\\Dangling");
  Link("Loop", u"C:\\Loop");
  const struct {
    const char16_t* path;
    const char16_t* final_path;
  } cases[] = {
      {u"C:\\Real\\Sub\\file.txt", u"\\\\?\\C:\\Real\\Sub\\file.txt"},
      {u"c:\\real\\SUB\\FILE.TXT", u"\\\\?\\C:\\Real\\Sub\\file.txt"},
      {u"C:\\Abs\\Sub\\file.txt", u"\\\\?\\C:\\Real\\Sub\\file.txt"},
      {u"C:\\Rel\\file.txt", u"\\\\?\\C:\\Real\\Sub\\file.txt"},
      {u"C:\\Real\\Back\\Back\\Sub", u"\\\\?\\C:\\Real\\Sub"},
      {u"C:\\Abs", u"\\\\?\\C:\\Real"},
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"C:\\Dangling", u"error 2"},
      {u"C:\\Loop\\x", u"error 1921"},
      {u"C:\\Missing\\x", u"error 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Final(c.path), c.final_path);
  // A folder needs FILE_FLAG_BACKUP_SEMANTICS; a link itself opens with
  // FILE_FLAG_OPEN_REPARSE_POINT; VOLUME_NAME_NONE drops the drive.
  EXPECT_EQ(Final(u"C:\\Real", 0), u"error 5");
  EXPECT_EQ(Final(u"C:\\Abs", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT),
            u"\\\\?\\C:\\Abs");
  EXPECT_EQ(Final(u"C:\\Rel\\file.txt", 0, VOLUME_NAME_NONE), u"\\Real\\Sub\\file.txt");
  EXPECT_EQ(Final(u"C:\\Rel\\file.txt", 0, VOLUME_NAME_NT), u"error 50");
}

TEST_F(FileHandlesTest, BufferSizeAndReading) {
  Put(u"C:\\Data\\f.txt", "abc");
  HANDLE h = CreateFileW(u"C:\\Data\\f.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char16_t small[4];
  // Too small: the size needed with its NUL, nothing written.
  EXPECT_EQ(GetFinalPathNameByHandleW(h, small, 4, 0), 18u);
  char buffer[8] = {0};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "abc");
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(GetFinalPathNameByHandleW(h, small, 4, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateFileW(u"C:\\Data\\f.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(CompareStringOrdinal, FoldsEachUnitWhenCaseIsIgnored) {
  EXPECT_EQ(CompareStringOrdinal(u"Windows", -1, u"WINDOWS", -1, TRUE), CSTR_EQUAL);
  EXPECT_EQ(CompareStringOrdinal(u"Windows", -1, u"WINDOWS", -1, FALSE), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringOrdinal(u"straße", -1, u"STRASSE", -1, TRUE), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringOrdinal(u"Ab", 1, u"aX", 1, TRUE), CSTR_EQUAL);
  EXPECT_EQ(CompareStringOrdinal(u"a", -1, u"ab", -1, TRUE), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringOrdinal(nullptr, -1, u"a", -1, TRUE), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CompareStringOrdinal, LstrcmpiIgnoresCase) {
  EXPECT_EQ(lstrcmpiW(u"DoClose", u"doclose"), 0);
  EXPECT_EQ(lstrcmpiW(u"about:blank", u"ABOUT:BLANK"), 0);
  EXPECT_LT(lstrcmpiW(u"a", u"B"), 0);
  EXPECT_GT(lstrcmpiW(u"DoCloseX", u"doclose"), 0);
  EXPECT_LT(lstrcmpiW(nullptr, u""), 0);
  EXPECT_GT(lstrcmpiW(u"", nullptr), 0);
  EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);
}

}  // namespace
