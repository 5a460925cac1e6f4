/*
 * Tests the path helpers against a TestMachine that maps Windows paths onto host files. They cover
 * joining and splitting, existence and emptiness tests, and forced and recursive deletion with
 * read-only entries, links and write-denied folders. Folder creation, the application data
 * folders, final paths and the guarded removal checks are tested as well. The PathTest fixture's
 * helpers create host files, folders and symbolic links through machine_.Host and set the
 * read-only attribute. They also set the "deny_write" fact that the tests use to make changes
 * below a folder fail.
 */
#include "base/path.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/strings.h"
#include "tests/support/test_machine.h"
#include "win32/kernel32/files.h"

namespace Kx {
namespace {

namespace fs = std::filesystem;

TEST(CombinePath, JoinsAsWindowsDoes) {
  struct Case {
    std::u16string base, rel, want;
  };
  // A base of nothing still loses the relative part's leading separators, and an empty relative
  // part, quoted or not, still gets the joining backslash.
  const Case cases[] = {
      {u"C:\\a\\", u"\\b\\c", u"C:\\a\\b\\c"},
      {u"C:\\a", u"D:\\x", u"D:\\x"},  // an absolute relative path wins
      {u"C:\\a", u"C:/x", u"C:/x"},
      {u"C:\\a", u"\\\\server\\share", u"\\\\server\\share"},
      {u"", u"\\x", u"x"},
      {u"\\", u"x", u"x"},                    // a base of separators only is empty
      {u"\"C:\\a\"", u"\"b\"", u"C:\\a\\b"},  // quotes are removed
      {u"C:\\a", u"\"D:\\x\"", u"D:\\x"},
      {u"C:\\a", u"C:", u"C:\\a\\C:"},      // a bare drive is relative
      {u"C:\\a", u"//b/c", u"C:\\a\\b/c"},  // two slashes are no network path
      {u"C:/a//", u"b", u"C:/a\\b"},        // only a backslash is ever inserted
      {u"C:\\a", u"", u"C:\\a\\"},
      {u"C:\\a", u"\"\"", u"C:\\a\\"},
      {u"\"", u"x", u"\"\\x"},  // one quote is no quoted path
      {u"", u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CombinePath(c.base, c.rel), c.want) << ToUtf8(c.base) << " + " << ToUtf8(c.rel);
}

// Both functions look only after the last backslash or slash, so a trailing separator leaves an
// empty name and no extension.
TEST(FileNameParts, SplitAtEitherSeparator) {
  struct Case {
    std::u16string path, name, extension;
  };
  const Case cases[] = {
      {u"C:\\x.y\\file", u"file", u""},  // a dot in a folder name does not count
      {u"a.tar.gz", u"a.tar.gz", u".gz"},
      {u"C:/dir/Report.PDF", u"Report.PDF", u".PDF"},
      {u"C:\\dir\\", u"", u""},
      {u"C:\\dir/", u"", u""},
      {u"C:\\dir\\.hidden", u".hidden", u".hidden"},
      {u"name.", u"name.", u"."},
      {u"plain", u"plain", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileName(c.path), c.name) << ToUtf8(c.path);
    EXPECT_EQ(GetFileExtension(c.path), c.extension) << ToUtf8(c.path);
  }
}

class PathTest : public ::testing::Test {
 protected:
  // Every test stops early if the simulated machine failed to come up.
  void SetUp() override { ASSERT_TRUE(machine_.ok()); }
  void Put(std::u16string_view path, std::string_view bytes = "data") {
    ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(path), bytes)) << ToUtf8(path);
  }
  void Dir(std::u16string_view path) {
    std::error_code ec;
    fs::create_directories(machine_.Host(path), ec);
    ASSERT_FALSE(ec) << ToUtf8(path);
  }
  void ReadOnly(std::u16string_view path) {
    ASSERT_TRUE(
        win32::SetFileAttributesW(std::u16string(path).c_str(), win32::FILE_ATTRIBUTE_READONLY))
        << ToUtf8(path);
  }
  void Link(std::u16string_view target, std::u16string_view link) {
    std::error_code ec;
    fs::create_symlink(machine_.Host(target), machine_.Host(link), ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  // Replaces the deny_write list with the one folder, or with an empty list when given null, which
  // lifts the denial.
  void DenyWrite(const char* folder) {
    Json::Value deny(Json::arrayValue);
    if (folder) deny.append(folder);
    machine_.SetFact("deny_write", deny);
  }

  kxtest::TestMachine machine_;
};

// Quotes and any mix of trailing separators are stripped before asking, case may differ freely,
// and a symbolic link to a folder reports as a folder; a lone quote is no quoted path and names
// nothing.
TEST_F(PathTest, ExistenceTestsIgnoreQuotesAndTrailingSeparators) {
  Dir(u"C:\\Data\\Sub");
  Put(u"C:\\Data\\f.txt");
  Link(u"C:\\Data\\Sub", u"C:\\Data\\SubLink");
  struct Case {
    std::u16string path;
    bool exists, file, directory;
  };
  const Case cases[] = {
      {u"C:\\Data", true, false, true},
      {u"C:\\Data\\", true, false, true},
      {u"C:\\Data\\\\/", true, false, true},
      {u"\"C:\\Data\"", true, false, true},
      {u"\"C:\\Data\\\"", true, false, true},
      {u"c:/data/sub", true, false, true},
      {u"C:\\Data\\SubLink", true, false, true},
      {u"C:\\DATA\\F.TXT", true, true, false},
      {u"\"C:\\Data\\f.txt\"", true, true, false},
      {u"C:\\Data\\none", false, false, false},
      {u"C:\\Data\\none\\deeper", false, false, false},
      {u"\"", false, false, false},
      {u"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathExists(c.path), c.exists) << ToUtf8(c.path);
    EXPECT_EQ(IsFile(c.path), c.file) << ToUtf8(c.path);
    EXPECT_EQ(IsDirectory(c.path), c.directory) << ToUtf8(c.path);
  }
}

TEST_F(PathTest, IsPathEmptyAndFileSize) {
  Dir(u"C:\\Empty");
  Dir(u"C:\\WithFolder\\Inner");
  Put(u"C:\\WithFile\\zero.txt", "");
  Put(u"C:\\zero.bin", "");
  Put(u"C:\\five.bin", "12345");
  Put(u"C:\\big.bin", "");
  std::error_code ec;
  // The size is 5368709123, which needs the high 32-bit half (1) besides the low half 1073741827,
  // so GetFileSize64's join is exercised.
  const uint64_t big = (5ull << 30) + 3;  // sparse: the size is real, the space is not taken
  fs::resize_file(machine_.Host(u"C:\\big.bin"), big, ec);
  ASSERT_FALSE(ec) << ec.message();

  struct Case {
    std::u16string path;
    bool empty;
    uint64_t size;
  };
  const Case cases[] = {
      {u"C:\\missing", true, 0},     {u"C:\\Empty", true, 0},         {u"\"C:\\Empty\\\"", true, 0},
      {u"C:\\WithFolder", false, 0},  // one empty sub-folder is an entry
      {u"C:\\WithFile", false, 0},   {u"\"C:\\WithFile\"", false, 0}, {u"C:\\zero.bin", true, 0},
      {u"C:\\five.bin", false, 5},   {u"C:\\FIVE.BIN", false, 5},     {u"C:\\big.bin", false, big},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPathEmpty(c.path), c.empty) << ToUtf8(c.path);
    EXPECT_EQ(GetFileSize64(c.path), c.size) << ToUtf8(c.path);
  }
}

TEST_F(PathTest, DeleteFileForceRemovesReadOnlyFiles) {
  Put(u"C:\\Data\\ro.txt");
  ReadOnly(u"C:\\Data\\ro.txt");
  EXPECT_TRUE(DeleteFileForce(u"C:\\data\\RO.TXT"));
  EXPECT_FALSE(PathExists(u"C:\\Data\\ro.txt"));

  EXPECT_FALSE(DeleteFileForce(u"C:\\Data\\ro.txt"));  // already gone
  EXPECT_FALSE(DeleteFileForce(u"C:\\Data"));          // a folder is no file
  EXPECT_TRUE(IsDirectory(u"C:\\Data"));

  // Where nothing may be changed the file stays, read-only as it was.
  Dir(u"C:\\Locked");
  Put(u"C:\\Locked\\ro.txt");
  ReadOnly(u"C:\\Locked\\ro.txt");
  DenyWrite("C:\\Locked");
  EXPECT_FALSE(DeleteFileForce(u"C:\\Locked\\ro.txt"));
  EXPECT_EQ(win32::GetFileAttributesW(u"C:\\Locked\\ro.txt"),
            win32::FILE_ATTRIBUTE_READONLY | win32::FILE_ATTRIBUTE_ARCHIVE);
}

// Files and every folder, the root included, are read-only, and the root is named in another case
// with a trailing backslash.
TEST_F(PathTest, DeleteFolderTreeRemovesNestedReadOnlyTrees) {
  for (const char16_t* file : {u"C:\\Tree\\a.txt", u"C:\\Tree\\A1\\b.txt",
                               u"C:\\Tree\\A1\\B2\\c.txt", u"C:\\Tree\\A1\\B2\\C3\\d.txt"}) {
    Put(file);
    ReadOnly(file);
  }
  Dir(u"C:\\Tree\\Empty");
  for (const char16_t* folder : {u"C:\\Tree\\A1\\B2\\C3", u"C:\\Tree\\A1\\B2", u"C:\\Tree\\A1",
                                 u"C:\\Tree\\Empty", u"C:\\Tree"})
    ReadOnly(folder);
  DeleteFolderTree(u"C:\\tree\\");
  EXPECT_FALSE(PathExists(u"C:\\Tree"));
  // The walk stops at the named folder; the drive root above stays.
  EXPECT_TRUE(IsDirectory(u"C:\\"));
}

// Four links inside the tree: a folder link at the top, one a level down, a file link and one
// whose target does not exist. Each must go as a link while its target keeps its content and
// attributes.
TEST_F(PathTest, DeleteFolderTreeNeverFollowsLinks) {
  Put(u"C:\\Outside\\keep.txt", "keep");
  Put(u"C:\\Outside\\Deep\\keep2.txt", "keep2");
  ReadOnly(u"C:\\Outside\\keep.txt");
  Put(u"C:\\Tree\\own.txt");
  Dir(u"C:\\Tree\\Sub");
  Link(u"C:\\Outside", u"C:\\Tree\\Junction");
  Link(u"C:\\Outside\\Deep", u"C:\\Tree\\Sub\\DeepLink");
  Link(u"C:\\Outside\\keep.txt", u"C:\\Tree\\FileLink");
  Link(u"C:\\Outside\\gone", u"C:\\Tree\\Dangling");
  // The host symlink appears on the machine as a directory reparse point, the kind of entry
  // DeleteFolderTree must not enter.
  ASSERT_EQ(win32::GetFileAttributesW(u"C:\\Tree\\Junction"),
            win32::FILE_ATTRIBUTE_REPARSE_POINT | win32::FILE_ATTRIBUTE_DIRECTORY);

  DeleteFolderTree(u"C:\\Tree");
  EXPECT_FALSE(PathExists(u"C:\\Tree"));
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Outside\\keep.txt")), "keep");
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Outside\\Deep\\keep2.txt")), "keep2");
  // The target's attributes are not touched either.
  EXPECT_EQ(win32::GetFileAttributesW(u"C:\\Outside\\keep.txt"),
            win32::FILE_ATTRIBUTE_READONLY | win32::FILE_ATTRIBUTE_ARCHIVE);

  // A folder that is itself a link: the link goes, the target stays.
  Link(u"C:\\Outside", u"C:\\TopLink");
  DeleteFolderTree(u"C:\\TopLink\\");
  EXPECT_FALSE(PathExists(u"C:\\TopLink"));
  EXPECT_TRUE(IsFile(u"C:\\Outside\\keep.txt"));
}

// Entries beside the failing folder all go, whichever order the walk takes; the second pass, with
// the denial lifted, finishes the tree.
TEST_F(PathTest, DeleteFolderTreeGoesOnAfterFailuresAndCanBeRepeated) {
  Put(u"C:\\Tree\\first.txt");
  Put(u"C:\\Tree\\Locked\\held.txt");
  Put(u"C:\\Tree\\Other\\free.txt");
  Put(u"C:\\Tree\\z.txt");
  DenyWrite("C:\\Tree\\Locked");
  DeleteFolderTree(u"C:\\Tree");
  EXPECT_TRUE(IsFile(u"C:\\Tree\\Locked\\held.txt"));
  EXPECT_FALSE(PathExists(u"C:\\Tree\\first.txt"));
  EXPECT_FALSE(PathExists(u"C:\\Tree\\Other"));
  EXPECT_FALSE(PathExists(u"C:\\Tree\\z.txt"));

  DenyWrite(nullptr);
  DeleteFolderTree(u"C:\\Tree");
  EXPECT_FALSE(PathExists(u"C:\\Tree"));

  DeleteFolderTree(u"C:\\Tree");  // a missing folder is no error
  EXPECT_FALSE(PathExists(u"C:\\Tree"));
}

// Ten folders of 1000 files each are written straight on the host; the final host check confirms
// the removal reached the real folder.
TEST_F(PathTest, DeleteFolderTreeOfTenThousandFiles) {
  const std::string root = machine_.Host(u"C:\\Many");
  for (int d = 0; d < 10; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < 1000; ++f) {
      std::ofstream out(dir + "/file" + std::to_string(f) + ".txt");
      out << f;
    }
  }
  ASSERT_FALSE(IsPathEmpty(u"C:\\Many\\d9"));
  DeleteFolderTree(u"C:\\Many");
  EXPECT_FALSE(PathExists(u"C:\\Many"));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(root, ec));
}

TEST_F(PathTest, CreateDirectoryTree) {
  EXPECT_TRUE(CreateDirectoryTree(u"C:\\a\\b\\c"));
  for (const char16_t* folder : {u"C:\\a", u"C:\\a\\b", u"C:\\a\\b\\c"})
    EXPECT_TRUE(IsDirectory(folder)) << ToUtf8(folder);
  EXPECT_TRUE(CreateDirectoryTree(u"C:\\a\\b\\c"));  // already there
  // Existing folders are found whatever the case; no second folder appears on the host.
  EXPECT_TRUE(CreateDirectoryTree(u"C:\\A\\B\\d/e\\"));
  EXPECT_TRUE(IsDirectory(u"C:\\a\\b\\d\\e"));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(machine_.Host(u"C:\\A"), ec));

