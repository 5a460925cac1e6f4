// The stand-in's files as the machine folder holds them: host names, links made on the
// host, the pending operations as the machine tool reads them, the machine's facts.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/files_testing.h"
#include "win32/machine/pending.h"
#include "win32/machine/unicode.h"

namespace {

using win32::files_testing::List;

using namespace win32;
namespace fs = std::filesystem;

// The host names of a folder, to see exactly what was created.
std::set<std::string> HostNames(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

class FilesStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
  }
  // Writes a file of the machine from outside.
  void Put(std::u16string_view path, std::string_view bytes = "data") {
    ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(path), bytes)) << ToUtf8(path);
  }
  bool Exists(std::u16string_view path) {
    return GetFileAttributesW(std::u16string(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  kxtest::TestMachine machine_;
};

TEST_F(FilesStandinTest, HostFilesKeepTheCaseOfTheirFirstSpelling) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Work\\Foo", nullptr));
  EXPECT_EQ(HostNames(machine_.Host(u"C:\\Work")), std::set<std::string>{"Foo"});
  Put(u"C:\\Work\\Foo\\Report.TXT", "first");
  ASSERT_TRUE(CopyFileW(u"C:\\WORK\\foo\\report.txt", u"C:\\Work\\Foo\\Copy.Txt", TRUE));
  Put(u"C:\\Work\\second", "second");
  ASSERT_TRUE(CopyFileW(u"C:\\Work\\second", u"C:\\WORK\\FOO\\COPY.txt", FALSE));
  EXPECT_EQ(HostNames(machine_.Host(u"C:\\Work\\Foo")),
            (std::set<std::string>{"Copy.Txt", "Report.TXT"}));
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Work\\Foo\\Copy.Txt")), "second");
}

TEST_F(FilesStandinTest, FilesCreatedThroughHandlesAreHostFiles) {
  ASSERT_TRUE(kxtest::WriteFileBytes(u"C:\\WORK\\New.txt", "made"));
  EXPECT_EQ(HostNames(machine_.Host(u"C:\\Work")), std::set<std::string>{"New.txt"});
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Work\\New.txt")), "made");
  ASSERT_TRUE(kxtest::WriteFileBytes(u"C:\\work\\new.TXT", "again"));
  EXPECT_EQ(HostNames(machine_.Host(u"C:\\Work")), std::set<std::string>{"New.txt"});
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Work\\New.txt")), "again");
}

TEST_F(FilesStandinTest, LinksAreReparsePointsAndRemovedThemselves) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Target", nullptr));
  Put(u"C:\\Target\\kept.txt", "kept");
  std::error_code ec;
  fs::create_directory_symlink(machine_.Host(u"C:\\Target"), machine_.Host(u"C:\\Work\\DirLink"),
                               ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(machine_.Host(u"C:\\Target\\kept.txt"), machine_.Host(u"C:\\Work\\FileLink"),
                     ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(machine_.Host(u"C:\\Target\\gone"), machine_.Host(u"C:\\Work\\Dangling"), ec);
  ASSERT_FALSE(ec) << ec.message();

  EXPECT_EQ(GetFileAttributesW(u"C:\\Work\\DirLink"),
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Work\\FileLink"), FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Work\\Dangling"), FILE_ATTRIBUTE_REPARSE_POINT);
  // Paths through a folder link reach the target's files.
  EXPECT_NE(GetFileAttributesW(u"C:\\Work\\dirlink\\KEPT.txt"), INVALID_FILE_ATTRIBUTES);

  // The listing shows the links as reparse points too.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\Work\\DirLink", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  FindClose(find);

  // A folder link is no file, and a file link is no folder.
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(u"C:\\Work\\DirLink"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Work\\FileLink"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  // Removing a link, even to a folder that is not empty, leaves the target alone.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Work\\DirLink"));
  EXPECT_TRUE(DeleteFileW(u"C:\\Work\\FileLink"));
  EXPECT_TRUE(DeleteFileW(u"C:\\Work\\Dangling"));
  EXPECT_TRUE(HostNames(machine_.Host(u"C:\\Work")).empty());
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Target\\kept.txt")), "kept");
}

TEST_F(FilesStandinTest, PendingOperationsReadBackAsScheduled) {
  Put(u"C:\\Work\\old.dll");
  Put(u"C:\\Work\\new.dll");
  Put(u"C:\\Work\\b.dll");
  ASSERT_TRUE(MoveFileExW(u"C:/Work/old.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(u"C:\\Work\\new.dll", u"C:\\Work\\old.dll",
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(MoveFileExW(u"C:\\Work\\b.dll", u"C:\\Work\\c.dll", MOVEFILE_DELAY_UNTIL_REBOOT));

  std::vector<PendingOperation> ops = ReadPendingOperations();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].source, u"C:\\Work\\old.dll");
  EXPECT_EQ(ops[0].target, u"");
  EXPECT_EQ(ops[1].target, u"C:\\Work\\old.dll");
  EXPECT_TRUE(ops[1].replace);
  EXPECT_FALSE(ops[2].replace);
}

