// The offer dialog, headless, with a fake view standing in for the browser: the page it
// builds, what its script methods give and do, and every way it ends.
#include "offer/coupon_dlg.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "offer/user_manager.h"
#include "tests/support/fake_render_view.h"
#include "tests/support/test_machine.h"
#include "ui/skin_package.h"
#include "ui/test_skin.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace Kx {
namespace {

using kxtest::FakeRenderView;
using kxtest::FakeViewRecord;
using kxtest::ScopedFakeViews;

constexpr win32::DWORD kStyle = 0x10CE0000;
constexpr win32::DWORD kExStyle = 0x100;

// Both addresses are https, so this offer passes FitOffer's address check at any allowed size.
KxCouponInfo Offer(int width, int height) {
  KxCouponInfo info;
  info.show = true;
  info.url = u"https://www.orvane.example/offer/coupon.png";
  info.linkUrl = u"https://www.orvane.example/offer/index.html";
  info.windowsWidth = width;
  info.windowsHeight = height;
  return info;
}

// Remembers the method table as it stood at each hand-over to the host.
class RecordingDlg : public KxCouponDlg {
 public:
  using KxCouponDlg::KxCouponDlg;
  // One entry per SetHostMethods call, each a copy of the methods as they stood at that moment.
  std::vector<std::vector<KxExternalMethod>> handed;

 protected:
  // Records first, then passes the table on, so the host still receives every table.
  void SetHostMethods(const KxExternalMethod* methods, int32_t count) override {
    handed.emplace_back(methods, methods + count);
    KxCouponDlg::SetHostMethods(methods, count);
  }
};

class CouponDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the archive named by GetZipFileName, so Create can load the dialog's layout.
    ASSERT_TRUE(machine_.ok());
    ui::RegisterSkinZip(u"skin_uninstall.zip", ui::testing::UninstallSkinZip());
  }

  // Creates the window as its owner does: at the origin, of the offer's size, centred.
  static void Open(KxCouponDlg& dlg) {
    const KxCouponInfo& info = dlg.offer();
    // The window starts at the origin because the page is placed while the window is being
    // created; CenterWindow moves it afterwards.
    ASSERT_NE(dlg.Create(nullptr, u"KxCouponDlg", kStyle, kExStyle, 0, 0, info.windowsWidth,
                         info.windowsHeight),
              nullptr)
        << dlg.GetSkinError();
    dlg.CenterWindow();
  }

  // A key press sent as a down event and then an up event, with the same modifiers on both.
  static void Key(win32::HWND hwnd, unsigned vk, unsigned modifiers = 0) {
    win32::display::InputEvent down{win32::display::InputEvent::kKeyDown};
    down.vk = vk;
    down.modifiers = modifiers;
    win32::display::DeliverInput(hwnd, down);
    win32::display::InputEvent up = down;
    up.kind = win32::display::InputEvent::kKeyUp;
    win32::display::DeliverInput(hwnd, up);
  }

  kxtest::TestMachine machine_;
  // Shared with the fake views, which fill it in as the dialog works.
  std::shared_ptr<FakeViewRecord> record_ = std::make_shared<FakeViewRecord>();
};

TEST_F(CouponDlgTest, ThePageFillsTheWholeDialogOfTheOffersSize) {
  ScopedFakeViews views(record_);
  RecordingDlg dlg(Offer(560, 360));
  ASSERT_NO_FATAL_FAILURE(Open(dlg));

  // The table reached the host entry by entry, then the view whole.
  const char16_t* names[] = {u"DoInitWeb", u"DoClose", u"DoOpenLoginDlg"};
  const int32_t ids[] = {10001, 10002, 10003};
  // Three hand-overs holding 1, 2 and 3 entries, each one a prefix of the full table.
  ASSERT_EQ(dlg.handed.size(), 3u);
  for (size_t call = 0; call < 3; ++call) {
    ASSERT_EQ(dlg.handed[call].size(), call + 1);
    for (size_t i = 0; i <= call; ++i) {
      const KxExternalMethod& m = dlg.handed[call][i];
      EXPECT_EQ(std::u16string(m.name), names[i]);
      EXPECT_EQ(m.id, ids[i]);
      EXPECT_EQ(m.reserved, 0);
      EXPECT_EQ(m.context, static_cast<KxCouponDlg*>(&dlg));
      EXPECT_NE(m.callback, nullptr);
    }
  }
  // The view itself holds the whole list, in table order.
  EXPECT_EQ(record_->table, (std::vector<std::u16string>{names, names + 3}));

  // The view lies in a child of the dialog, as view 0, sized to the whole dialog, whose
  // shadow lies outside its rectangle.
  EXPECT_EQ(record_->view_id, 0);
  ASSERT_TRUE(win32::IsWindow(record_->host));
  EXPECT_EQ(win32::GetAncestor(record_->host, win32::GA_PARENT), dlg.GetHWND());
  EXPECT_TRUE(win32::IsWindowVisible(record_->host));
  win32::RECT window{}, host{};
  ASSERT_TRUE(win32::GetWindowRect(dlg.GetHWND(), &window));
  ASSERT_TRUE(win32::GetWindowRect(record_->host, &host));
  EXPECT_EQ(window.right - window.left, 560);
  EXPECT_EQ(window.bottom - window.top, 360);
  // Checked after CenterWindow: the host moved with the dialog and still covers it exactly.
  EXPECT_EQ(host.left, window.left);
  EXPECT_EQ(host.top, window.top);
  EXPECT_EQ(host.right, window.right);
  EXPECT_EQ(host.bottom, window.bottom);
  EXPECT_EQ(record_->width, 560);
  EXPECT_EQ(record_->height, 360);

  // The view had the table before it was made, was shown, and once the browser exists
  // loads the offer's page.
  win32::SendMessageW(record_->host, WM_KX_RV_CREATED, 0, 0);
  // The page's address is loaded only once the created message has reached the host.
  EXPECT_EQ(record_->url, u"https://www.orvane.example/offer/index.html");
  const std::vector<std::string> events = record_->Events();
  ASSERT_GE(events.size(), 3u);
  // The view had the table before it was created.
  EXPECT_EQ(events[0], "SetExternalMethods");
  EXPECT_EQ(events[1], "Create");
  EXPECT_NE(std::find(events.begin(), events.end(), "Show"), events.end());
}

