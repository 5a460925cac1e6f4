/*
 * Tests ReadLayout against two skin layouts read from KX_SKIN_DIR and against inline XML. The skin
 * tests check window attributes and fonts, then each named control's kind, rectangle, visibility,
 * texts, colours and pictures. The inline tests check the flow-layout arithmetic and that
 * malformed or oversized documents are refused with a message naming the cause. Rectangles exist
 * only after the root is given a position with SetPos, so every geometry test calls it before
 * reading GetPos.
 */
#include "ui/layout_reader.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "ui/test_skin.h"

namespace ui {
namespace {

// Returns null when the reader refuses the file, after recording a failure that carries the
// reader's message; callers then ASSERT_TRUE so nothing dereferences the null layout.
std::unique_ptr<WindowLayout> ReadSkinLayout(const char* name) {
  std::string error;
  auto layout = ReadLayout(testing::ReadFile(std::string(KX_SKIN_DIR) + "/" + name), &error);
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(layout) << error;
  return layout;
}

TEST(UninstallLayout, WindowFontsAndShadow) {
  auto layout = ReadSkinLayout("UninstallWnd.xml");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->width, 600);
  EXPECT_EQ(layout->height, 400);
  EXPECT_EQ(layout->max_width, 600);
  EXPECT_EQ(layout->max_height, 400);
  EXPECT_EQ(layout->caption_height, 230);
  EXPECT_EQ(layout->shadow_image.file, u"shadow.png");
  EXPECT_EQ(layout->shadow_image.corner, (Edges{1, 1, 1, 1}));
  EXPECT_EQ(layout->shadow_size, 8);
  // Pairs of font id and pixel size in document order; the loop compares by index, so
  // layout->fonts must keep the order of the Font elements, and every face has the same family.
  const std::pair<int, int> kFonts[] = {{0, 12}, {1, 13}, {2, 14}, {3, 15},
                                        {4, 16}, {5, 30}, {6, 20}};
  ASSERT_EQ(layout->fonts.size(), std::size(kFonts));
  for (size_t i = 0; i < std::size(kFonts); ++i) {
    EXPECT_EQ(layout->fonts[i].first, kFonts[i].first);
    EXPECT_EQ(layout->fonts[i].second.size, kFonts[i].second);
    EXPECT_EQ(layout->fonts[i].second.family, u"微软雅黑");
  }
  EXPECT_EQ(layout->default_font, 0);
}

// Every control of the uninstall window where the window's design puts it.
TEST(UninstallLayout, ControlRectangles) {
  auto layout = ReadSkinLayout("UninstallWnd.xml");
  ASSERT_TRUE(layout);
  // 600 by 400 is the window size read in the first test; child rectangles come out in the same
  // coordinates as their parents, so btn_see and its row "actions" both start at 313,320.
  layout->root->SetPos(Rect{0, 0, 600, 400});
  struct Case {
    const char16_t* name;
    std::u16string_view kind;
    Rect rect;
    bool visible;
  };
  // The hidden pages (install_process, install_finish, install_check) still get full rectangles,
  // and their children report visible true, so IsVisible reflects a control's own flag, not its
  // ancestors'.
  const Case cases[] = {
      {u"frame", u"Container", {0, 0, 600, 400}, true},
      {u"titlebar", u"Container", {0, 0, 600, 50}, true},
      {u"logo", u"Control", {15, 16, 35, 36}, true},
      {u"title", u"Label", {45, 10, 200, 45}, true},
      {u"btn_min", u"Button", {540, 6, 560, 26}, true},
      {u"btn_close", u"Button", {565, 6, 585, 26}, true},
      {u"mainInstall", u"Container", {0, 0, 600, 400}, true},
      {u"line", u"Control", {0, 50, 600, 51}, true},
      {u"question", u"Label", {30, 66, 270, 86}, true},
      {u"try_checkbox", u"Option", {30, 96, 270, 114}, true},
      {u"try_checkbox2", u"Option", {30, 126, 270, 144}, true},
      {u"try_checkbox3", u"Option", {30, 156, 270, 174}, true},
      {u"problem", u"Text", {290, 45, 537, 208}, true},
      {u"stay", u"Label", {30, 222, 570, 246}, true},
      {u"try_checkbox4", u"CheckBox", {30, 331, 280, 349}, true},
      {u"actions", u"HorizontalLayout", {313, 320, 570, 360}, true},
      {u"btn_see", u"Button", {313, 320, 456, 360}, true},
      {u"btn_uninstall", u"Button", {470, 320, 570, 360}, true},
      {u"install_process", u"Container", {0, 0, 600, 400}, false},
      {u"process_picture", u"Control", {150, 30, 439, 180}, true},
      {u"progress_bg", u"Control", {15, 260, 585, 264}, true},
      {u"progress_fg", u"Control", {15, 260, 315, 264}, true},
      {u"status", u"Label", {15, 280, 80, 300}, true},
      {u"install_finish", u"Container", {0, 0, 600, 400}, false},
      {u"finish_picture", u"Control", {160, 30, 439, 180}, true},
      {u"finish_title", u"Label", {250, 190, 439, 270}, true},
      {u"finish_text", u"Label", {190, 230, 439, 320}, true},
      {u"install_check", u"Container", {0, 0, 600, 400}, false},
      {u"check_text", u"Label", {210, 110, 450, 154}, true},
      {u"btn_quit", u"Button", {100, 230, 230, 274}, true},
      {u"btn_Cancel", u"Button", {380, 230, 510, 274}, true},
      {u"maskLayout", u"Control", {0, 0, 600, 400}, false},
  };
  for (const Case& c : cases) {
    // FindByName also reaches controls inside hidden containers, as the pages' children show.
    Control* control = layout->root->FindByName(c.name);
    ASSERT_NE(control, nullptr) << Kx::ToUtf8(c.name);
    EXPECT_EQ(control->Kind(), c.kind) << Kx::ToUtf8(c.name);
    const Rect& r = control->GetPos();
    // The extra stream output prints the actual rectangle so a mismatch shows all four edges.
    EXPECT_EQ(r, c.rect) << Kx::ToUtf8(c.name) << ": " << r.left << "," << r.top << "," << r.right
                         << "," << r.bottom;
    EXPECT_EQ(control->IsVisible(), c.visible) << Kx::ToUtf8(c.name);
  }
}

TEST(UninstallLayout, TextsFontsColoursAndImages) {
  auto layout = ReadSkinLayout("UninstallWnd.xml");
  ASSERT_TRUE(layout);
  struct Case {
    const char16_t* name;
    const char16_t* text;
    int font;
    Color color;
    const char16_t* image;  // state picture, or background picture when it has none
    int cells;
  };
  // A font of -1 is expected for controls without a font id of their own; cells counts the names
  // given in imagestates, so background pictures always count 0.
  const Case cases[] = {
      {u"logo", u"", -1, 0xFF000000, u"logo.png", 0},
      {u"title", u"OrvanePDF转换器", 2, 0xFF000000, u"", 0},
      {u"btn_min", u"", -1, 0xFF000000, u"btn_min.png", 2},
      {u"btn_close", u"", -1, 0xFF000000, u"btn_close.png", 3},
      {u"question", u"您遇到的问题：", -1, 0xFF000000, u"", 0},
      {u"try_checkbox", u"OrvanePDF转换器多次异常关闭", 2, 0xFF000000, u"checkBox.png", 2},
      {u"try_checkbox2", u"功能不能满足我的需求", 2, 0xFF000000, u"checkBox.png", 2},
      {u"try_checkbox3", u"我想直接卸载OrvanePDF转换器", 2, 0xFF000000, u"checkBox.png", 2},
      {u"problem", u"如果使用中出现问题, 导致无法正常使用PDF, 希望您谅解, 我们会继续努力。", 0,
       0xFF999999, u"problem.png", 0},
      {u"stay", u"请留步, 说说您遇到的问题, 我们将尽快改进。", 2, 0xFF999999, u"", 0},
      {u"try_checkbox4", u"保存用户配置文件以便下次使用", -1, 0xFF000000, u"user_checkBox.png", 2},
      {u"btn_see", u"", -1, 0xFF000000, u"btn_see.png", 2},
      {u"btn_uninstall", u"", -1, 0xFF000000, u"btn_uninstall.png", 2},
      {u"process_picture", u"", -1, 0xFF000000, u"uinstall_bg.png", 0},
      {u"status", u"正在卸载...", 2, 0xFF000000, u"", 0},
      {u"finish_picture", u"", -1, 0xFF000000, u"uinstall_bg.png", 0},
      {u"finish_title", u"卸载完成", 5, 0xFF36425A, u"", 0},
      {u"finish_text", u"我们将会不断改进, 期待您的再次使用", 2, 0xFF000000, u"", 0},
      {u"check_text", u"请退出正在运行的进程！", 6, 0xFF000000, u"", 0},
      {u"btn_quit", u"立即退出", 4, 0xFFFFFFFF, u"Confirm.png", 3},
      {u"btn_Cancel", u"取消", 4, 0xFFADADAD, u"Cancel.png", 3},
  };
  for (const Case& c : cases) {
    Control* control = layout->root->FindByName(c.name);
    ASSERT_NE(control, nullptr) << Kx::ToUtf8(c.name);
    EXPECT_EQ(control->GetText(), c.text) << Kx::ToUtf8(c.name);
    EXPECT_EQ(control->font, c.font) << Kx::ToUtf8(c.name);
    EXPECT_EQ(control->text_color, c.color) << Kx::ToUtf8(c.name);
    // Matches the comment on Case.image: the state picture wins, the background picture is checked
    // only when there is none.
    const ImageRef& image = control->image.Empty() ? control->bk_image : control->image;
    EXPECT_EQ(image.file, c.image) << Kx::ToUtf8(c.name);
    EXPECT_EQ(static_cast<int>(image.states.size()), c.cells) << Kx::ToUtf8(c.name);
  }
  auto* close = layout->root->FindByName(u"btn_close");
  EXPECT_EQ(close->GetToolTip(), u"关闭");
  // Three state names with no "pushed", which by the fallback rule makes the pushed look reuse the
  // hot cell.
  EXPECT_EQ(close->image.states, (std::vector<std::u16string>{u"normal", u"hot", u"disabled"}));
  EXPECT_EQ(layout->root->FindByName(u"btn_min")->GetToolTip(), u"最小化");
  EXPECT_EQ(layout->root->FindByName(u"btn_quit")->image.states,
            (std::vector<std::u16string>{u"normal", u"hot", u"pushed"}));
  // Colours of the frame, the line, the progress and the overlay.
  EXPECT_EQ(layout->root->FindByName(u"frame")->bk_color, 0xFFFFFFFFu);
  EXPECT_EQ(layout->root->FindByName(u"frame")->border_color, 0xFFCCCCCCu);
  EXPECT_EQ(layout->root->FindByName(u"frame")->border_size, 1);
  EXPECT_EQ(layout->root->FindByName(u"line")->bk_color, 0xFFEEEEEEu);
  EXPECT_EQ(layout->root->FindByName(u"progress_bg")->bk_color, 0xFFE6E6E6u);
  EXPECT_EQ(layout->root->FindByName(u"progress_fg")->bk_color, 0xFFF8654Eu);
  EXPECT_EQ(layout->root->FindByName(u"maskLayout")->bk_color, 0x33333333u);
  // The survey's states at start.
  for (const char16_t* name : {u"try_checkbox", u"try_checkbox2", u"try_checkbox3"}) {
    // dynamic_cast confirms the three survey entries are really Option objects, since GetGroup is
    // only on Option.
    auto* option = dynamic_cast<Option*>(layout->root->FindByName(name));
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->GetGroup(), u"radio");
    EXPECT_FALSE(option->IsSelected());
    // The left text inset of 20 keeps the label clear of the check picture.
    EXPECT_EQ(option->text_padding.left, 20);
  }
  EXPECT_TRUE(layout->root->FindByName(u"try_checkbox4")->IsSelected());
  // The problem text is disabled yet still word-wrapped and visible, as in the previous test.
  EXPECT_FALSE(layout->root->FindByName(u"problem")->IsEnabled());
  EXPECT_TRUE(layout->root->FindByName(u"problem")->word_wrap);
}

