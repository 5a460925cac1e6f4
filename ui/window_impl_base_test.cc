#include "ui/window_impl_base.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "base/strings.h"
#include "tests/support/test_machine.h"
#include "ui/paint_manager.h"
#include "ui/skin_package.h"
#include "ui/test_skin.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/paint.h"
#include "win32/user32/window.h"

namespace ui {
namespace {

using win32::display::InputEvent;

constexpr char16_t kZipName[] = u"ui_test_skin.zip";

// A window of the uninstall layout that records what the framework tells it.
class TestWindow : public WindowImplBase {
 public:
  explicit TestWindow(std::u16string skin_file = u"UninstallWnd.xml")
      : skin_file_(std::move(skin_file)) {}
  const char16_t* GetWindowClassName() const override { return u"UiTestWindow"; }
  win32::LRESULT HandleMessage(win32::UINT message, win32::WPARAM wparam,
                               win32::LPARAM lparam) override {
    if (raw_hook) {
      bool handled = false;
      win32::LRESULT r = raw_hook(message, wparam, lparam, handled);
      if (handled) return r;
    }
    return WindowImplBase::HandleMessage(message, wparam, lparam);
  }
  void InitWindow() override {
    ++init_calls;
    win32::GetWindowRect(GetHWND(), &rect_at_init);
  }
  std::u16string GetSkinFile() override { return skin_file_; }
  std::u16string GetSkinFolder() override { return u"skin_uninstall"; }
  ResourceKind GetResourceType() const override { return kResourceZipInResources; }
  std::u16string GetZipFileName() const override { return kZipName; }
  int GetResourceId() const override { return 102; }
  void Notify(Notification& n) override {
    if (n.type == u"click" || n.type == u"selectchanged")
      events.push_back(Kx::ToUtf8(n.sender->GetName()) + ":" + Kx::ToUtf8(n.type));
  }
  Control* GetEscapeControl() override { return FindControl(u"btn_close"); }

  std::function<win32::LRESULT(win32::UINT, win32::WPARAM, win32::LPARAM, bool&)> raw_hook;
  std::vector<std::string> events;
  int init_calls = 0;
  win32::RECT rect_at_init{};

 private:
  std::u16string skin_file_;
};

void Pump() {
  win32::MSG msg;
  while (win32::PeekMessageW(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
    win32::TranslateMessage(&msg);
    win32::DispatchMessageW(&msg);
  }
}

// Pumps messages until `done` holds or 10 seconds pass.
bool PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    win32::MsgWaitForMultipleObjects(0, nullptr, win32::FALSE, 50, win32::QS_ALLINPUT);
    Pump();
  }
  return true;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    static bool registered = [] {
      RegisterSkinZip(kZipName, testing::UninstallSkinZip());
      return true;
    }();
    (void)registered;
  }

  // Creates, centres and shows the window, and paints it once.
  void Open(TestWindow& window) {
    ASSERT_NE(window.Create(nullptr, u"UiTestWindow", 0x10CE0000, 0x100, win32::CW_USEDEFAULT,
                            win32::CW_USEDEFAULT, win32::CW_USEDEFAULT, win32::CW_USEDEFAULT),
              nullptr)
        << window.GetSkinError();
    window.CenterWindow();
    window.ShowWindow(true, true);
    Pump();
  }

