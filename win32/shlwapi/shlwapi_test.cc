// The shell's light helpers as Windows documents them.
#include "win32/shlwapi/shlwapi.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_machine.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/memory.h"
#include "win32/machine/unicode.h"

namespace win32 {
namespace {

class ShlwapiTest : public ::testing::Test {
 protected:
  kxtest::TestMachine machine_;
};

TEST_F(ShlwapiTest, PathFileExistsSeesFilesAndFoldersOnly) {
  ASSERT_TRUE(machine_.ok());
  ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(u"C:\\Users\\alice\\Kx\\notes.txt"), "n"));
  struct Case {
    const char16_t* path;  // null: no path at all
    BOOL want;
  };
  const Case cases[] = {
      {u"C:\\Users\\alice\\Kx\\notes.txt", TRUE},
      {u"c:\\users\\ALICE\\kx\\NOTES.TXT", TRUE},  // names ignore case
      {u"C:\\Users\\alice\\Kx", TRUE},             // a folder counts
      {u"C:\\Users\\alice\\Kx\\", TRUE},
      {u"C:\\", TRUE},
      {u"C:\\Users\\alice\\Kx\\missing.txt", FALSE},
      {u"C:\\Users\\alice\\Nowhere\\notes.txt", FALSE},
      {u"C:\\Users\\alice\\Kx\\no?.txt", FALSE},  // a name Windows refuses
      {u"", FALSE},
      {nullptr, FALSE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathFileExistsW(c.path), c.want) << (c.path ? ToUtf8(c.path) : "(null)");
}

TEST_F(ShlwapiTest, DeleteKeyTakesTheWholeTree) {
  ASSERT_TRUE(machine_.ok());
  HKEY leaf = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\KxShl\\Tree\\A\\B", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &leaf, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  ASSERT_EQ(
      RegSetValueExW(leaf, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one)),
      ERROR_SUCCESS);
  RegCloseKey(leaf);
  HKEY sibling = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\KxShl\\Kept", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &sibling, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sibling);

  // A path of several components deletes its last one; names ignore case.
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"software\\KXSHL\\tree"), ERROR_SUCCESS);
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\KxShl\\Tree", 0, KEY_READ, &probe),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\KxShl\\Kept", 0, KEY_READ, &probe),
            ERROR_SUCCESS);
  RegCloseKey(probe);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\KxShl\\Tree"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\KxShl\\Missing\\Deeper"),
            ERROR_FILE_NOT_FOUND);
  // The stand-in refuses what would empty the key itself.
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\KxShl\\Kept", 0, KEY_READ, &probe),
            ERROR_SUCCESS);
  RegCloseKey(probe);
}

TEST(StrDupW, CopiesIntoTheLocalHeap) {
  for (const std::u16string text : {u"", u"x", u"Orvane \u8F6C\u6362 \U0001F600"}) {
    LPWSTR copy = StrDupW(text.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text.c_str());
    EXPECT_EQ(std::u16string(copy), text);
    EXPECT_EQ(LocalFree(copy), nullptr);  // LocalFree takes it back
  }
  EXPECT_EQ(StrDupW(nullptr), nullptr);
}

}  // namespace
}  // namespace win32
