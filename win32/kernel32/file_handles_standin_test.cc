// Final paths through links made on the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/handles.h"

namespace {

using namespace win32;
namespace fs = std::filesystem;

class FileHandlesStandinTest : public ::testing::Test {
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

TEST_F(FileHandlesStandinTest, FinalPathResolvesLinksInEveryComponent) {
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

}  // namespace