TEST(FilesUnelevated, DelayUntilRebootNeedsElevation) {
  kxtest::TestMachine machine({}, kxtest::TestProcess{.elevated = false});
  ASSERT_TRUE(machine.ok());
  ASSERT_TRUE(kxtest::WriteHostFile(machine.Host(u"C:\\Users\\alice\\x.dll"), "x"));
  SetLastError(0);
  EXPECT_FALSE(MoveFileExW(u"C:\\Users\\alice\\x.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ReadPendingOperations().empty());
  // An immediate move needs no elevation.
  EXPECT_TRUE(MoveFileExW(u"C:\\Users\\alice\\x.dll", u"C:\\Users\\alice\\y.dll", 0));
}

TEST_F(FilesStandinTest, TempPathIsTheUsersLocalTemp) {
  char16_t buffer[MAX_PATH];
  EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 34u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\alice\\AppData\\Local\\Temp\\");
}

TEST_F(FilesStandinTest, ShortNamesAreNotKept) {
  // An existing path is its own short form.
  char16_t buffer[MAX_PATH];
  EXPECT_EQ(GetShortPathNameW(u"C:\\Work", buffer, MAX_PATH), 7u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Work");
  EXPECT_EQ(GetShortPathNameW(u"C:\\Work", buffer, 7), 8u);
}

TEST_F(FilesStandinTest, SearchReportsSizesAboveFourGigabytes) {
  // A sparse file: the size is real, the disk space is not taken.
  Put(u"C:\\Work\\big.bin", "");
  std::error_code ec;
  fs::resize_file(machine_.Host(u"C:\\Work\\big.bin"), (5ull << 30) + 7, ec);
  ASSERT_FALSE(ec) << ec.message();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\Work\\big.bin", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeHigh, 1u);
  EXPECT_EQ(data.nFileSizeLow, (1u << 30) + 7);
  FindClose(find);
}

TEST_F(FilesStandinTest, DenyWriteRefusesChangesInsideTheFolder) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Locked", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Locked\\Sub", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\LockedNot", nullptr));
  Put(u"C:\\Locked\\f.txt", "locked");
  Put(u"C:\\Work\\src.txt", "src");
  Json::Value deny(Json::arrayValue);
  deny.append("C:\\Locked");
  machine_.SetFact("deny_write", deny);

  struct Case {
    const char* what;
    std::function<BOOL()> call;
  };
  const Case cases[] = {
      {"create folder", [] { return CreateDirectoryW(u"C:\\Locked\\New", nullptr); }},
      {"create folder, other case", [] { return CreateDirectoryW(u"c:\\LOCKED\\New", nullptr); }},
      {"remove folder", [] { return RemoveDirectoryW(u"C:\\Locked\\Sub"); }},
      {"delete file", [] { return DeleteFileW(u"C:\\Locked\\f.txt"); }},
      {"set attributes",
       [] { return SetFileAttributesW(u"C:\\Locked\\f.txt", FILE_ATTRIBUTE_READONLY); }},
      {"copy in", [] { return CopyFileW(u"C:\\Work\\src.txt", u"C:\\Locked\\g.txt", TRUE); }},
      {"copy over", [] { return CopyFileW(u"C:\\Work\\src.txt", u"C:\\Locked\\f.txt", FALSE); }},
      {"move out", [] { return MoveFileW(u"C:\\Locked\\f.txt", u"C:\\Work\\f.txt"); }},
      {"move in", [] { return MoveFileW(u"C:\\Work\\src.txt", u"C:\\Locked\\src.txt"); }},
      {"create file", [] { return BOOL{kxtest::WriteFileBytes(u"C:\\Locked\\new.txt", "new")}; }},
      {"write over", [] { return BOOL{kxtest::WriteFileBytes(u"C:\\Locked\\f.txt", "new")}; }},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
  }
  EXPECT_EQ(HostNames(machine_.Host(u"C:\\Locked")), (std::set<std::string>{"Sub", "f.txt"}));
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Locked\\f.txt")), "locked");
  EXPECT_TRUE(Exists(u"C:\\Work\\src.txt"));

  // Reading is allowed, and a folder that merely starts with the same name is not locked.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Locked\\f.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(List(u"C:\\Locked\\*.*").size(), 4u);
  EXPECT_TRUE(CopyFileW(u"C:\\Locked\\f.txt", u"C:\\LockedNot\\f.txt", TRUE));
  EXPECT_TRUE(CreateDirectoryW(u"C:\\LockedNot\\New", nullptr));
}

}  // namespace