  static void Input(TestWindow& w, InputEvent e) {
    win32::display::DeliverInput(w.GetHWND(), e);
    Pump();
  }
  static void Click(TestWindow& w, int x, int y) {
    Input(w, InputEvent{InputEvent::kMouseMove, x, y});
    Input(w, InputEvent{InputEvent::kButtonDown, x, y});
    Input(w, InputEvent{InputEvent::kButtonUp, x, y});
  }
  static void ClickControl(TestWindow& w, const char16_t* name) {
    Control* c = w.FindControl(name);
    ASSERT_NE(c, nullptr);
    const Rect& r = c->GetPos();
    Click(w, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  static void Key(TestWindow& w, unsigned vk, unsigned modifiers = 0) {
    InputEvent down{InputEvent::kKeyDown};
    down.vk = vk;
    down.modifiers = modifiers;
    if (vk == win32::VK_SPACE) down.ch = u' ';
    if (vk == win32::VK_RETURN) down.ch = u'\r';
    Input(w, down);
    InputEvent up = down;
    up.kind = InputEvent::kKeyUp;
    Input(w, up);
  }
  static std::string FocusName(TestWindow& w) {
    Control* c = w.GetFocusedControl();
    return c ? Kx::ToUtf8(c->GetName()) : "";
  }

  kxtest::TestMachine machine_;
};

TEST_F(WindowTest, TakesTheLayoutSizeAndCentresOnTheWorkArea) {
  TestWindow window;
  Open(window);
  EXPECT_EQ(window.init_calls, 1);
  win32::RECT r{};
  ASSERT_TRUE(win32::GetWindowRect(window.GetHWND(), &r));
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(r.bottom - r.top, 400);
  win32::RECT work{};
  ASSERT_TRUE(win32::SystemParametersInfoW(win32::SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(r.left, work.left + (work.right - work.left - 600) / 2);
  EXPECT_EQ(r.top, work.top + (work.bottom - work.top - 400) / 2);
  // InitWindow ran at the creation position, already at the layout's size.
  EXPECT_EQ(window.rect_at_init.right - window.rect_at_init.left, 600);
  win32::RECT client{};
  win32::GetClientRect(window.GetHWND(), &client);
  EXPECT_EQ(client.right, 600);
  EXPECT_EQ(client.bottom, 400);
}

TEST_F(WindowTest, MissingOrBrokenSkinFailsCreation) {
  TestWindow missing(u"NoSuchLayout.xml");
  EXPECT_EQ(missing.Create(nullptr, u"x", 0, 0), nullptr);
  EXPECT_NE(missing.GetSkinError().find("NoSuchLayout.xml"), std::string::npos)
      << missing.GetSkinError();
  EXPECT_EQ(missing.GetHWND(), nullptr);
  RegisterSkinZip(u"broken_test.zip", testing::MakeZip({{"UninstallWnd.xml", "<Window"}}));
  struct Broken : TestWindow {
    std::u16string GetZipFileName() const override { return u"broken_test.zip"; }
  } broken;
  EXPECT_EQ(broken.Create(nullptr, u"x", 0, 0), nullptr);
  EXPECT_NE(broken.GetSkinError().find("not well-formed"), std::string::npos);
  // Loose files are never read, not even when the registered zip of the same name exists.
  struct Loose : TestWindow {
    ResourceKind GetResourceType() const override { return kResourceFile; }
  } loose;
  EXPECT_EQ(loose.Create(nullptr, u"x", 0, 0), nullptr);
  EXPECT_NE(loose.GetSkinError().find("skin package not found"), std::string::npos)
      << loose.GetSkinError();
}

TEST_F(WindowTest, ClicksNotifyTheirSender) {
  TestWindow window;
  Open(window);
  ClickControl(window, u"btn_see");
  ClickControl(window, u"btn_uninstall");
  ClickControl(window, u"btn_min");
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"btn_see:click", "btn_uninstall:click", "btn_min:click"}));
  window.events.clear();

  // Options of a group exclude each other; the check box toggles.
  ClickControl(window, u"try_checkbox");
  ClickControl(window, u"try_checkbox2");
  EXPECT_FALSE(window.FindControl(u"try_checkbox")->IsSelected());
  EXPECT_TRUE(window.FindControl(u"try_checkbox2")->IsSelected());
  ClickControl(window, u"try_checkbox4");
  EXPECT_FALSE(window.FindControl(u"try_checkbox4")->IsSelected());
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"try_checkbox:click", "try_checkbox:selectchanged",
                                      "try_checkbox2:click", "try_checkbox:selectchanged",
                                      "try_checkbox2:selectchanged", "try_checkbox4:click",
                                      "try_checkbox4:selectchanged"}));
  window.events.clear();

  // A press that ends outside the control is no click; disabled and hidden controls stay
  // silent.
  const Rect see = window.FindControl(u"btn_see")->GetPos();
  Input(window, InputEvent{InputEvent::kButtonDown, see.left + 5, see.top + 5});
  Input(window, InputEvent{InputEvent::kMouseMove, 10, 390});
  Input(window, InputEvent{InputEvent::kButtonUp, 10, 390});
  window.FindControl(u"btn_close")->SetEnabled(false);
  ClickControl(window, u"btn_close");
  ClickControl(window, u"btn_quit");  // on the hidden running-product page
  EXPECT_TRUE(window.events.empty()) << window.events.front();
}

