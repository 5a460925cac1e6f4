#include "win32/kernel32/file_handles.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/ordinal.h"

namespace {

using namespace win32;

class FileHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  std::u16string P(std::u16string_view relative) const { return scratch_.Path(relative); }

  kxtest::Scratch scratch_;
};

TEST_F(FileHandlesTest, BufferSizeAndReading) {
  const std::u16string path = P(u"Data\\f.txt");
  ASSERT_TRUE(kxtest::WriteFileBytes(path, "abc"));
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char16_t small[4];
  // Too small: the size needed with its NUL ("\\?\" and the path), nothing written.
  EXPECT_EQ(GetFinalPathNameByHandleW(h, small, 4, 0), 4 + path.size() + 1);
  char buffer[8] = {0};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "abc");
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(GetFinalPathNameByHandleW(h, small, 4, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileHandlesTest, DispositionsCreateOpenAndRefuseAsDocumented) {
  ASSERT_TRUE(kxtest::WriteFileBytes(P(u"there.txt"), "there"));
  ASSERT_TRUE(kxtest::WriteFileBytes(P(u"ro.txt"), "ro"));
  ASSERT_TRUE(SetFileAttributesW(P(u"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryW(P(u"Dir").c_str(), nullptr));
  struct Case {
    const char16_t* name;
    DWORD disposition;
    DWORD error;           // the last error, also after a success
    const char* contents;  // afterwards; null: no such file
  };
  const Case cases[] = {
      {u"there.txt", OPEN_EXISTING, ERROR_SUCCESS, "there"},
      {u"there.txt", OPEN_ALWAYS, ERROR_ALREADY_EXISTS, "there"},
      {u"there.txt", CREATE_NEW, ERROR_FILE_EXISTS, "there"},
      {u"THERE.TXT", TRUNCATE_EXISTING, ERROR_SUCCESS, ""},
      {u"there.txt", CREATE_ALWAYS, ERROR_ALREADY_EXISTS, ""},
      {u"new1.txt", CREATE_NEW, ERROR_SUCCESS, ""},
      {u"new2.txt", OPEN_ALWAYS, ERROR_SUCCESS, ""},
      {u"new3.txt", CREATE_ALWAYS, ERROR_SUCCESS, ""},
      {u"new4.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND, nullptr},
      {u"new5.txt", TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, nullptr},
      {u"no\\new6.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, nullptr},
      {u"ro.txt", OPEN_EXISTING, ERROR_ACCESS_DENIED, "ro"},
      {u"ro.txt", CREATE_ALWAYS, ERROR_ACCESS_DENIED, "ro"},
      {u"Dir", OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr},
      {u"Dir", CREATE_ALWAYS, ERROR_ACCESS_DENIED, nullptr},
  };
  for (const Case& c : cases) {
    const std::u16string path = P(c.name);
    const std::string what = kxtest::ToUtf8(c.name) + " " + std::to_string(c.disposition);
    // Wine keeps read-only as the Unix write bits, which do not stop a process of root (the
    // Wine prefix's user here).
    if (std::u16string_view(c.name) == u"ro.txt" && kxtest::RunningOnWine()) continue;
    SetLastError(0xDEADBEEF);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(GetLastError(), c.error) << what;
    const bool opened = h != INVALID_HANDLE_VALUE;
    EXPECT_EQ(opened, c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS) << what;
    if (opened) {
      EXPECT_TRUE(CloseHandle(h)) << what;
    }
    if (c.contents) {
      EXPECT_EQ(kxtest::ReadFileBytes(path), c.contents) << what;
    } else if (std::u16string_view(c.name) != u"Dir") {
      EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << what;
    }
  }

  // What is written through a handle is the file's contents, byte for byte.
  const std::string binary("\0\x01\xFF\r\n\x1A", 6);
  ASSERT_TRUE(kxtest::WriteFileBytes(P(u"bin.dat"), binary));
  EXPECT_EQ(kxtest::ReadFileBytes(P(u"bin.dat")), binary);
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
