// The uninstall window, headless, on a fresh machine: pages, progress, close rules, the
// caption, the keyboard, the guards around the removal and the offer's outcome.
#include "app/main_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/install_record.h"
#include "base/process.h"
#include "offer/coupon_info.h"
#include "offer/user_manager.h"
#include "stat/statistics.h"
#include "tests/support/fake_render_view.h"
#include "tests/support/test_machine.h"
#include "ui/control.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process_spawn.h"
#include "win32/machine/desktop.h"
#include "win32/machine/process_table.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace {

using Kx::KxMainFrame;

// A window whose page state a test may set, as the removal would.
class TestFrame : public KxMainFrame {
 public:
  using KxMainFrame::SetPageState;
  bool destroyed = false;
  void OnFinalMessage(win32::HWND) override { destroyed = true; }
};

// Dispatches this thread's messages until `done` holds or 10 s pass; false on time-out.
bool PumpUntil(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  win32::MSG msg;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    while (win32::PeekMessageW(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
      if (msg.message == win32::WM_QUIT) return done();
      win32::TranslateMessage(&msg);
      win32::DispatchMessageW(&msg);
    }
    win32::MsgWaitForMultipleObjects(0, nullptr, win32::FALSE, 20, win32::QS_ALLINPUT);
  }
  return true;
}

// Dispatches what is queued now, and returns the exit code of a WM_QUIT met, or -1.
int PumpPending() {
  win32::MSG msg;
  int quit = -1;
  while (win32::PeekMessageW(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
    if (msg.message == win32::WM_QUIT) {
      quit = static_cast<int>(msg.wParam);
      continue;
    }
    win32::TranslateMessage(&msg);
    win32::DispatchMessageW(&msg);
  }
  return quit;
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    ui::WindowImplBase::SetResourceInstance(win32::GetModuleHandleW(nullptr));
  }
  void Open() {
    ASSERT_NE(frame_.Create(nullptr, u"KxMainFrame", 0x10CE0000, 0x100), nullptr);
    frame_.CenterWindow();
    frame_.ShowWindow(true, true);
    PumpPending();
  }
  void TearDown() override {
    if (frame_.GetHWND()) win32::DestroyWindow(frame_.GetHWND());
    PumpPending();
    // The window's offer request runs in the machine that ends with the test.
    EXPECT_TRUE(Kx::KxUserManager::Instance().WaitForFetch(10 * 1000));
  }

  bool Shown(const char16_t* name) {
    ui::Control* c = frame_.FindControl(name);
    return c && c->IsVisible();
  }
  std::string Pages() {
    std::string out;
    for (const char16_t* page :
         {u"mainInstall", u"install_process", u"install_finish", u"install_check"})
      out += Shown(page) ? '1' : '0';
    return out;
  }
  void Click(const char16_t* name) {
    ui::Control* c = frame_.FindControl(name);
    ASSERT_NE(c, nullptr);
    const ui::Rect& r = c->GetPos();
    int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    win32::display::DeliverInput(frame_.GetHWND(), {win32::display::InputEvent::kMouseMove, x, y});
    win32::display::DeliverInput(frame_.GetHWND(), {win32::display::InputEvent::kButtonDown, x, y});
    win32::display::DeliverInput(frame_.GetHWND(), {win32::display::InputEvent::kButtonUp, x, y});
  }
  void Key(unsigned vk, unsigned modifiers = 0) {
    win32::display::InputEvent down{win32::display::InputEvent::kKeyDown};
    down.vk = vk;
    down.modifiers = modifiers;
    win32::display::DeliverInput(frame_.GetHWND(), down);
    win32::display::InputEvent up = down;
    up.kind = win32::display::InputEvent::kKeyUp;
    win32::display::DeliverInput(frame_.GetHWND(), up);
  }

  kxtest::TestMachine machine_;
  TestFrame frame_;
};

TEST(MainFrameProgress, BarWidthOnTheTrack) {
  struct Case {
    int position, want;
  };
  const Case cases[] = {{1, 5}, {20, 114}, {60, 342}, {100, 570}, {0, 5}, {-5, 5}, {150, 570}};
  for (const Case& c : cases)
    EXPECT_EQ(KxMainFrame::ProgressWidth(570, c.position), c.want) << c.position;
}

