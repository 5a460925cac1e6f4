#include "win32/kernel32/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files_testing.h"

namespace {

using win32::files_testing::List;

using namespace win32;
using kxtest::ToUtf8;

// The names stored in a folder, without the dot entries, to see exactly what was created.
std::set<std::u16string> Names(const std::u16string& folder) {
  std::set<std::u16string> names;
  for (const std::u16string& name : List(folder + u"\\*"))
    if (name != u"." && name != u"..") names.insert(name);
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  // A path in the test's folder.
  std::u16string P(std::u16string_view relative) const { return scratch_.Path(relative); }
  void Put(std::u16string_view relative, std::string_view bytes = "data") {
    ASSERT_TRUE(kxtest::WriteFileBytes(P(relative), bytes)) << ToUtf8(relative);
  }
  std::string Read(std::u16string_view relative) const {
    return kxtest::ReadFileBytes(P(relative));
  }
  bool Exists(std::u16string_view relative) {
    return GetFileAttributesW(P(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  kxtest::Scratch scratch_;
};

TEST_F(FilesTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  ASSERT_TRUE(CreateDirectoryW(P(u"Foo").c_str(), nullptr));
  EXPECT_EQ(Names(scratch_.folder()), std::set<std::u16string>{u"Foo"});

  DWORD attributes = GetFileAttributesW(P(u"FOO").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(List(P(u"foo\\..\\*")), (std::vector<std::u16string>{u".", u"..", u"Foo"}));

  // A second name that differs only in case is the same entry.
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryW(P(u"FOO").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // A file created through one spelling is found, listed and replaced through others.
  Put(u"Foo\\Report.TXT", "first");
  ASSERT_TRUE(CopyFileW(P(u"foo\\report.txt").c_str(), P(u"Foo\\Copy.Txt").c_str(), TRUE));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(P(u"FOO\\COPY.TXT").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"Copy.Txt");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  FindClose(find);

  Put(u"second", "second");
  ASSERT_TRUE(CopyFileW(P(u"second").c_str(), P(u"FOO\\COPY.txt").c_str(), FALSE));
  EXPECT_EQ(Names(P(u"Foo")), (std::set<std::u16string>{u"Copy.Txt", u"Report.TXT"}));
  EXPECT_EQ(Read(u"Foo\\Copy.Txt"), "second");

  // Non-ASCII names fold one unit at a time, as Windows does.
  ASSERT_TRUE(CreateDirectoryW(P(u"Ärger").c_str(), nullptr));
  EXPECT_NE(GetFileAttributesW(P(u"äRGER").c_str()), INVALID_FILE_ATTRIBUTES);

  // A move to the same name in another case renames it.
  ASSERT_TRUE(MoveFileW(P(u"Foo\\Report.TXT").c_str(), P(u"Foo\\report.txt").c_str()));
  if (!kxtest::RunningOnWine()) {  // Wine 8 keeps the old case (a todo_wine of its own tests)
    EXPECT_EQ(List(P(u"Foo\\rep*")), std::vector<std::u16string>{u"report.txt"});
  }
  ASSERT_TRUE(MoveFileW(P(u"foo\\REPORT.txt").c_str(), P(u"Foo\\Moved.txt").c_str()));
  ASSERT_TRUE(DeleteFileW(P(u"FOO\\MOVED.TXT").c_str()));
  std::u16string forward = P(u"foo/copy.txt");
  std::replace(forward.begin(), forward.end(), u'\\', u'/');
  ASSERT_TRUE(DeleteFileW(forward.c_str()));
  ASSERT_TRUE(RemoveDirectoryW(P(u"FOO").c_str()));
  EXPECT_EQ(Names(scratch_.folder()), (std::set<std::u16string>{u"Ärger", u"second"}));
}

TEST_F(FilesTest, MissingPathsReportWhichPartIsMissing) {
  struct Case {
    std::u16string path;
    DWORD error;
  };
  const Case cases[] = {
      {P(u"nothing"), ERROR_FILE_NOT_FOUND},
      {P(u"no\\thing"), ERROR_PATH_NOT_FOUND},
      {u"Q:\\x", ERROR_PATH_NOT_FOUND},  // no such drive
      {P(u"a|b"), ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    // Wine 8 reports a drive that is not there as a missing file (2), Windows as a missing
    // path (3).
    if (c.path[0] == u'Q' && kxtest::RunningOnWine()) continue;
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(c.path.c_str()), INVALID_FILE_ATTRIBUTES) << ToUtf8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << ToUtf8(c.path);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(c.path.c_str())) << ToUtf8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << ToUtf8(c.path);
  }
}

TEST_F(FilesTest, ReadOnlyIsEnforcedAndCanBeCleared) {
  Put(u"ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributesW(P(u"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(P(u"ro.txt").c_str()),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(P(u"ro.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(u"ro.txt"));

  // A read-only file cannot be written over, neither by a copy nor by a replacing move.
  // Wine keeps the attribute as the Unix write bits, which do not stop a process of root
  // (the Wine prefix's user here).
  if (!kxtest::RunningOnWine()) {
    Put(u"other.txt", "other");
    SetLastError(0);
    EXPECT_FALSE(CopyFileW(P(u"other.txt").c_str(), P(u"ro.txt").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_FALSE(
        MoveFileExW(P(u"other.txt").c_str(), P(u"ro.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(u"ro.txt"), "keep");
  }

  // A copy takes the attribute along; renaming a read-only file is allowed.
  ASSERT_TRUE(CopyFileW(P(u"ro.txt").c_str(), P(u"ro-copy.txt").c_str(), TRUE));
  EXPECT_TRUE(GetFileAttributesW(P(u"ro-copy.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(MoveFileW(P(u"ro-copy.txt").c_str(), P(u"ro-moved.txt").c_str()));
  EXPECT_TRUE(GetFileAttributesW(P(u"ro-moved.txt").c_str()) & FILE_ATTRIBUTE_READONLY);

  ASSERT_TRUE(SetFileAttributesW(P(u"ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(P(u"ro.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(DeleteFileW(P(u"ro.txt").c_str()));
  EXPECT_FALSE(Exists(u"ro.txt"));

  SetLastError(0);
  EXPECT_FALSE(SetFileAttributesW(P(u"missing").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, ReadOnlyFolderCannotBeRemovedUntilCleared) {
  if (kxtest::RunningOnWine())
    GTEST_SKIP() << "Wine 8 drops FILE_ATTRIBUTE_READONLY on folders; Windows keeps it";
  ASSERT_TRUE(CreateDirectoryW(P(u"RoDir").c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(P(u"RoDir").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(P(u"RoDir").c_str()),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryW(P(u"RoDir").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The attribute of a folder does not protect what is inside it.
  Put(u"in.txt", "in");
  EXPECT_TRUE(CreateDirectoryW(P(u"RoDir\\Sub").c_str(), nullptr));
  EXPECT_TRUE(CopyFileW(P(u"in.txt").c_str(), P(u"RoDir\\copy.txt").c_str(), TRUE));
  EXPECT_TRUE(MoveFileW(P(u"in.txt").c_str(), P(u"RoDir\\in.txt").c_str()));
  EXPECT_TRUE(MoveFileW(P(u"RoDir\\copy.txt").c_str(), P(u"copy.txt").c_str()));
  EXPECT_TRUE(DeleteFileW(P(u"RoDir\\in.txt").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(P(u"RoDir\\Sub").c_str()));
  EXPECT_EQ(GetFileAttributesW(P(u"RoDir").c_str()),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Names(P(u"RoDir")).empty());
  ASSERT_TRUE(SetFileAttributesW(P(u"RoDir").c_str(), 0));
  EXPECT_TRUE(RemoveDirectoryW(P(u"RoDir").c_str()));
}

TEST_F(FilesTest, RemoveDirectoryErrors) {
  ASSERT_TRUE(CreateDirectoryW(P(u"Full").c_str(), nullptr));
  Put(u"Full\\f.txt");
  Put(u"plain.txt");
  struct Case {
    std::u16string path;
    DWORD error;
  };
  const Case cases[] = {
      {P(u"Full"), ERROR_DIR_NOT_EMPTY},
      {P(u"plain.txt"), ERROR_DIRECTORY},
      {P(u"missing"), ERROR_FILE_NOT_FOUND},
      {P(u"missing\\deeper"), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(RemoveDirectoryW(c.path.c_str())) << ToUtf8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << ToUtf8(c.path);
  }
  EXPECT_TRUE(Exists(u"Full\\f.txt"));

  // DeleteFileW does not remove folders, and CreateDirectoryW needs the parent.
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(P(u"Full").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryW(P(u"a\\b").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryW(P(u"plain.txt").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST_F(FilesTest, CopyAndMoveRefuseExistingNames) {
  Put(u"a.txt", "alpha");
  Put(u"b.txt", "beta");

  SetLastError(0);
  EXPECT_FALSE(CopyFileW(P(u"a.txt").c_str(), P(u"B.TXT").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  SetLastError(0);
  EXPECT_FALSE(MoveFileW(P(u"a.txt").c_str(), P(u"b.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetLastError(0);
  EXPECT_FALSE(MoveFileExW(P(u"a.txt").c_str(), P(u"b.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read(u"b.txt"), "beta");
  EXPECT_EQ(Read(u"a.txt"), "alpha");

  // Without the guard the copy replaces, byte for byte.
  const std::string binary("\0\x01\xFF\r\n\x1A", 6);
  Put(u"bin.dat", binary);
  ASSERT_TRUE(CopyFileW(P(u"bin.dat").c_str(), P(u"b.txt").c_str(), FALSE));
  EXPECT_EQ(Read(u"b.txt"), binary);
  ASSERT_TRUE(MoveFileExW(P(u"a.txt").c_str(), P(u"b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(u"b.txt"), "alpha");
  EXPECT_FALSE(Exists(u"a.txt"));

  ASSERT_TRUE(CreateDirectoryW(P(u"Dir").c_str(), nullptr));
  struct Case {
    const char* what;
    std::u16string from, to;
    DWORD error;
  };
  const Case cases[] = {
      {"missing source", P(u"none.txt"), P(u"x.txt"), ERROR_FILE_NOT_FOUND},
      {"missing target folder", P(u"b.txt"), P(u"no\\x.txt"), ERROR_PATH_NOT_FOUND},
      {"folder as source", P(u"Dir"), P(u"x.txt"), ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileW(c.from.c_str(), c.to.c_str(), TRUE)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  EXPECT_FALSE(MoveFileW(P(u"none.txt").c_str(), P(u"x.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // A folder moves within its drive with everything in it.
  Put(u"Dir\\inner.txt", "inner");
  ASSERT_TRUE(MoveFileW(P(u"Dir").c_str(), P(u"Moved").c_str()));
  EXPECT_EQ(Read(u"Moved\\inner.txt"), "inner");
  EXPECT_FALSE(Exists(u"Dir"));
}

constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingValue[] = u"PendingFileRenameOperations";

// The bytes of the Session Manager's list, as stored.
std::u16string PendingValue(DWORD* type) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return u"<no key>";
  DWORD size = 0;
  std::u16string units;
  if (RegQueryValueExW(key, kPendingValue, nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
    std::string bytes(size, '\0');
    RegQueryValueExW(key, kPendingValue, nullptr, type, reinterpret_cast<BYTE*>(bytes.data()),
                     &size);
    EXPECT_EQ(size % 2, 0u);
    units.resize(size / 2);
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  } else {
    units = u"<no value>";
  }
  RegCloseKey(key);
  return units;
}

// Forgets the operations that were scheduled, so that a restart carries out none of them.
void ForgetPendingOperations() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  RegDeleteValueW(key, kPendingValue);
  RegCloseKey(key);
}

TEST_F(FilesTest, DelayUntilRebootAppendsInWindowsLayout) {
  ForgetPendingOperations();
  Put(u"old.dll");
  Put(u"new.dll");
  Put(u"b.dll");
  std::u16string forward = P(u"old.dll");
  std::replace(forward.begin(), forward.end(), u'\\', u'/');
  ASSERT_TRUE(MoveFileExW(forward.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(P(u"new.dll").c_str(), P(u"old.dll").c_str(),
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(MoveFileExW(P(u"b.dll").c_str(), P(u"c.dll").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));

  const std::u16string nul(1, u'\0');
  const std::u16string nt = u"\\??\\";
  const std::u16string want = nt + P(u"old.dll") + nul + nul +                   // delete
                              nt + P(u"new.dll") + nul +                         // replace
                              u"!" + nt + P(u"old.dll") + nul +                  //
                              nt + P(u"b.dll") + nul + nt + P(u"c.dll") + nul +  //
                              nul;                                               // the list's end
  DWORD type = 0;
  EXPECT_EQ(PendingValue(&type), want);
  EXPECT_EQ(type, REG_MULTI_SZ);

  // Nothing happens before the restart.
  EXPECT_TRUE(Exists(u"old.dll"));
  EXPECT_TRUE(Exists(u"b.dll"));
  EXPECT_FALSE(Exists(u"c.dll"));

  // A delayed operation cannot be a copy.
  if (!kxtest::RunningOnWine()) {  // Wine 8 schedules it as a move
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(P(u"b.dll").c_str(), nullptr,
                             MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PendingValue(&type), want);
  }
  ForgetPendingOperations();
}

TEST_F(FilesTest, GetTempPathFollowsTheBufferRules) {
  char16_t full[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, full);
  ASSERT_GT(n, 3u);
  ASSERT_LT(n, MAX_PATH);
  const std::u16string want(full, n);
  EXPECT_EQ(want.back(), u'\\');
  EXPECT_EQ(GetTempPathW(0, nullptr), n + 1);

  char16_t buffer[MAX_PATH];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // One unit short of the terminator: the size needed, and the given units cleared.
  EXPECT_EQ(GetTempPathW(n, buffer), n + 1);
  EXPECT_EQ(std::u16string(buffer, n + 1), std::u16string(n, u'\0') + u"#");
  // Exactly enough: the length without the terminator.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(GetTempPathW(n + 1, buffer), n);
  EXPECT_EQ(std::u16string(buffer), want);
  EXPECT_EQ(buffer[n + 1], u'#');
  // More than enough: the rest of the given units are zeros.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(GetTempPathW(n + 4, buffer), n);
  EXPECT_EQ(std::u16string(buffer + n, 5), std::u16string(4, u'\0') + u"#");

  // The folder exists.
  EXPECT_EQ(GetFileAttributesW(buffer), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FilesTest, FullPathNames) {
  struct Case {
    std::u16string given, want, file_part;
  };
  const Case cases[] = {
      {u"C:/Work/./a/../b.txt", u"C:\\Work\\b.txt", u"b.txt"},
      {u"C:\\Work\\dir\\", u"C:\\Work\\dir\\", u""},
      {u"C:\\Work\\name. .", u"C:\\Work\\name", u"name"},
      {u"C:\\..\\..\\x", u"C:\\x", u"x"},
  };
  for (const Case& c : cases) {
    char16_t buffer[MAX_PATH];
    char16_t* file_part = buffer;  // a sentinel: must be set, to null if there is no name
    DWORD n = GetFullPathNameW(c.given.c_str(), MAX_PATH, buffer, &file_part);
    EXPECT_EQ(n, c.want.size()) << ToUtf8(c.given);
    EXPECT_EQ(std::u16string(buffer), c.want) << ToUtf8(c.given);
    if (c.file_part.empty()) {
      EXPECT_EQ(file_part, nullptr) << ToUtf8(c.given);
    } else {
      ASSERT_NE(file_part, nullptr) << ToUtf8(c.given);
      EXPECT_EQ(std::u16string(file_part), c.file_part) << ToUtf8(c.given);
    }
  }
  char16_t small[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(GetFullPathNameW(u"C:\\Work\\b.txt", 4, small, nullptr), 14u);
  EXPECT_EQ(small[0], u'#');

  char16_t buffer[MAX_PATH];
  SetLastError(0);
  EXPECT_EQ(GetShortPathNameW(P(u"missing").c_str(), buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, SearchListsDotEntriesFirst) {
  ASSERT_TRUE(CreateDirectoryW(P(u"Sub").c_str(), nullptr));
  Put(u"b.txt", "12345");
  Put(u"A.log");

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(P(u"*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u".");
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(FindNextFileW(find, &data));
  EXPECT_EQ(std::u16string(data.cFileName), u"..");
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  std::set<std::u16string> rest;
  while (FindNextFileW(find, &data)) {
    rest.insert(data.cFileName);
    if (std::u16string(data.cFileName) == u"b.txt") {
      EXPECT_EQ(data.nFileSizeLow, 5u);
      EXPECT_EQ(data.nFileSizeHigh, 0u);
      EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    }
    if (std::u16string(data.cFileName) == u"Sub") {
      EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    }
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  EXPECT_EQ(rest, (std::set<std::u16string>{u"A.log", u"Sub", u"b.txt"}));

  EXPECT_EQ(List(P(u"Sub\\*.*")), (std::vector<std::u16string>{u".", u".."}));
  EXPECT_EQ(List(P(u"*.TXT")), std::vector<std::u16string>{u"b.txt"});
  EXPECT_EQ(List(P(u"?.log")), std::vector<std::u16string>{u"A.log"});
  // A drive root has no dot entries.
  std::vector<std::u16string> root = List(u"C:\\*.*");
  EXPECT_TRUE(std::find(root.begin(), root.end(), u"kxtest") != root.end());
  EXPECT_TRUE(std::find(root.begin(), root.end(), u".") == root.end());
  EXPECT_TRUE(std::find(root.begin(), root.end(), u"..") == root.end());

  struct Case {
    std::u16string pattern;
    DWORD error;
  };
  const Case cases[] = {
      {P(u"*.none"), ERROR_FILE_NOT_FOUND},
      {P(u"missing\\*.*"), ERROR_PATH_NOT_FOUND},
      {P(u"missing"), ERROR_FILE_NOT_FOUND},
      {P(u""), ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << ToUtf8(c.pattern);
    EXPECT_EQ(GetLastError(), c.error) << ToUtf8(c.pattern);
  }
  SetLastError(0);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
