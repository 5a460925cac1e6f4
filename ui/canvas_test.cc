#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <string>

namespace ui {
namespace {

// The skin's Windows font names are drawn with an installed CJK font; other names keep theirs.
TEST(FontSet, WindowsCjkNamesUseAnInstalledCjkFont) {
  const std::string cjk[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                             "Droid Sans Fallback"};
  FontSet fonts;
  fonts.Set(0, FontFace{u"微软雅黑", 12});
  fonts.Set(1, FontFace{u"Microsoft YaHei", 14, true});
  fonts.Set(2, FontFace{u"DejaVu Sans", 12});
  for (int id : {0, 1}) {
    std::string family = fonts.InstalledFamily(id);
    EXPECT_NE(std::find(std::begin(cjk), std::end(cjk), family), std::end(cjk))
        << id << ": " << family;
  }
  EXPECT_EQ(fonts.InstalledFamily(2), "DejaVu Sans");
}

}  // namespace
}  // namespace ui