  Put(u"C:\\a\\file.txt");
  EXPECT_FALSE(CreateDirectoryTree(u"C:\\a\\file.txt"));       // names a file
  EXPECT_FALSE(CreateDirectoryTree(u"C:\\a\\file.txt\\sub"));  // below a file
  EXPECT_TRUE(IsFile(u"C:\\a\\file.txt"));
  EXPECT_FALSE(CreateDirectoryTree(u""));

  // With writes below C:\a denied, the first missing prefix cannot be created, so nothing below it
  // appears and the result is false.
  DenyWrite("C:\\a");
  EXPECT_FALSE(CreateDirectoryTree(u"C:\\a\\locked\\x"));
  EXPECT_FALSE(PathExists(u"C:\\a\\locked"));
}

TEST_F(PathTest, ApplicationDataFolders) {
  std::u16string out = u"sentinel";
  // The folder is missing and create is false, so the call fails yet still fills out with the
  // joined path.
  EXPECT_FALSE(GetLocalAppDataFolder(u"OrvaneRUZUrevivaer", false, &out));
  EXPECT_EQ(out, u"C:\\Users\\alice\\AppData\\Local\\OrvaneRUZUrevivaer");
  EXPECT_FALSE(PathExists(out));
  EXPECT_TRUE(GetLocalAppDataFolder(u"OrvaneRUZUrevivaer\\dump", true, &out));
  EXPECT_EQ(out, u"C:\\Users\\alice\\AppData\\Local\\OrvaneRUZUrevivaer\\dump");
  EXPECT_TRUE(IsDirectory(out));
  // An empty sub-path keeps the joining backslash.
  EXPECT_TRUE(GetLocalAppDataFolder(u"", false, &out));
  EXPECT_EQ(out, u"C:\\Users\\alice\\AppData\\Local\\");

  // The sub-path's leading separator is trimmed at the seam and its trailing one kept.
  EXPECT_FALSE(GetAppDataFolder(u"\\Ovapp\\pic\\", false, &out));
  EXPECT_EQ(out, u"C:\\Users\\alice\\AppData\\Roaming\\Ovapp\\pic\\");
  EXPECT_TRUE(GetAppDataFolder(u"\\Ovapp\\pic\\", true, &out));
  EXPECT_TRUE(IsDirectory(u"C:\\Users\\alice\\AppData\\Roaming\\Ovapp\\pic"));

  // Removed first so GetOvappDataFolder(false) is seen returning the path of a missing folder.
  DeleteFolderTree(u"C:\\Users\\alice\\AppData\\Roaming\\Ovapp");
  EXPECT_EQ(GetOvappDataFolder(false), u"C:\\Users\\alice\\AppData\\Roaming\\Ovapp");
  EXPECT_FALSE(PathExists(u"C:\\Users\\alice\\AppData\\Roaming\\Ovapp"));
  EXPECT_EQ(GetOvappDataFolder(true), u"C:\\Users\\alice\\AppData\\Roaming\\Ovapp");
  EXPECT_TRUE(IsDirectory(u"C:\\Users\\alice\\AppData\\Roaming\\Ovapp"));
}