// The window sets the bar's fixed width from the track's width; the layout follows.
TEST(UninstallLayout, ProgressFixedWidth) {
  auto layout = ReadSkinLayout("UninstallWnd.xml");
  ASSERT_TRUE(layout);
  // The root must be positioned before the track's width can be read.
  layout->root->SetPos(Rect{0, 0, 600, 400});
  Control* track = layout->root->FindByName(u"progress_bg");
  Control* bar = layout->root->FindByName(u"progress_fg");
  EXPECT_EQ(track->GetWidth(), 570);
  EXPECT_EQ(bar->GetFixedWidth(), 300);
  for (int percent : {1, 20, 60, 100}) {
    // Integer arithmetic: 570 * 1 / 100 is 5, so at 1 percent the bar spans 15..20; at 60 percent
    // it spans 15..357.
    bar->SetFixedWidth(track->GetWidth() * percent / 100);
    // Layout runs again after each width change, before the bar's rectangle is read.
    layout->root->SetPos(Rect{0, 0, 600, 400});
    EXPECT_EQ(bar->GetPos(), (Rect{15, 260, 15 + 570 * percent / 100, 264})) << percent;
  }
}

TEST(CouponLayout, FrameAndWebContainer) {
  auto layout = ReadSkinLayout("KxCouponDlg.xml");
  ASSERT_TRUE(layout);
  // 0 means the layout has no size attribute.
  EXPECT_EQ(layout->width, 0);  // the offer gives the size
  EXPECT_EQ(layout->shadow_image.file, u"shadow.png");
  EXPECT_EQ(layout->shadow_image.corner, (Edges{1, 1, 1, 1}));
  layout->root->SetPos(Rect{0, 0, 500, 300});
  Control* frame = layout->root->FindByName(u"frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Kind(), u"VerticalLayout");
  EXPECT_EQ(frame->bk_color, 0xFFFFFFFFu);
  EXPECT_EQ(frame->border_size, 1);
  EXPECT_EQ(frame->border_color, 0xFFCCCCCCu);
  // The VerticalLayout frame fills the whole 500 by 300 root.
  EXPECT_EQ(frame->GetPos(), (Rect{0, 0, 500, 300}));
  Control* web = layout->root->FindByName(u"webContainer");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->Kind(), u"HorizontalLayout");
  // The web container has no children in the layout; its rectangle sits one pixel inside the frame
  // on every side.
  EXPECT_EQ(web->GetCount(), 0u);
  EXPECT_EQ(web->GetPos(), (Rect{1, 1, 499, 299}));
}

