#include "ui/skin_package.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "ui/test_skin.h"

namespace ui {
namespace {

TEST(SkinPackage, ReadsZipEntriesByName) {
  std::string zip = testing::MakeZip({{"UninstallWnd.xml", "<Window/>"},
                                      {"skin_uninstall/Extra.txt", "extra"},
                                      {"logo.png", testing::CellPng(20, 20, 1)},
                                      {"folder/", ""}});
  ASSERT_FALSE(zip.empty());
  auto package = SkinPackage::FromZip(zip);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->size(), 3u);
  struct Case {
    const char16_t* name;
    const char* want;  // null: not found
  };
  const Case before_folder[] = {
      {u"UninstallWnd.xml", "<Window/>"},
      {u"uninstallwnd.XML", "<Window/>"},  // letter case does not matter
      {u"skin_uninstall\\extra.txt", "extra"},
      {u"Extra.txt", nullptr},
      {u"missing.xml", nullptr},
  };
  for (const Case& c : before_folder) {
    const std::string* found = package->Find(c.name);
    if (c.want) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, c.want);
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
  package->SetFolder(u"skin_uninstall");
  ASSERT_NE(package->Find(u"Extra.txt"), nullptr);
  EXPECT_EQ(*package->Find(u"Extra.txt"), "extra");
}

TEST(SkinPackage, DecodesPicturesOnce) {
  std::string zip =
      testing::MakeZip({{"btn_close.png", testing::CellPng(20, 60, 3)}, {"bad.png", "not a png"}});
  auto package = SkinPackage::FromZip(zip);
  ASSERT_TRUE(package);
  cairo_surface_t* image = package->Image(u"BTN_CLOSE.png");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(image), 20);
  EXPECT_EQ(cairo_image_surface_get_height(image), 60);
  EXPECT_EQ(package->Image(u"btn_close.png"), image);
  EXPECT_EQ(package->Image(u"bad.png"), nullptr);
  EXPECT_EQ(package->Image(u"missing.png"), nullptr);
}

// Anything that is not a whole zip is refused: empty, garbage, every truncation.
TEST(SkinPackage, RefusesDamagedZips) {
  std::string zip = testing::UninstallSkinZip();
  ASSERT_GT(zip.size(), 1000u);
  ASSERT_TRUE(SkinPackage::FromZip(zip));
  EXPECT_FALSE(SkinPackage::FromZip(""));
  EXPECT_FALSE(SkinPackage::FromZip("PK\x03\x04 garbage garbage garbage"));
  EXPECT_FALSE(SkinPackage::FromZip(std::string(4096, 'x')));
  for (size_t cut : {size_t{1}, size_t{30}, zip.size() / 2, zip.size() - 23, zip.size() - 1})
    EXPECT_FALSE(SkinPackage::FromZip(std::string_view(zip).substr(0, cut))) << cut;
  // A flipped byte inside a stored picture fails its checksum.
  std::string damaged = zip;
  damaged[200] = static_cast<char>(damaged[200] ^ 0x5A);
  EXPECT_FALSE(SkinPackage::FromZip(damaged));
}

TEST(SkinPackage, RegisteredZipsByName) {
  RegisterSkinZip(u"registered_test.zip", testing::MakeZip({{"a.xml", "A"}}));
  auto package = LoadRegisteredSkinZip(u"registered_test.zip");
  ASSERT_TRUE(package);
  ASSERT_NE(package->Find(u"a.xml"), nullptr);
  EXPECT_FALSE(LoadRegisteredSkinZip(u"other.zip"));
}

}  // namespace
}  // namespace ui