TEST_F(WindowTest, PagesShowAndHide) {
  TestWindow window;
  Open(window);
  const char16_t* pages[] = {u"mainInstall", u"install_process", u"install_finish",
                             u"install_check"};
  for (const char16_t* shown : pages) {
    for (const char16_t* page : pages)
      window.FindControl(page)->SetVisible(std::u16string_view(page) == shown);
    Pump();
    EXPECT_EQ(window.FindControl(u"btn_uninstall")->IsShown(),
              std::u16string_view(shown) == u"mainInstall");
    EXPECT_EQ(window.FindControl(u"progress_fg")->IsShown(),
              std::u16string_view(shown) == u"install_process");
    EXPECT_EQ(window.FindControl(u"btn_quit")->IsShown(),
              std::u16string_view(shown) == u"install_check");
  }
  ClickControl(window, u"btn_quit");
  EXPECT_EQ(window.events, (std::vector<std::string>{"btn_quit:click"}));
}

TEST_F(WindowTest, TabMovesFocusInLayoutOrder) {
  TestWindow window;
  Open(window);
  const char* order[] = {"btn_min",       "btn_close",     "try_checkbox",
                         "try_checkbox2", "try_checkbox3", "try_checkbox4",
                         "btn_see",       "btn_uninstall", "btn_min"};
  for (const char* want : order) {
    Key(window, win32::VK_TAB);
    EXPECT_EQ(FocusName(window), want);
  }
  EXPECT_TRUE(window.GetPaintManager()->focus_manager()->ring_shown());
  Key(window, win32::VK_TAB, win32::MK_SHIFT);
  EXPECT_EQ(FocusName(window), "btn_uninstall");
  Key(window, win32::VK_TAB, win32::MK_SHIFT);
  EXPECT_EQ(FocusName(window), "btn_see");
  // Disabled and hidden controls are skipped; a focused control that goes away loses it.
  window.FindControl(u"btn_close")->SetEnabled(false);
  window.FindControl(u"try_checkbox4")->SetVisible(false);
  Key(window, win32::VK_TAB);
  Key(window, win32::VK_TAB);
  Key(window, win32::VK_TAB);
  EXPECT_EQ(FocusName(window), "try_checkbox");
  window.FindControl(u"mainInstall")->SetVisible(false);
  EXPECT_EQ(FocusName(window), "");
  window.FindControl(u"install_check")->SetVisible(true);
  Key(window, win32::VK_TAB);
  Key(window, win32::VK_TAB);
  EXPECT_EQ(FocusName(window), "btn_quit");
  EXPECT_TRUE(window.events.empty());
}

