#include "ui/focus_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "ui/layout_reader.h"
#include "win32/user32/window.h"

namespace ui {
namespace {

// A host that records every notification as "name:type".
class RecordingHost : public ControlHost {
 public:
  void Invalidate(Control*) override {}
  void NeedLayout() override {}
  void SendNotify(Control* sender, std::u16string_view type, uintptr_t, intptr_t) override {
    events.push_back(Kx::ToUtf8(sender->GetName()) + ":" + Kx::ToUtf8(type));
  }
  void OptionSelected(Option*) override {}
  void ControlStateChanged(Control*) override {}

  std::vector<std::string> events;
};

constexpr char kLayout[] = R"(<Window>
  <Button name="a"/>
  <VerticalLayout>
    <Option name="o1" group="g"/>
    <Option name="o2" group="g"/>
    <Option name="o3" group="g" enabled="false"/>
    <Label name="label"/>
  </VerticalLayout>
  <Button name="hidden" visible="false"/>
  <CheckBox name="c"/>
</Window>)";

class FocusManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    layout_ = ReadLayout(kLayout, &error);
    ASSERT_TRUE(layout_) << error;
    layout_->root->SetHost(&host_);
    focus_.SetRoot(layout_->root.get());
  }
  void TearDown() override {
    if (layout_) layout_->root->SetHost(nullptr);
  }
  Control* Find(const char16_t* name) { return layout_->root->FindByName(name); }
  std::string FocusName() {
    return focus_.focused() ? Kx::ToUtf8(focus_.focused()->GetName()) : "";
  }

  RecordingHost host_;
  std::unique_ptr<WindowLayout> layout_;
  FocusManager focus_{&host_};
};

// Each key, the control that has the focus after it and what the controls were told.
TEST_F(FocusManagerTest, KeysMoveAndUseTheFocus) {
  struct Step {
    win32::UINT vk;
    bool shift;
    const char* focused;
    std::vector<std::string> events;
  };
  const Step steps[] = {
      {win32::VK_TAB, false, "a", {"a:setfocus"}},
      {win32::VK_TAB, false, "o1", {"a:killfocus", "o1:setfocus"}},
      {win32::VK_TAB, false, "o2", {"o1:killfocus", "o2:setfocus"}},
      // The disabled option, the label and the hidden button are passed over.
      {win32::VK_TAB, false, "c", {"o2:killfocus", "c:setfocus"}},
      {win32::VK_TAB, false, "a", {"c:killfocus", "a:setfocus"}},  // around to the first
      {win32::VK_TAB, true, "c", {"a:killfocus", "c:setfocus"}},
      {win32::VK_SPACE, false, "c", {"c:click", "c:selectchanged"}},
      {win32::VK_DOWN, false, "c", {}},  // a check box has no group
      {win32::VK_TAB, true, "o2", {"c:killfocus", "o2:setfocus"}},
      // Arrows go round the group's enabled options and select the one they reach.
      {win32::VK_RIGHT,
       false,
       "o1",
       {"o2:killfocus", "o1:setfocus", "o1:click", "o1:selectchanged"}},
      {win32::VK_UP, false, "o2", {"o1:killfocus", "o2:setfocus", "o2:click", "o2:selectchanged"}},
      {win32::VK_RETURN, false, "o2", {"o2:click"}},
  };
  EXPECT_FALSE(focus_.ring_shown());
  for (const Step& step : steps) {
    host_.events.clear();
    EXPECT_TRUE(focus_.OnKeyDown(step.vk, step.shift)) << step.vk;
    EXPECT_EQ(FocusName(), step.focused) << step.vk;
    EXPECT_EQ(host_.events, step.events) << step.vk << " to " << step.focused;
  }
  EXPECT_TRUE(focus_.ring_shown());
  EXPECT_TRUE(Find(u"c")->IsSelected());
  EXPECT_TRUE(Find(u"o2")->IsSelected());
  EXPECT_FALSE(focus_.OnKeyDown(win32::VK_ESCAPE, false));
  EXPECT_FALSE(focus_.OnKeyDown('A', false));
}

TEST_F(FocusManagerTest, FocusGoesWithItsControl) {
  focus_.SetFocus(Find(u"o1"));
  EXPECT_TRUE(Find(u"o1")->IsFocused());
  EXPECT_FALSE(focus_.ring_shown());  // a click's focus shows no ring
  focus_.ControlStateChanged();
  EXPECT_EQ(FocusName(), "o1");
  host_.events.clear();
  Find(u"o1")->GetParent()->SetVisible(false);
  focus_.ControlStateChanged();
  EXPECT_EQ(FocusName(), "");
  EXPECT_FALSE(Find(u"o1")->IsFocused());
  EXPECT_EQ(host_.events, (std::vector<std::string>{"o1:killfocus"}));
  // Space with nothing focused, or on a disabled control, does nothing.
  host_.events.clear();
  EXPECT_TRUE(focus_.OnKeyDown(win32::VK_SPACE, false));
  focus_.SetFocus(Find(u"a"));
  Find(u"a")->SetEnabled(false);
  EXPECT_TRUE(focus_.OnKeyDown(win32::VK_SPACE, false));
  EXPECT_EQ(host_.events, (std::vector<std::string>{"a:setfocus"}));
}

}  // namespace
}  // namespace ui
