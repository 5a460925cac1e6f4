// Names that Windows refuses fail in every file function with ERROR_INVALID_NAME, and
// nothing is created.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/msvcrt/stdio.h"
#include "win32/shlwapi/shlwapi.h"

namespace win32 {
namespace {

TEST(RefusedNamesTest, FileFunctionsFailWithInvalidName) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  const std::u16string folder = u"C:\\Users\\alice\\Downloads\\";
  ASSERT_TRUE(kxtest::WriteHostFile(machine.Host(folder + u"good.png"), "png"));
  const std::u16string names[] = {
      u"badge.png?size=2",
      u"a:b.png",
      u"a*b.png",
      u"a\"b.png",
      u"a<b.png",
      u"a>b.png",
      u"a|b.png",
      std::u16string(u"a\x01"
                     u"b.png"),
      u"a\tb.png",
  };
  for (const std::u16string& name : names) {
    const std::u16string path = folder + name;
    const std::string shown(name.begin(), name.end());
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << shown;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << shown;
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryW(path.c_str(), nullptr)) << shown;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << shown;
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(path.c_str())) << shown;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << shown;
    SetLastError(0);
    EXPECT_FALSE(CopyFileW((folder + u"good.png").c_str(), path.c_str(), FALSE)) << shown;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << shown;
    SetLastError(0);
    EXPECT_FALSE(MoveFileW((folder + u"good.png").c_str(), path.c_str())) << shown;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << shown;
    errno = 0;
    EXPECT_EQ(_wfopen(path.c_str(), u"wb"), nullptr) << shown;
    EXPECT_EQ(errno, EINVAL) << shown;
  }
  // Only the good file is there.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  int files = 0;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  EXPECT_EQ(files, 1);
  EXPECT_TRUE(PathFileExistsW((folder + u"good.png").c_str()));
}

TEST(RefusedNamesTest, RuntimeStreamsOpenGoodNamesOnly) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  std::FILE* file = fopen("C:\\Users\\alice\\Downloads\\ok.bin", "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite("abc", 1, 3, file), 3u);
  EXPECT_EQ(std::fclose(file), 0);
  struct _stat64i32 status;
  ASSERT_EQ(_stat64i32("C:\\Users\\alice\\Downloads\\ok.bin", &status), 0);
  EXPECT_EQ(status.st_size, 3);
  EXPECT_EQ(status.st_mode, _S_IFREG);
  errno = 0;
  EXPECT_EQ(fopen("C:\\Users\\alice\\Downloads\\", "wb"), nullptr);  // a folder
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_stat64i32("C:\\Users\\alice\\Downloads\\no?.bin", &status), -1);
  EXPECT_EQ(errno, EINVAL);
  // Read-only is kept even for a host user that may write anyway.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Users\\alice\\Downloads\\ok.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(fopen("C:\\Users\\alice\\Downloads\\ok.bin", "ab"), nullptr);
  EXPECT_EQ(errno, EACCES);
  file = fopen("C:\\Users\\alice\\Downloads\\ok.bin", "rb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
}

}  // namespace
}  // namespace win32