TEST_F(MainFrameTest, OpensOnTheSurveyPageAt600By400) {
  Open();
  EXPECT_EQ(Pages(), "1000");
  EXPECT_EQ(frame_.page_state(), KxMainFrame::kSurvey);
  win32::RECT r;
  ASSERT_TRUE(win32::GetWindowRect(frame_.GetHWND(), &r));
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(r.bottom - r.top, 400);
  EXPECT_FALSE(Shown(u"maskLayout"));
  ui::Control* keep = frame_.FindControl(u"try_checkbox4");
  ASSERT_NE(keep, nullptr);
  EXPECT_TRUE(keep->IsSelected());
}

TEST_F(MainFrameTest, ProgressReportsMoveTheBarAndTheLastOneShowsTheFinishPage) {
  Open();
  frame_.SetPageState(KxMainFrame::kRemoving);
  ui::Control* bar = frame_.FindControl(u"progress_fg");
  ui::Control* close = frame_.FindControl(u"btn_close");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(close, nullptr);
  struct Step {
    int position, width;
  };
  for (const Step& s : {Step{1, 5}, Step{20, 114}, Step{60, 342}}) {
    frame_.OnProgress(Kx::KxProgressStatus::kInProgress, s.position, 100);
    PumpPending();
    EXPECT_EQ(bar->GetFixedWidth(), s.width) << s.position;
    EXPECT_FALSE(close->IsEnabled());
    EXPECT_EQ(frame_.page_state(), KxMainFrame::kRemoving);
  }
  frame_.OnProgress(Kx::KxProgressStatus::kInProgress, 150, 100);
  PumpPending();
  EXPECT_EQ(bar->GetFixedWidth(), 570);
  EXPECT_EQ(frame_.page_state(), KxMainFrame::kFinished);
  EXPECT_EQ(Pages(), "0010");
  frame_.OnProgress(Kx::KxProgressStatus::kFinished, 100, 100);
  PumpPending();
  EXPECT_TRUE(close->IsEnabled());
}

TEST_F(MainFrameTest, CloseIsIgnoredDuringTheRemovalAndAcceptedAfterIt) {
  Open();
  frame_.SetPageState(KxMainFrame::kRemoving);
  win32::PostMessageW(frame_.GetHWND(), win32::WM_CLOSE, 0, 0);
  Key(win32::VK_F4, win32::display::kAltModifier);
  Key(win32::VK_ESCAPE);
  EXPECT_EQ(PumpPending(), -1);
  EXPECT_TRUE(win32::IsWindow(frame_.GetHWND()));

  frame_.SetPageState(KxMainFrame::kFinished);
  win32::PostMessageW(frame_.GetHWND(), win32::WM_CLOSE, 0, 0);
  EXPECT_EQ(PumpPending(), 1);
  EXPECT_TRUE(frame_.destroyed);
}

TEST_F(MainFrameTest, CaptionDoubleClickDoesNotMaximise) {
  Open();
  win32::RECT before, after;
  win32::GetWindowRect(frame_.GetHWND(), &before);
  EXPECT_EQ(win32::SendMessageW(frame_.GetHWND(), win32::WM_NCLBUTTONDBLCLK, win32::HTCAPTION, 0),
            0);
  win32::display::DeliverInput(frame_.GetHWND(),
                               {win32::display::InputEvent::kDoubleClick, 300, 100});
  PumpPending();
  win32::GetWindowRect(frame_.GetHWND(), &after);
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.right - before.left, after.right - after.left);
  EXPECT_EQ(before.bottom - before.top, after.bottom - after.top);
}

TEST_F(MainFrameTest, LeavingButtonsEndTheLoopWithoutRemoving) {
  for (const char16_t* button : {u"btn_close", u"btn_see"}) {
    TestFrame frame;
    ASSERT_NE(frame.Create(nullptr, u"KxMainFrame", 0x10CE0000, 0x100), nullptr);
    frame.ShowWindow(true, true);
    PumpPending();
    ui::Control* c = frame.FindControl(button);
    ASSERT_NE(c, nullptr);
    const ui::Rect& r = c->GetPos();
    int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    win32::display::DeliverInput(frame.GetHWND(), {win32::display::InputEvent::kMouseMove, x, y});
    win32::display::DeliverInput(frame.GetHWND(), {win32::display::InputEvent::kButtonDown, x, y});
    win32::display::DeliverInput(frame.GetHWND(), {win32::display::InputEvent::kButtonUp, x, y});
    EXPECT_TRUE(PumpUntil([&] { return frame.destroyed; })) << std::string(button, button + 7);
    PumpPending();
    EXPECT_EQ(frame.page_state(), KxMainFrame::kSurvey);
  }
}