TEST_F(WindowTest, SpaceEnterArrowsAndEscape) {
  TestWindow window;
  Open(window);
  window.SetFocusedControl(window.FindControl(u"try_checkbox"));
  Key(window, win32::VK_SPACE);
  EXPECT_TRUE(window.FindControl(u"try_checkbox")->IsSelected());
  Key(window, win32::VK_DOWN);
  EXPECT_EQ(FocusName(window), "try_checkbox2");
  EXPECT_TRUE(window.FindControl(u"try_checkbox2")->IsSelected());
  EXPECT_FALSE(window.FindControl(u"try_checkbox")->IsSelected());
  Key(window, win32::VK_RIGHT);
  Key(window, win32::VK_DOWN);  // wraps to the first
  EXPECT_EQ(FocusName(window), "try_checkbox");
  Key(window, win32::VK_UP);  // and back to the last
  EXPECT_EQ(FocusName(window), "try_checkbox3");
  EXPECT_TRUE(window.FindControl(u"try_checkbox3")->IsSelected());
  window.events.clear();

  window.SetFocusedControl(window.FindControl(u"try_checkbox4"));
  Key(window, win32::VK_SPACE);
  EXPECT_FALSE(window.FindControl(u"try_checkbox4")->IsSelected());
  Key(window, win32::VK_DOWN);  // arrows do not leave a check box
  EXPECT_EQ(FocusName(window), "try_checkbox4");
  window.SetFocusedControl(window.FindControl(u"btn_see"));
  Key(window, win32::VK_RETURN);
  Key(window, win32::VK_ESCAPE);
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"try_checkbox4:click", "try_checkbox4:selectchanged",
                                      "btn_see:click", "btn_close:click"}));
  window.events.clear();
  // Where closing is not allowed (the close button disabled), Esc does nothing.
  window.FindControl(u"btn_close")->SetEnabled(false);
  Key(window, win32::VK_ESCAPE);
  EXPECT_TRUE(window.events.empty());
}

TEST_F(WindowTest, CaptionIsTheTopBandOutsideButtons) {
  TestWindow window;
  Open(window);
  win32::RECT r{};
  win32::GetWindowRect(window.GetHWND(), &r);
  struct Case {
    int x, y;
    win32::LRESULT want;
  };
  const Case cases[] = {
      {5, 5, win32::HTCAPTION},    {300, 100, win32::HTCAPTION},  // on the text box
      {100, 60, win32::HTCAPTION}, {10, 229, win32::HTCAPTION},  {10, 230, win32::HTCLIENT},
      {300, 380, win32::HTCLIENT}, {550, 16, win32::HTCLIENT},  // btn_min
      {575, 16, win32::HTCLIENT},                               // btn_close
      {60, 105, win32::HTCLIENT},                               // an option
      {400, 340, win32::HTCLIENT},                              // btn_see, below the band
  };
  for (const Case& c : cases) {
    win32::LPARAM at =
        static_cast<win32::LPARAM>((static_cast<unsigned>(r.left + c.x) & 0xFFFF) |
                                   ((static_cast<unsigned>(r.top + c.y) & 0xFFFF) << 16));
    EXPECT_EQ(window.SendMessage(win32::WM_NCHITTEST, 0, at), c.want) << c.x << "," << c.y;
  }
  // A disabled button keeps its place out of the caption.
  window.FindControl(u"btn_close")->SetEnabled(false);
  win32::LPARAM on_close =
      static_cast<win32::LPARAM>(((r.left + 575) & 0xFFFF) | (((r.top + 16) & 0xFFFF) << 16));
  EXPECT_EQ(window.SendMessage(win32::WM_NCHITTEST, 0, on_close), win32::HTCLIENT);
}

TEST_F(WindowTest, ModalResultAndOwnerDisabledMeanwhile) {
  TestWindow owner;
  Open(owner);
  TestWindow dialog(u"KxCouponDlg.xml");
  ASSERT_NE(dialog.Create(owner.GetHWND(), u"KxCouponDlg", 0x10CE0000, 0x100, 0, 0, 420, 300),
            nullptr)
      << dialog.GetSkinError();
  EXPECT_EQ(dialog.init_calls, 1);
  EXPECT_EQ(dialog.rect_at_init.left, 0);
  EXPECT_EQ(dialog.rect_at_init.right, 420);  // no size in the layout: the creation size
  bool owner_disabled_inside = false;
  dialog.raw_hook = [&](win32::UINT message, win32::WPARAM, win32::LPARAM, bool& handled) {
    if (message == win32::WM_USER + 7) {
      owner_disabled_inside = !win32::IsWindowEnabled(owner.GetHWND());
      dialog.Close(2);
      handled = true;
    }
    return win32::LRESULT{0};
  };
  dialog.CenterWindow();
  dialog.PostMessage(win32::WM_USER + 7);
  EXPECT_EQ(dialog.ShowModal(), 2u);
  EXPECT_TRUE(owner_disabled_inside);
  EXPECT_TRUE(win32::IsWindowEnabled(owner.GetHWND()));
  EXPECT_EQ(dialog.GetHWND(), nullptr);
  // Close on an object without a window posts nothing.
  dialog.Close(5);
  win32::MSG msg;
  EXPECT_FALSE(
      win32::PeekMessageW(&msg, nullptr, win32::WM_CLOSE, win32::WM_CLOSE, win32::PM_NOREMOVE));
}