TEST_F(CouponDlgTest, DoInitWebGivesTheRequestTheDialogsSizeAndThePicture) {
  // The fake page calls DoInitWeb and then DoClose; DoClose is what ends ShowModal.
  ScopedFakeViews views(record_, [](FakeRenderView& page) {
    page.Call(u"DoInitWeb");
    page.Call(u"DoClose");
  });
  KxCouponDlg dlg(Offer(500, 320));
  ASSERT_NO_FATAL_FAILURE(Open(dlg));
  EXPECT_EQ(dlg.ShowModal(), KxCouponDlg::kDeclined);

  // One result for each script call, in call order.
  ASSERT_EQ(record_->results.size(), 2u);
  const KxJsValue& given = record_->results[0];
  ASSERT_EQ(given.type(), KxJsValue::Type::kString);
  std::string text;
  // The string is turned back into UTF-8 before it is parsed.
  ASSERT_TRUE(WideToUtf8(given.string().data(), given.string().size(), &text));
  Json::Value page;
  ASSERT_TRUE(ParseJson(text, &page)) << text;
  // A newline followed by three spaces and a quote marks an indented member in the styled writer's
  // layout.
  EXPECT_NE(text.find("\n   \""), std::string::npos) << "not the styled writer's:\n" << text;

  // Built from the same user-manager JSON, so only the three added members are checked on their
  // own.
  Json::Value expected = KxUserManager::Instance().BuildOfferPageJson();
  ASSERT_TRUE(expected.isMember("scene"));
  expected["width"] = 500;
  expected["height"] = 320;
  expected["imageUrl"] = "https://www.orvane.example/offer/coupon.png";
  EXPECT_EQ(page, expected);
  // Also checks that width and height are stored as integers, not as text or reals.
  EXPECT_TRUE(page["width"].isInt());
  EXPECT_TRUE(page["height"].isInt());
  EXPECT_TRUE(record_->results[1].IsEmpty());  // DoClose gives script nothing
}

TEST_F(CouponDlgTest, ThePagesTwoEndingsTearThePageDownAndEndTheModalLoop) {
  struct Case {
    const char16_t* method;
    win32::UINT result;
  };
  // 2 and 1 are kDeclined and kAccepted.
  for (const Case& c : {Case{u"DoClose", 2}, Case{u"DoOpenLoginDlg", 1}}) {
    SCOPED_TRACE(Kx::ToUtf8(c.method));
    auto record = std::make_shared<FakeViewRecord>();
    // Each case gets a fresh record, so events from an earlier case do not count.
    ScopedFakeViews views(record, [&c](FakeRenderView& page) { page.Call(c.method); });
    KxCouponDlg dlg(Offer(560, 360));
    ASSERT_NO_FATAL_FAILURE(Open(dlg));
    EXPECT_EQ(dlg.ShowModal(), c.result);
    // The dialog's window is gone once ShowModal has returned.
    EXPECT_FALSE(win32::IsWindow(dlg.GetHWND()));
    // The view forgot the table and closed; the host's window went before the host.
    std::vector<std::string> events = record->Events();
    ASSERT_GE(events.size(), 3u);
    // The last three events follow TearDownWebPage's order.
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"ClearExternalMethods", "Close", "deleted"}));
    // The host's window was destroyed before the host was deleted.
    EXPECT_FALSE(record->host_window_alive_at_delete);
  }
}

