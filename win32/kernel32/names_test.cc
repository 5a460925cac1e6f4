// Names that Windows refuses fail in every file function with ERROR_INVALID_NAME, and
// nothing is created.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/msvcrt/stdio.h"
#include "win32/shlwapi/shlwapi.h"

namespace win32 {
namespace {

TEST(RefusedNamesTest, FileFunctionsFailWithInvalidName) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  const std::u16string folder = place.folder() + u"\\";
  ASSERT_TRUE(kxtest::WriteFileBytes(folder + u"good.png", "png"));
  const std::u16string names[] = {
    u"badge.png?size=2",
#if !defined(_WIN32)
    // A colon names a stream of the file before it on NTFS, and Wine 8 takes it into the
    // name; the stand-in has no streams and refuses the name.
    u"a:b.png",
#endif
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
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  // The folder's name is ASCII: the same in the ANSI code page.
  const std::string folder = kxtest::ToUtf8(place.folder()) + "\\";
  const std::string ok = folder + "ok.bin";
  std::FILE* file = fopen(ok.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite("abc", 1, 3, file), 3u);
  EXPECT_EQ(std::fclose(file), 0);
  struct _stat64i32 status;
  ASSERT_EQ(_stat64i32(ok.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 3);
  EXPECT_EQ(status.st_mode, _S_IFREG);
  errno = 0;
  EXPECT_EQ(fopen(folder.c_str(), "wb"), nullptr);  // a folder
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_stat64i32((folder + "no?.bin").c_str(), &status), -1);
  EXPECT_EQ(errno, ENOENT);  // the runtime's answer for any name it cannot find
  // Read-only is kept even for a host user that may write anyway. Wine keeps the attribute
  // as the Unix write bits, which do not stop a process of root (the Wine prefix's user here).
  ASSERT_TRUE(SetFileAttributesW(place.Path(u"ok.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  if (!kxtest::RunningOnWine()) {
    EXPECT_EQ(fopen(ok.c_str(), "ab"), nullptr);
    EXPECT_EQ(errno, EACCES);
  }
  file = fopen(ok.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
}

}  // namespace
}  // namespace win32