TEST_F(WindowTest, QuitInsideAModalLoopEndsItAndReachesTheOuterLoop) {
  TestWindow owner;
  Open(owner);
  TestWindow dialog(u"KxCouponDlg.xml");
  ASSERT_NE(dialog.Create(owner.GetHWND(), u"d", 0x10CE0000, 0, 0, 0, 200, 100), nullptr);
  win32::PostQuitMessage(3);
  dialog.ShowModal();
  EXPECT_TRUE(win32::IsWindowEnabled(owner.GetHWND()));
  EXPECT_EQ(WindowImplBase::MessageLoop(), 3);
}

TEST_F(WindowTest, CloseCodeReachesTheRawHandler) {
  TestWindow window;
  Open(window);
  win32::WPARAM seen = 0;
  window.raw_hook = [&](win32::UINT message, win32::WPARAM wparam, win32::LPARAM, bool&) {
    if (message == win32::WM_CLOSE) seen = wparam;
    return win32::LRESULT{0};
  };
  win32::HWND hwnd = window.GetHWND();
  window.Close(2);
  EXPECT_TRUE(win32::IsWindow(hwnd));  // posted, not sent
  Pump();
  EXPECT_EQ(seen, 2u);
  EXPECT_FALSE(win32::IsWindow(hwnd));
  EXPECT_EQ(window.GetHWND(), nullptr);
}

// Decodes the window's last frame and reads logical pixel (x, y) as 0xAARRGGBB.
uint32_t FramePixel(win32::HWND hwnd, int x, int y) {
  std::string png = win32::display::GetDisplay().FramePng(hwnd);
  if (png.empty()) return 0;
  struct Reader {
    const std::string* bytes;
    size_t at = 0;
  } reader{&png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  uint32_t pixel = 0;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    double scale = win32::display::GetDisplay().Scale();
    int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
    if (px < cairo_image_surface_get_width(s) && py < cairo_image_surface_get_height(s)) {
      cairo_surface_flush(s);
      const unsigned char* row =
          cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
      std::memcpy(&pixel, row + 4 * px, 4);
    }
  }
  cairo_surface_destroy(s);
  return pixel;
}

TEST_F(WindowTest, FrameShowsTheHotCellUnderTheMouse) {
  TestWindow window;
  Open(window);
  const Rect see = window.FindControl(u"btn_see")->GetPos();
  const int x = see.left + 4, y = see.top + 4;
  ASSERT_TRUE(PumpUntil([&] { return FramePixel(window.GetHWND(), x, y) != 0; }));
  EXPECT_EQ(FramePixel(window.GetHWND(), x, y), testing::CellColor(0));
  Input(window, InputEvent{InputEvent::kMouseMove, x, y});
  EXPECT_TRUE(window.FindControl(u"btn_see")->IsHot());
  ASSERT_TRUE(
      PumpUntil([&] { return FramePixel(window.GetHWND(), x, y) == testing::CellColor(1); }));
  // The frame's white background and grey border.
  EXPECT_EQ(FramePixel(window.GetHWND(), 300, 390), 0xFFFFFFFFu);
  EXPECT_EQ(FramePixel(window.GetHWND(), 0, 200), 0xFFCCCCCCu);
  // The disabled close button shows its third cell.
  window.FindControl(u"btn_close")->SetEnabled(false);
  ASSERT_TRUE(
      PumpUntil([&] { return FramePixel(window.GetHWND(), 567, 8) == testing::CellColor(2); }));
  // The mouse leaves: the cold cell again.
  Input(window, InputEvent{InputEvent::kMouseLeave});
  EXPECT_FALSE(window.FindControl(u"btn_see")->IsHot());
  EXPECT_TRUE(
      PumpUntil([&] { return FramePixel(window.GetHWND(), x, y) == testing::CellColor(0); }));
}