TEST_F(MainFrameTest, EscapeIsTheCloseButtonOutsideTheRemoval) {
  Open();
  Key(win32::VK_ESCAPE);
  EXPECT_TRUE(PumpUntil([&] { return frame_.destroyed; }));
}

TEST_F(MainFrameTest, TheUninstallButtonRunsTheRemovalToTheFinishPage) {
  Open();
  Click(u"btn_uninstall");
  PumpUntil([&] { return frame_.page_state() != KxMainFrame::kSurvey; });
  EXPECT_EQ(frame_.page_state() == KxMainFrame::kRemoving ||
                frame_.page_state() == KxMainFrame::kFinished,
            true);
  ui::Control* close = frame_.FindControl(u"btn_close");
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(PumpUntil(
      [&] { return frame_.page_state() == KxMainFrame::kFinished && close->IsEnabled(); }));
  EXPECT_EQ(Pages(), "0010");
  // The last in-progress report was 60 %; the finished report only turns the page.
  EXPECT_EQ(frame_.FindControl(u"progress_fg")->GetFixedWidth(), 342);
  // A second start after the finish is ignored.
  win32::PostMessageW(frame_.GetHWND(), Kx::WM_KX_START_UNINSTALL, 0, 0);
  PumpPending();
  EXPECT_EQ(frame_.page_state(), KxMainFrame::kFinished);
}

TEST_F(MainFrameTest, StartMessageStartsTheRemovalLikeTheButton) {
  Open();
  win32::PostMessageW(frame_.GetHWND(), Kx::WM_KX_START_UNINSTALL, 0, 0);
  PumpPending();
  EXPECT_NE(frame_.page_state(), KxMainFrame::kSurvey);
  EXPECT_FALSE(frame_.FindControl(u"btn_close")->IsEnabled() &&
               frame_.page_state() == KxMainFrame::kRemoving);
  ASSERT_TRUE(PumpUntil([&] { return frame_.page_state() == KxMainFrame::kFinished; }));
}

TEST_F(MainFrameTest, AnOfferDuringTheRemovalIsDroppedAndFreed) {
  Open();
  frame_.SetPageState(KxMainFrame::kRemoving);
  Kx::KxCouponInfo info;
  info.show = true;
  frame_.OnCouponInfo(info);  // posts a heap copy; the handler must free it (leak check)
  info.show = false;
  frame_.OnCouponInfo(info);  // nothing posted
  EXPECT_EQ(PumpPending(), -1);
  EXPECT_EQ(frame_.page_state(), KxMainFrame::kRemoving);
  EXPECT_EQ(Pages(), "1000");
}

// Message 1125 of another program carries a number that is no offer of the window's: it is
// not taken for one (today's pointer would be followed wherever it points).
TEST_F(MainFrameTest, AnOfferMessageFromElsewhereIsIgnored) {
  Open();
  for (win32::WPARAM wparam : {win32::WPARAM{0}, win32::WPARAM{0x10}, ~win32::WPARAM{0}})
    ASSERT_TRUE(win32::PostMessageW(frame_.GetHWND(), Kx::WM_KX_SHOW_OFFER, wparam, 0));
  EXPECT_EQ(PumpPending(), -1);
  EXPECT_EQ(win32::FindWindowW(u"KxCouponDlg", nullptr), nullptr);
  EXPECT_EQ(frame_.page_state(), KxMainFrame::kSurvey);
  EXPECT_TRUE(win32::IsWindowEnabled(frame_.GetHWND()));
}

TEST_F(MainFrameTest, TabMovesTheFocusAndSpaceSelectsAnOption) {
  Open();
  ui::Control* first = nullptr;
  for (int i = 0; i < 12 && !first; ++i) {
    Key(win32::VK_TAB);
    PumpPending();
    ui::Control* focused = frame_.GetFocusedControl();
    if (focused && focused->GetName() == u"try_checkbox") first = focused;
  }
  ASSERT_NE(first, nullptr) << "Tab never reached the first survey option";
  Key(win32::VK_SPACE);
  PumpPending();
  EXPECT_TRUE(first->IsSelected());
  Key(win32::VK_DOWN);
  PumpPending();
  EXPECT_FALSE(first->IsSelected());
  EXPECT_TRUE(frame_.FindControl(u"try_checkbox2")->IsSelected());
}