TEST_F(CouponDlgTest, ClosingTheWindowOtherwiseIsNeverAcceptance) {
  struct Case {
    const char* how;
    FakeRenderView::Script page;
    std::function<void(win32::HWND)> close;
  };
  // idle leaves the page running. no_browser makes the fake fail to create its browser, leaving an
  // empty host that the dialog must still be able to close.
  const auto idle = [](FakeRenderView&) {};
  const auto no_browser = [](FakeRenderView& page) { page.FailBrowser(); };
  const auto alt_f4 = [](win32::HWND w) { Key(w, win32::VK_F4, win32::display::kAltModifier); };
  // Esc reaches HandleCustomMessage's WM_KEYDOWN case, which closes with kDeclined.
  const auto escape = [](win32::HWND w) { Key(w, win32::VK_ESCAPE); };
  const Case cases[] = {
      {"Alt+F4", idle, alt_f4},
      {"close request", idle,
       [](win32::HWND w) {
         win32::display::DeliverInput(w, {win32::display::InputEvent::kCloseRequest});
       }},
      {"Esc", idle, escape},
      {"Alt+F4, no browser", no_browser, alt_f4},
      {"Esc, no browser", no_browser, escape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto record = std::make_shared<FakeViewRecord>();
    ScopedFakeViews views(record, c.page);
    {
      KxCouponDlg dlg(Offer(560, 360));
      ASSERT_NO_FATAL_FAILURE(Open(dlg));
      // The input goes in before ShowModal starts; the modal loop must still end from it.
      c.close(dlg.GetHWND());
      const win32::UINT result = dlg.ShowModal();
      EXPECT_NE(result, KxCouponDlg::kAccepted);
      // kTimedOut would mean the loop never ended on this input.
      EXPECT_NE(result, kxtest::kTimedOut);
      EXPECT_FALSE(win32::IsWindow(dlg.GetHWND()));
    }
    // Destroying the dialog tore the page down.
    std::vector<std::string> events = record->Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"ClearExternalMethods", "Close", "deleted"}));
  }
}

// Only an offer a person can see and reach is shown, in a dialog that fits the screen.
TEST(CouponDlgFit, AnOfferIsShownOnlyAtASizeAndAddressThatCanBeShown) {
  // A 1920x1040 work area, used for clamping.
  const win32::RECT work{0, 0, 1920, 1040};
  const std::u16string page = u"https://www.orvane.example/offer/index.html";
  struct Case {
    int width, height;
    std::u16string link;
    bool shown;
    int want_width, want_height;
  };
  // Besides the sizes, the cases cut an INT32_MAX width to 1920, accept an upper-case scheme, and
  // refuse a bare scheme, other schemes and local paths.
  const Case cases[] = {
      {560, 360, page, true, 560, 360},
      {0, 0, page, false, 0, 0},  // missing members read as 0
      {-560, 360, page, false, 0, 0},
      {560, -1, page, false, 0, 0},
      {KxCouponDlg::kMinWidth - 1, 360, page, false, 0, 0},
      {KxCouponDlg::kMinWidth, KxCouponDlg::kMinHeight, page, true, KxCouponDlg::kMinWidth,
       KxCouponDlg::kMinHeight},
      {100000, 100000, page, true, 1920, 1040},  // cut to the work area
      {2147483647, 360, page, true, 1920, 360},
      {560, 360, u"HTTP://www.orvane.example/offer/", true, 560, 360},
      {560, 360, u"", false, 0, 0},
      {560, 360, u"https://", false, 0, 0},
      {560, 360, u"file:///C:/Windows/win.ini", false, 0, 0},
      {560, 360, u"javascript:window.external.DoOpenLoginDlg()", false, 0, 0},
      {560, 360, u"about:blank", false, 0, 0},
      {560, 360, u"C:\\offer\\index.html", false, 0, 0},
  };
  for (const Case& c : cases) {
    KxCouponInfo info;
    info.show = true;
    info.windowsWidth = c.width;
    info.windowsHeight = c.height;
    info.linkUrl = c.link;
    // Prefilled with -7; the sizes are compared only when the offer is shown.
    int width = -7, height = -7;
    const bool shown = KxCouponDlg::FitOffer(info, work, &width, &height);
    EXPECT_EQ(shown, c.shown) << c.width << "x" << c.height << " " << Kx::ToUtf8(c.link);
    if (shown && c.shown) {
      EXPECT_EQ(width, c.want_width);
      EXPECT_EQ(height, c.want_height);
    }
  }
}

}  // namespace
}  // namespace Kx