TEST_F(WindowTest, TooltipAfterTheMouseRests) {
  TestWindow window;
  Open(window);
  const Rect close = window.FindControl(u"btn_close")->GetPos();
  Input(window, InputEvent{InputEvent::kMouseMove, close.left + 10, close.top + 10});
  const TooltipManager* tooltips = window.GetPaintManager()->tooltip_manager();
  ASSERT_TRUE(PumpUntil([&] { return !tooltips->text().empty(); }));
  EXPECT_EQ(tooltips->text(), u"关闭");
  Rect tip = tooltips->rect();
  EXPECT_GE(tip.left, 0);
  EXPECT_LE(tip.right, 600);  // kept inside the window
  EXPECT_GT(tip.top, close.top);
  Input(window, InputEvent{InputEvent::kMouseMove, 100, 300});
  EXPECT_TRUE(tooltips->text().empty());
}

// The shadow window owned by `owner`, or null.
win32::HWND FindShadow(win32::HWND owner) {
  struct Found {
    win32::HWND owner;
    win32::HWND shadow = nullptr;
  } found{owner};
  win32::EnumWindows(
      [](win32::HWND hwnd, win32::LPARAM lparam) CALLBACK -> win32::BOOL {
        auto* f = reinterpret_cast<Found*>(lparam);
        char16_t name[64] = {};
        win32::GetClassNameW(hwnd, name, 64);
        if (std::u16string_view(name) == u"KxUiShadow" &&
            win32::GetWindow(hwnd, win32::GW_OWNER) == f->owner)
          f->shadow = hwnd;
        return win32::TRUE;
      },
      reinterpret_cast<win32::LPARAM>(&found));
  return found.shadow;
}

TEST_F(WindowTest, ShadowWindowFollowsOutsideTheRectangle) {
  TestWindow window;
  Open(window);
  win32::HWND shadow = FindShadow(window.GetHWND());
  ASSERT_NE(shadow, nullptr);
  auto ex = static_cast<win32::DWORD>(win32::GetWindowLongPtrW(shadow, win32::GWL_EXSTYLE));
  EXPECT_EQ(ex & (win32::WS_EX_LAYERED | win32::WS_EX_TRANSPARENT | win32::WS_EX_NOACTIVATE),
            win32::WS_EX_LAYERED | win32::WS_EX_TRANSPARENT | win32::WS_EX_NOACTIVATE);
  EXPECT_TRUE(win32::IsWindowVisible(shadow));
  win32::RECT r{}, s{};
  win32::GetWindowRect(window.GetHWND(), &r);
  win32::GetWindowRect(shadow, &s);
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(s.left, r.left - 8);
  EXPECT_EQ(s.bottom, r.bottom + 8);
  win32::SetWindowPos(window.GetHWND(), nullptr, 100, 120, 0, 0,
                      win32::SWP_NOSIZE | win32::SWP_NOZORDER);
  Pump();
  win32::GetWindowRect(shadow, &s);
  EXPECT_EQ(s.left, 92);
  EXPECT_EQ(s.top, 112);
  // Painted outside the window only: some shade at the band, none over the window.
  ASSERT_TRUE(PumpUntil([&] { return (FramePixel(shadow, 7, 200) >> 24) > 0; }));
  EXPECT_EQ(FramePixel(shadow, 300, 200) >> 24, 0u);
  EXPECT_LT(FramePixel(shadow, 0, 200) >> 24, 8u);  // faded out at the outer edge
  window.ShowWindow(false);
  Pump();
  EXPECT_FALSE(win32::IsWindowVisible(shadow));
}