// The offer shown in its dialog, whose page (a fake view) answers with one of its methods.
class MainFrameOfferTest : public MainFrameTest {
 protected:
  static constexpr char16_t kInstallPath[] = u"C:\\Program Files (x86)\\OrvaneRUZUrevivaer";
  static constexpr char16_t kProductPath[] =
      u"C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\OrvaneRUZUrevivaer.exe";

  void SetUp() override {
    MainFrameTest::SetUp();
    Kx::KxStatistics::Instance().Uninit();  // counts of earlier tests
    Json::Value users(Json::arrayValue);
    for (const char* name : {"alice", "bob"}) {
      Json::Value user;
      user["name"] = name;
      users.append(user);
    }
    ASSERT_TRUE(machine_.SetFact("users", users));
    ASSERT_TRUE(Kx::WriteInstallValue(u"OrvaneRUZUrevivaer", u"installpath", kInstallPath));
    // The desktop's shell, whose user the product starts as.
    ASSERT_TRUE(Place(u"C:\\Windows\\explorer.exe"));
    win32::SpawnRequest shell;
    shell.image = u"C:\\Windows\\explorer.exe";
    shell.command_line = shell.image;
    shell.user = "bob";
    win32::PROCESS_INFORMATION info{};
    ASSERT_TRUE(win32::Spawn(shell, &info));
    win32::CloseHandle(info.hProcess);
    win32::CloseHandle(info.hThread);
  }
  void TearDown() override {
    MainFrameTest::TearDown();
    Kx::TerminateProcessByName(u"OrvaneRUZUrevivaer.exe");
    Kx::TerminateProcessByName(u"explorer.exe");
  }

  bool Place(const std::u16string& windows_path) {
    namespace fs = std::filesystem;
    const std::string host = machine_.Host(windows_path);
    std::error_code ec;
    fs::create_directories(fs::path(host).parent_path(), ec);
    return fs::copy_file(kxtest::BinDir() + "/kxgeneric.exe", host,
                         fs::copy_options::overwrite_existing, ec);
  }

  // Hands the window an offer as the fetch thread does; the page answers `answer` (a name
  // as script writes it). Returns once the window has acted on the dialog's result.
  // With `ask_removal`, message 1126 reaches the window while the dialog is up, before the
  // page answers.
  void ShowOffer(const char16_t* answer, bool ask_removal = false) {
    auto record = std::make_shared<kxtest::FakeViewRecord>();
    const win32::HWND window = frame_.GetHWND();
    kxtest::ScopedFakeViews views(record,
                                  [answer, ask_removal, window](kxtest::FakeRenderView& page) {
                                    if (ask_removal)
                                      win32::PostMessageW(window, Kx::WM_KX_START_UNINSTALL, 0, 0);
                                    page.Call(answer);
                                  });
    Kx::KxCouponInfo info;
    info.show = true;
    info.windowsWidth = 560;
    info.windowsHeight = 360;
    info.linkUrl = u"https://www.orvane.example/offer/index.html";
    frame_.OnCouponInfo(info);
    ASSERT_TRUE(PumpUntil([&] { return !Counters().empty(); }));
    PumpPending();
    ASSERT_EQ(record->results.size(), 1u) << "the page's answer was not called";
  }

  static std::u16string Counters() {
    std::u16string block = Kx::KxStatistics::Instance().CounterBlock();
    return block == u"\"b002\":{}" ? u"" : block;
  }

  // The stand-in programs that logged their start: their command lines.
  std::vector<std::string> ProgramsStarted() {
    std::vector<std::string> out;
    for (const Json::Value& e : win32::ReadDesktopLog(machine_.root()))
      if (e["kind"].asString() == "program") out.push_back(e["command_line"].asString());
    return out;
  }
};

TEST_F(MainFrameOfferTest, AcceptedTheProductStartsAsTheDesktopUserAndTheWindowEnds) {
  ASSERT_TRUE(Place(kProductPath));
  Open();
  ASSERT_NO_FATAL_FAILURE(ShowOffer(u"doopenlogindlg"));
  EXPECT_EQ(Counters(), u"\"b002\":{\"TC_05\":1}");
  EXPECT_TRUE(PumpUntil([&] { return frame_.destroyed; }));
  // The product, told where it came from (beside the shell and whatever else the window ran).
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<std::string> started = ProgramsStarted();
    return std::find(started.begin(), started.end(), "--from=4") != started.end();
  }));
  const win32::DWORD product = Kx::FindProcessIdByName(u"OrvaneRUZUrevivaer.exe");
  std::optional<win32::proctable::Record> record = win32::proctable::Get(product);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user, "bob");
  EXPECT_FALSE(record->elevated);
}