TEST(LayoutReader, FlowLayoutsShareTheRest) {
  std::string error;
  auto layout = ReadLayout(R"(<Window size="300,100">
      <HorizontalLayout name="row" inset="10,10,10,10" childgap="5">
        <Control name="a" width="50"/>
        <Control name="floating" pos="5,5,25,15"/>
        <Control name="b"/>
        <Control name="c" visible="false"/>
        <Control name="d"/>
        <VerticalLayout name="col" width="60">
          <Control name="top" height="20" padding="0,5,0,0"/>
          <Control name="rest"/>
        </VerticalLayout>
      </HorizontalLayout></Window>)",
                           &error);
  ASSERT_TRUE(layout) << error;
  layout->root->SetPos(Rect{0, 0, 300, 100});
  // 280 wide inside; 50 + 60 fixed, three gaps of 5: 155 left for b and d. The floating
  // control takes no room and stands at its rectangle within the inset.
  struct Case {
    const char16_t* name;
    Rect rect;
  };
  // Only a, b, d and col flow, so three gaps: 280 - 50 - 60 - 15 = 155, split 77 and 77, leaving
  // one pixel unused at the right (col ends at 289, the inset edge is 290). The hidden c takes no
  // room and no gap; top starts 5 lower for its padding and rest fills what remains below it.
  const Case cases[] = {{u"a", {10, 10, 60, 90}},       {u"b", {65, 10, 142, 90}},
                        {u"d", {147, 10, 224, 90}},     {u"col", {229, 10, 289, 90}},
                        {u"top", {229, 15, 289, 35}},   {u"rest", {229, 35, 289, 90}},
                        {u"floating", {15, 15, 35, 25}}};
  for (const Case& c : cases)
    EXPECT_EQ(layout->root->FindByName(c.name)->GetPos(), c.rect) << Kx::ToUtf8(c.name);
}