// The four pages as a person sees them. With KX_UI_SHOTS set they are saved there as PNG,
// drawn with the skin package KX_UI_SKIN_ZIP when that is given.
TEST_F(WindowTest, RendersTheFourPages) {
  const char* zip_path = std::getenv("KX_UI_SKIN_ZIP");
  const char* shots = std::getenv("KX_UI_SHOTS");
  RegisterSkinZip(u"ui_pages_skin.zip",
                  zip_path ? testing::ReadFile(zip_path) : testing::UninstallSkinZip());
  struct PagesWindow : TestWindow {
    std::u16string GetZipFileName() const override { return u"ui_pages_skin.zip"; }
  } window;
  Open(window);
  const char16_t* pages[] = {u"mainInstall", u"install_process", u"install_finish",
                             u"install_check"};
  const char* files[] = {"1-survey.png", "2-progress.png", "3-finish.png", "4-running.png"};
  window.FindControl(u"try_checkbox2")->SetSelected(true, false);
  window.FindControl(u"progress_fg")->SetFixedWidth(342);  // 60 %
  // Shows one page, as the window does, and returns the frame drawn.
  auto show_only = [&](std::u16string_view shown) {
    for (const char16_t* page : pages) window.FindControl(page)->SetVisible(page == shown);
    window.Repaint();
    Pump();
    return win32::display::GetDisplay().FramePng(window.GetHWND());
  };
  auto save = [&](const std::string& file, const std::string& png) {
    if (!shots) return;
    std::ofstream out(std::string(shots) + "/" + file, std::ios::binary);
    out << png;
  };
  std::vector<std::string> frames;
  for (size_t i = 0; i < std::size(pages); ++i) {
    frames.push_back(show_only(pages[i]));
    ASSERT_FALSE(frames.back().empty());
    for (size_t j = 0; j < i; ++j) EXPECT_NE(frames[j], frames.back()) << files[i];
    if (std::u16string_view(pages[i]) == u"install_process") {
      EXPECT_EQ(FramePixel(window.GetHWND(), 20, 261), 0xFFF8654Eu);   // the bar
      EXPECT_EQ(FramePixel(window.GetHWND(), 356, 261), 0xFFF8654Eu);  // ends at 15 + 342
      EXPECT_EQ(FramePixel(window.GetHWND(), 357, 261), 0xFFE6E6E6u);  // the track
    }
    save(files[i], frames.back());
  }
  // The progress page at each report the removal sends: 1, 20 and 60 % of the 570-pixel track.
  window.FindControl(u"btn_close")->SetEnabled(false);  // as during a removal
  for (int percent : {1, 20, 60}) {
    const int width = 570 * percent / 100;
    window.FindControl(u"progress_fg")->SetFixedWidth(width);
    std::string png = show_only(u"install_process");
    EXPECT_EQ(FramePixel(window.GetHWND(), 15 + width - 1, 261), 0xFFF8654Eu) << percent;
    EXPECT_EQ(FramePixel(window.GetHWND(), 15 + width, 261), 0xFFE6E6E6u) << percent;
    save("2-progress-" + std::to_string(percent) + ".png", png);
  }
  // At twice the resolution (a display scale of 2) the same page is drawn with twice the
  // pixels, text laid out for them rather than magnified.
  cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 800);
  cairo_surface_set_device_scale(big, 2, 2);
  cairo_t* cr = cairo_create(big);
  window.GetPaintManager()->Render(cr);
  cairo_destroy(cr);
  cairo_surface_flush(big);
  auto device_pixel = [&](int x, int y) {
    uint32_t p;
    std::memcpy(
        &p, cairo_image_surface_get_data(big) + y * cairo_image_surface_get_stride(big) + 4 * x, 4);
    return p;
  };
  EXPECT_EQ(device_pixel(599, 400), 0xFFFFFFFFu);  // inside, white
  EXPECT_EQ(device_pixel(0, 400), 0xFFCCCCCCu);    // the border, one logical pixel wide
  EXPECT_EQ(device_pixel(1, 400), 0xFFCCCCCCu);
  EXPECT_EQ(device_pixel(2, 400), 0xFFFFFFFFu);
  if (shots) {
    cairo_surface_write_to_png(big, (std::string(shots) + "/4-running@2x.png").c_str());
    std::ofstream out(std::string(shots) + "/shadow-window.png", std::ios::binary);
    out << win32::display::GetDisplay().FramePng(FindShadow(window.GetHWND()));
  }
  cairo_surface_destroy(big);
}

}  // namespace
}  // namespace ui