TEST_F(MainFrameOfferTest, AcceptedWithTheProductGoneTheWindowStays) {
  Open();
  ASSERT_NO_FATAL_FAILURE(ShowOffer(u"DoOpenLoginDlg"));
  EXPECT_EQ(Counters(), u"\"b002\":{\"TC_05\":1}");
  EXPECT_FALSE(frame_.destroyed);
  EXPECT_TRUE(win32::IsWindowEnabled(frame_.GetHWND()));
  EXPECT_EQ(Pages(), "1000");
  EXPECT_FALSE(Kx::IsProcessRunning(u"OrvaneRUZUrevivaer.exe"));
}

TEST_F(MainFrameOfferTest, DeclinedTheSurveyPageStaysUsable) {
  ASSERT_TRUE(Place(kProductPath));
  Open();
  ASSERT_NO_FATAL_FAILURE(ShowOffer(u"doclose"));
  EXPECT_EQ(Counters(), u"\"b002\":{\"TC_06\":1}");
  EXPECT_FALSE(frame_.destroyed);
  EXPECT_TRUE(win32::IsWindowEnabled(frame_.GetHWND()));
  EXPECT_EQ(Pages(), "1000");
  EXPECT_EQ(frame_.page_state(), KxMainFrame::kSurvey);
  EXPECT_FALSE(Kx::IsProcessRunning(u"OrvaneRUZUrevivaer.exe"));
  // The survey still answers its buttons.
  Click(u"btn_uninstall");
  EXPECT_TRUE(PumpUntil([&] { return frame_.page_state() != KxMainFrame::kSurvey; }));
  ASSERT_TRUE(PumpUntil([&] { return frame_.page_state() == KxMainFrame::kFinished; }));
}

// Message 1126 while the offer is up does not start the removal behind the dialog: accepted,
// the product starts and nothing was removed; declined, the removal runs once the dialog ends.
TEST_F(MainFrameOfferTest, RemovalAskedWhileTheOfferIsUpWaitsForItsEnd) {
  ASSERT_TRUE(Place(kProductPath));
  Open();
  ASSERT_NO_FATAL_FAILURE(ShowOffer(u"DoOpenLoginDlg", /*ask_removal=*/true));
  EXPECT_EQ(Counters(), u"\"b002\":{\"TC_05\":1}");
  EXPECT_TRUE(PumpUntil([&] { return frame_.destroyed; }));
  EXPECT_EQ(frame_.page_state(), KxMainFrame::kSurvey);
  EXPECT_EQ(Pages(), "1000");
}

TEST_F(MainFrameOfferTest, RemovalAskedWhileTheOfferIsUpRunsWhenItIsDeclined) {
  ASSERT_TRUE(Place(kProductPath));
  Open();
  ASSERT_NO_FATAL_FAILURE(ShowOffer(u"DoClose", /*ask_removal=*/true));
  ASSERT_TRUE(PumpUntil([&] { return frame_.page_state() == KxMainFrame::kFinished; }));
  EXPECT_FALSE(frame_.destroyed);
  // The decline, then the survey's answer that the removal counts.
  EXPECT_EQ(Counters(), u"\"b002\":{\"TC_06\":1,\"ZHQ_374\":1}");
}

// An offer the window cannot show opens no dialog and counts nothing; the survey stays usable.
TEST_F(MainFrameOfferTest, AnOfferThatCannotBeShownOpensNoDialog) {
  Open();
  Kx::KxCouponInfo info;
  info.show = true;
  info.linkUrl = u"https://www.orvane.example/offer/index.html";  // and no size
  frame_.OnCouponInfo(info);
  EXPECT_EQ(PumpPending(), -1);
  EXPECT_EQ(win32::FindWindowW(u"KxCouponDlg", nullptr), nullptr);
  EXPECT_EQ(Counters(), u"");
  EXPECT_TRUE(win32::IsWindowEnabled(frame_.GetHWND()));
  EXPECT_EQ(Pages(), "1000");
}

}  // namespace
