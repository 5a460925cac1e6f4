#include "app/removal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/strings.h"
#include "tests/support/test_machine.h"

namespace {

TEST(IsRemovableInstallRoot, NeedsAnAbsolutePathThatNamesTheProduct) {
  struct Case {
    std::u16string root;
    bool removable;
  };
  const Case cases[] = {
      {u"C:\\Program Files (x86)\\OrvaneRUZUrevivaer", true},
      {u"D:/Apps/OrvaneRUZUrevivaer/", true},
      {u"C:\\Program Files (x86)\\OrvaneRUZUrevivaerOld", true},  // the substring rule stays
      {u"", false},
      {u"C:\\", false},
      {u"C:\\Program Files (x86)\\Other", false},
      {u"C:\\Program Files (x86)\\orvaneruzurevivaer", false},  // case-sensitive
      {u"C:\\Users\\alice\\..\\OrvaneRUZUrevivaer\\..", false},
      {u"C:\\OrvaneRUZUrevivaer\\..\\..", false},
      {u"C:\\OrvaneRUZUrevivaer\\.", false},
      {u"OrvaneRUZUrevivaer", false},                     // relative
      {u"\\OrvaneRUZUrevivaer", false},                   // no drive
      {u"\\\\server\\share\\OrvaneRUZUrevivaer", false},  // not below a drive root
      {u"C:OrvaneRUZUrevivaer", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Kx::IsRemovableInstallRoot(c.root), c.removable) << Kx::ToUtf8(c.root);
}

// With the keep-settings box selected only "dump" goes, and never through a data folder that
// is a link to somewhere else.
TEST(RemoveUserData, KeepSettingsRemovesOnlyTheProductsOwnDump) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  const std::u16string roaming = u"C:\\Users\\alice\\AppData\\Roaming\\OrvaneRUZUrevivaer";
  const std::string mine = machine.Host(u"C:\\Users\\alice\\Documents\\dump\\mine.txt");
  ASSERT_TRUE(kxtest::WriteHostFile(mine, "mine"));
  std::filesystem::create_directories(machine.Host(u"C:\\Users\\alice\\AppData\\Roaming"));
  ASSERT_EQ(::symlink(machine.Host(u"C:\\Users\\alice\\Documents").c_str(),
                      machine.Host(roaming).c_str()),
            0);
  Kx::RemoveUserData(false);
  EXPECT_EQ(kxtest::ReadHostFile(mine), "mine");
  Kx::RemoveUserData(true);
  EXPECT_EQ(kxtest::ReadHostFile(mine), "mine");

  ASSERT_EQ(::unlink(machine.Host(roaming).c_str()), 0);
  ASSERT_TRUE(kxtest::WriteHostFile(machine.Host(roaming + u"\\dump\\a.dmp"), "dump"));
  ASSERT_TRUE(kxtest::WriteHostFile(machine.Host(roaming + u"\\settings.ini"), "settings"));
  Kx::RemoveUserData(false);
  EXPECT_FALSE(std::filesystem::exists(machine.Host(roaming + u"\\dump")));
  EXPECT_EQ(kxtest::ReadHostFile(machine.Host(roaming + u"\\settings.ini")), "settings");
}

}  // namespace