// Bad layouts are refused as a whole, with a message that says where.
TEST(LayoutReader, RejectsMalformedLayouts) {
  struct Case {
    const char* xml;
    const char* says;
  };
  // Each message only has to contain the expected text; for example "10,10,5,20" has right before
  // left, and pos 32000 with width 32000 passes 32767.
  const Case cases[] = {
      {"", "not well-formed"},
      {"<Window><Label></Window>", "not well-formed"},
      {"<Layout/>", "expected <Window>"},
      {"<Window size=\"600\"/>", "size"},
      {"<Window size=\"0,400\"/>", "size"},
      {"<Window size=\"600,99999999999999999999\"/>", "size"},
      {"<Window shadowsize=\"65\"/>", "shadowsize"},
      {"<Window><Font id=\"256\" size=\"12\"/></Window>", "id"},
      {"<Window><Font id=\"1\" size=\"0\"/></Window>", "size"},
      {"<Window><Font size=\"12\"/></Window>", "needs an id"},
      {"<Window><Font id=\"1\"/><Font id=\"1\"/></Window>", "twice"},
      {"<Window><Widget/></Window>", "unknown control"},
      {"<Window><Label colour=\"#FF000000\"/></Window>", "colour"},
      {"<Window><Label pos=\"1,2,3\"/></Window>", "pos"},
      {"<Window><Label pos=\"10,10,5,20\"/></Window>", "pos"},
      {"<Window><Label pos=\"40000,0,40001,1\"/></Window>", "pos"},
      {"<Window><Label pos=\"32000,0\" width=\"32000\"/></Window>", "out of range"},
      {"<Window><Label width=\"-1\"/></Window>", "width"},
      {"<Window><Label textcolor=\"red\"/></Window>", "textcolor"},
      {"<Window><Label textcolor=\"#GG000000\"/></Window>", "textcolor"},
      {"<Window><Label visible=\"yes\"/></Window>", "visible"},
      {"<Window><Label font=\"-3\"/></Window>", "font"},
      {"<Window><Label bordersize=\"1000\"/></Window>", "bordersize"},
      {"<Window><Button imagestates=\"normal shiny\"/></Window>", "imagestates"},
      {"<Window><Label group=\"g\"/></Window>", "group"},
      {"<Window><CheckBox group=\"g\"/></Window>", "group"},  // check boxes are not grouped
      {"<Window><Label><Label/></Label></Window>", "only containers"},
      {"<Window><Container><Font id=\"1\"/></Container></Window>", "belongs to the window"},
  };
  for (const Case& c : cases) {
    std::string error;
    // A fresh error string per case, so each message is checked on its own.
    EXPECT_FALSE(ReadLayout(c.xml, &error)) << c.xml;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.xml << " -> " << error;
  }
}

TEST(LayoutReader, RejectsDeepAndHugeTrees) {
  std::string deep = "<Window>";
  // Two levels beyond kMaxDepth, nested inside the Window element.
  for (int i = 0; i < kMaxDepth + 2; ++i) deep += "<Container>";
  for (int i = 0; i < kMaxDepth + 2; ++i) deep += "</Container>";
  deep += "</Window>";
  std::string error;
  EXPECT_FALSE(ReadLayout(deep, &error));
  EXPECT_NE(error.find("deeply"), std::string::npos) << error;

  std::string wide = "<Window>";
  // The loop runs kMaxControls + 1 times, one control past the limit.
  for (int i = 0; i <= kMaxControls; ++i) wide += "<Control/>";
  wide += "</Window>";
  EXPECT_FALSE(ReadLayout(wide, &error));
  EXPECT_NE(error.find("too many"), std::string::npos) << error;
}

}  // namespace
}  // namespace ui