TEST(PathLongProfile, FoldersLongerThanMaxPathAreNotFound) {
  // C:\Users\<name>\AppData\Local is longer than 260 characters.
  win32::MachineSetup setup;
  // 240 characters of user name push the application data folders past MAX_PATH, so both lookups
  // fail even with create set and GetOvappDataFolder returns empty text.
  setup.user = std::string(240, 'u');
  kxtest::TestMachine machine(setup);
  ASSERT_TRUE(machine.ok());
  std::u16string out = u"sentinel";
  EXPECT_FALSE(GetLocalAppDataFolder(u"x", true, &out));
  EXPECT_FALSE(GetAppDataFolder(u"x", true, &out));
  EXPECT_EQ(GetOvappDataFolder(true), u"");
}

}  // namespace
}  // namespace Kx

namespace Kx {
namespace {

// Final paths and the checks of a removal: links in every component, relative and absolute.
TEST_F(PathTest, FinalPathsAndRemovalChecks) {
  Put(u"C:\\Windows\\Fonts\\arial.ttf");
  Put(u"C:\\Apps\\OrvaneRUZUrevivaer\\bin\\a.exe");
  Put(u"C:\\Apps\\Other\\b.exe");
  Link(u"C:\\Windows", u"C:\\Users\\alice\\OrvaneRUZUrevivaer");  // fault: a middle link
  Link(u"C:\\Apps\\OrvaneRUZUrevivaer", u"C:\\Short");
  Link(u"C:\\Apps\\Other", u"C:\\Apps\\OrvaneRUZUrevivaerLink");
  std::error_code ec;
  // A relative target resolves against the link's folder, so "up" leads to C:\Apps\Other.
  fs::create_symlink("../Other", machine_.Host(u"C:\\Apps\\OrvaneRUZUrevivaer\\up"), ec);
  // A link that points at itself; GetFinalPath fails on it.
  fs::create_symlink("Loop", machine_.Host(u"C:\\Apps\\Loop"), ec);
  ASSERT_FALSE(ec);

  std::u16string final_path;
  // Resolution follows the link in the middle of the path and returns the case as stored.
  ASSERT_TRUE(GetFinalPath(u"C:\\users\\ALICE\\OrvaneRUZUrevivaer\\fonts", &final_path));
  EXPECT_EQ(final_path, u"C:\\Windows\\Fonts");
  ASSERT_TRUE(GetFinalPath(u"C:\\Apps\\OrvaneRUZUrevivaer\\up\\b.exe", &final_path));
  EXPECT_EQ(final_path, u"C:\\Apps\\Other\\b.exe");
  EXPECT_FALSE(GetFinalPath(u"C:\\Apps\\Loop", &final_path));
  EXPECT_FALSE(GetFinalPath(u"C:\\Apps\\Missing", &final_path));

  struct Case {
    const char16_t* path;
    const char16_t* folder;  // the final path of a removable folder, or null
  };
  // A case passes only when its final path has a component containing the name and lies outside
  // the owned folders; dotted components and relative or empty paths are refused before any
  // resolution.
  const Case cases[] = {
      {u"C:\\Apps\\OrvaneRUZUrevivaer", u"C:\\Apps\\OrvaneRUZUrevivaer"},
      {u"C:\\Apps\\orvaneruzurevivaer\\", u"C:\\Apps\\OrvaneRUZUrevivaer"},
      {u"C:\\Short\\bin", u"C:\\Apps\\OrvaneRUZUrevivaer\\bin"},
      {u"C:\\Users\\alice\\OrvaneRUZUrevivaer\\Fonts", nullptr},  // C:\Windows\Fonts
      {u"C:\\Users\\alice\\OrvaneRUZUrevivaer", nullptr},         // C:\Windows
      {u"C:\\Apps\\OrvaneRUZUrevivaerLink", nullptr},             // another program
      {u"C:\\Apps\\OrvaneRUZUrevivaer\\up", nullptr},
      {u"C:\\Apps\\OrvaneRUZUrevivaer\\..\\Other", nullptr},
      {u"C:\\Apps\\.\\OrvaneRUZUrevivaer", nullptr},
      {u"C:\\Apps\\OrvaneRUZUrevivaer\\...", nullptr},
      {u"C:\\Apps\\Loop", nullptr},
      {u"C:\\", nullptr},
      {u"Apps\\OrvaneRUZUrevivaer", nullptr},
      {u"", nullptr},
      {u"C:\\Users\\alice", nullptr},
      {u"C:\\Users\\alice\\AppData\\Roaming", nullptr},
  };
  for (const Case& c : cases) {
    std::u16string folder;
    bool ok = ResolveRemovalFolder(c.path, u"OrvaneRUZUrevivaer", &folder);
    EXPECT_EQ(ok, c.folder != nullptr) << ToUtf8(c.path);
    if (ok && c.folder) {
      EXPECT_EQ(folder, c.folder) << ToUtf8(c.path);
    }
  }
  // A user named after the product: its profile is never removed, its data folders are.
  Dir(u"C:\\Users\\OrvaneRUZUrevivaer\\AppData");
  std::u16string folder;
  // AppData is two levels below the users' folder, out of the profile rule's reach; the profile
  // folder itself is a direct entry and is refused.
  EXPECT_TRUE(ResolveRemovalFolder(u"C:\\Users\\OrvaneRUZUrevivaer\\AppData", u"OrvaneRUZUrevivaer",
                                   &folder));
  EXPECT_FALSE(
      ResolveRemovalFolder(u"C:\\Users\\OrvaneRUZUrevivaer", u"OrvaneRUZUrevivaer", &folder));
  // Nothing inside the Windows folder, whatever its name.
  Dir(u"C:\\Windows\\OrvaneRUZUrevivaer");
  EXPECT_FALSE(
      ResolveRemovalFolder(u"C:\\Windows\\OrvaneRUZUrevivaer", u"OrvaneRUZUrevivaer", &folder));

  // A file is checked in its folder's final path and never followed.
  Put(u"C:\\Apps\\OrvaneRUZUrevivaer\\target.txt", "keep");
  // file.lnk is made through the C:\Short link, so its folder resolves into the product folder
  // while the link itself, pointing at target.txt, is never followed.
  Link(u"C:\\Apps\\OrvaneRUZUrevivaer\\target.txt", u"C:\\Short\\bin\\file.lnk");
  std::u16string file;
  ASSERT_TRUE(ResolveRemovalFile(u"C:\\Short\\bin\\file.lnk", u"OrvaneRUZUrevivaer", &file));
  EXPECT_EQ(file, u"C:\\Apps\\OrvaneRUZUrevivaer\\bin\\file.lnk");
  EXPECT_TRUE(DeleteFileChecked(u"C:\\Short\\bin\\file.lnk", u"OrvaneRUZUrevivaer"));
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Apps\\OrvaneRUZUrevivaer\\target.txt")),
            "keep");
  // The component arial.ttf holds the name, but the final path lies in the Windows folder, so
  // nothing is deleted.
  EXPECT_FALSE(
      DeleteFileChecked(u"C:\\Users\\alice\\OrvaneRUZUrevivaer\\Fonts\\arial.ttf", u"arial"));
  EXPECT_TRUE(IsFile(u"C:\\Windows\\Fonts\\arial.ttf"));
}

TEST_F(PathTest, DeleteFolderTreeCheckedRemovesOnlySoundFolders) {
  Put(u"C:\\Windows\\Fonts\\arial.ttf", "font");
  Link(u"C:\\Windows", u"C:\\Users\\alice\\OrvaneRUZUrevivaer");
  // The Fonts folder resolves into the Windows folder and is refused, leaving both the fonts and
  // the link in the user's folder untouched.
  EXPECT_FALSE(DeleteFolderTreeChecked(u"C:\\Users\\alice\\OrvaneRUZUrevivaer\\Fonts",
                                       u"OrvaneRUZUrevivaer"));
  EXPECT_EQ(kxtest::ReadHostFile(machine_.Host(u"C:\\Windows\\Fonts\\arial.ttf")), "font");
  EXPECT_TRUE(PathExists(u"C:\\Users\\alice\\OrvaneRUZUrevivaer"));

  // A root that is a link to a folder of the product: the folder and the link go.
  Put(u"C:\\Data\\OrvaneRUZUrevivaer\\x.dat");
  Dir(u"C:\\Apps");
  Link(u"C:\\Data\\OrvaneRUZUrevivaer", u"C:\\Apps\\OrvaneRUZUrevivaer");
  // The given path is itself a link whose own place holds the name, so RemoveDirectoryW takes it
  // before the target tree goes; C:\Data above the target stays.
  EXPECT_TRUE(DeleteFolderTreeChecked(u"C:\\Apps\\OrvaneRUZUrevivaer", u"OrvaneRUZUrevivaer"));
  EXPECT_FALSE(PathExists(u"C:\\Data\\OrvaneRUZUrevivaer"));
  // INVALID_FILE_ATTRIBUTES shows no entry is left there, not even a dangling link.
  EXPECT_EQ(win32::GetFileAttributesW(u"C:\\Apps\\OrvaneRUZUrevivaer"),
            win32::INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(IsDirectory(u"C:\\Data"));
}

}  // namespace
}  // namespace Kx
