// The retention offer on a real X server: the offer's page in its dialog, over the uninstall
// window, served by the maker's services, and clicked with the X server's own input as a
// person would click it.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/product_changes.h"
#include "tests/support/run_tool.h"
#include "tests/support/served_machine.h"
#include "tests/support/test_machine.h"
#include "tests/support/windows.h"
#include "tests/support/xvfb.h"
#include "win32/machine/desktop.h"
#include "win32/machine/machine.h"
#include "win32/machine/process_table.h"

namespace {

using kxtest::Kxmachine;
using kxtest::PollFor;

constexpr char kDialogClass[] = "KxCouponDlg";
constexpr char kMainClass[] = "KxMainFrame";
constexpr char kPicture[] = "https://www.orvane.example/offer/coupon.png";
constexpr char16_t kProductFolder[] = u"C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\1.4.1.7061";
constexpr char16_t kProductProgram[] =
    u"C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\1.4.1.7061\\OrvaneRUZUrevivaer.exe";
// The render host's messages from the view, traced by the machine.
constexpr unsigned kNavigateComplete = 3225, kDocumentComplete = 3226, kCreated = 3229,
                   kNewWindow = 3228, kNavigateError = 3231, kCreateFailed = 3232;
// The uninstall window's message that starts the removal, as another program posts it.
constexpr unsigned kStartRemoval = 1126;
constexpr char kUninstallEntry[] =
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "OrvaneRUZUrevivaer";
// The sample page's buttons and colours, in the dialog's client coordinates.
constexpr int kAccept[] = {160, 322};
constexpr int kDecline[] = {400, 322};
constexpr uint32_t kAcceptColour = 0xe8412f;
constexpr uint32_t kPageColour = 0xfff5ee;
// The uninstall window's survey page.
constexpr int kUninstallButton[] = {520, 340};
constexpr int kCloseButton[] = {575, 16};

// A pixel of the screen as one of the page's colours, give or take its edges' smoothing.
bool Near(long pixel, uint32_t colour) { return kxtest::XInput::ColourNear(pixel, colour, 24); }

// A machine with the maker's services, the product installed and an offer to show, whose
// uninstall window runs on an X server of its own (or headless).
class OfferOnScreen {
 public:
  explicit OfferOnScreen(bool on_screen = true) : on_screen_(on_screen) {}
  ~OfferOnScreen() {
    if (!dir().empty()) kxtest::EndProcesses(dir());
    if (!first_.valid()) return;
    // The uninstaller's own account of a failure (its copy writes to the same stream).
    kxtest::ToolResult run = first_.get();
    if (::testing::Test::HasFailure())
      std::cerr << "uninstall.exe exited " << run.exit_code << "; its standard error:\n"
                << run.err << "\n";
  }

  ::testing::AssertionResult Start(std::vector<std::string> offer = {}) {
    if (!served_.ready()) return ::testing::AssertionFailure() << "kxserve did not start";
    if (on_screen_) {
      std::string why;
      xvfb_ = kxtest::ProcessXvfb(&why);
      if (!xvfb_) return ::testing::AssertionFailure() << why;
      input_.emplace(xvfb_->name());
    }
    kxtest::ToolResult r = Kxmachine({"install-product", dir()});
    if (r.exit_code != 0) return ::testing::AssertionFailure() << r.err;
    // The desktop's shell, whose user an accepted offer starts the product as.
    r = Kxmachine({"ps", "start", dir(), "explorer.exe"});
    if (r.exit_code != 0) return ::testing::AssertionFailure() << r.err;
    offer.insert(offer.begin(), {"offer", dir(), "--show"});
    r = Kxmachine(offer);
    if (r.exit_code != 0) return ::testing::AssertionFailure() << r.err;
    Json::Value traced(Json::arrayValue);
    for (unsigned id : {kNavigateComplete, kDocumentComplete, kCreated, kNewWindow, kNavigateError,
                        kCreateFailed, kStartRemoval})
      traced.append(id);
    served_.machine().SetFact("trace_window_messages", traced);

    std::vector<std::string> env;
    if (on_screen_) env.push_back("DISPLAY=" + xvfb_->name());
    const std::string machine = dir();
    first_ = std::async(std::launch::async, [machine, env] {
      return kxtest::RunProgram(
          "kxmachine", {"run", machine, "--wait-tree", "--", kxtest::kInstalledUninstaller}, env);
    });
    if (!kxtest::WaitForWindow(dir(), kMainClass, &main_))
      return ::testing::AssertionFailure()
             << "no uninstall window" << kxtest::DescribeMachine(dir(), &first_);
    if (!kxtest::WaitForWindow(dir(), kDialogClass, &dialog_))
      return ::testing::AssertionFailure()
             << "no offer dialog" << kxtest::DescribeMachine(dir(), &first_);
    return ::testing::AssertionSuccess();
  }

  const std::string& dir() { return served_.machine().root(); }
  kxtest::TestMachine& machine() { return served_.machine(); }
  const kxtest::WindowLine& dialog() const { return dialog_; }
  const kxtest::WindowLine& main() const { return main_; }
  kxtest::XInput& input() { return *input_; }

  // A click on the dialog's page, at client coordinates, with the X server's input.
  void ClickPage(const int (&point)[2]) {
    input_->Click(dialog_.left + point[0], dialog_.top + point[1]);
  }
  void ClickMain(const int (&point)[2]) {
    ASSERT_TRUE(kxtest::ClickAt(dir(), main_.handle, point[0], point[1]));
  }

  // The dialog as the screen shows it (the page included), saved for a person to look at.
  // KX_SCREENSHOT_DIR, when set, keeps them beyond the machine's life.
  std::string Screenshot(const std::string& name) {
    const char* keep = std::getenv("KX_SCREENSHOT_DIR");
    const std::string path = (keep && *keep ? std::string(keep) : dir()) + "/" + name + ".png";
    return input_->SaveScreen(dialog_.left, dialog_.top, dialog_.right - dialog_.left,
                              dialog_.bottom - dialog_.top, path)
               ? path
               : std::string();
  }

  // The uninstall window with the dialog over it, shadows included.
  std::string ScreenshotOverWindow(const std::string& name) {
    const char* keep = std::getenv("KX_SCREENSHOT_DIR");
    const std::string path = (keep && *keep ? std::string(keep) : dir()) + "/" + name + ".png";
    constexpr int kMargin = 16;
    return input_->SaveScreen(main_.left - kMargin, main_.top - kMargin,
                              main_.right - main_.left + 2 * kMargin,
                              main_.bottom - main_.top + 2 * kMargin, path)
               ? path
               : std::string();
  }

  // The colour the screen shows at a point of the dialog.
  long DialogPixel(const int (&point)[2]) {
    return input_->PixelAt(dialog_.left + point[0], dialog_.top + point[1]);
  }

  // The windows where they stand now. Both are made visible at the screen's origin and then
  // centred (their style holds WS_VISIBLE), so a line read as they appeared may be stale.
  void Relocate() {
    for (const kxtest::WindowLine& w : kxtest::ListWindows(dir())) {
      if (w.handle == dialog_.handle) dialog_ = w;
      if (w.handle == main_.handle) main_ = w;
    }
  }

  // Waits until the dialog shows the page: the accept button's colour where the page has it.
  ::testing::AssertionResult WaitForPage(const std::string& name) {
    long pixel = -1;
    if (PollFor([&] {
          Relocate();
          pixel = DialogPixel(kAccept);
          return Near(pixel, kAcceptColour);
        })) {
      Screenshot(name);
      return ::testing::AssertionSuccess();
    }
    Screenshot(name);
    return ::testing::AssertionFailure()
           << "the page was not drawn; pixel " << pixel << PageAccount()
           << kxtest::DescribeMachine(dir()) << kxtest::ThreadStacks("uninstall.exe");
  }

  // Where a page that does not show stands: how far the view got (the host's messages), what
  // the dialog's own frame holds, where the windows were read to be, and what the screen shows
  // there.
  std::string PageAccount() {
    std::ostringstream out;
    out << "\nthe host's messages:";
    for (unsigned id : {kCreated, kNavigateComplete, kDocumentComplete, kNavigateError})
      out << " " << id << "x" << Traced(id).size();
    const std::string frame = dir() + "/dialog-frame.png";
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (Kxmachine({"screenshot", dir(), dialog_.handle, frame}).exit_code == 0)
      pixels = kxtest::PngPixels(frame, &width, &height);
    out << "\nthe dialog's frame: " << width << "x" << height;
    if (width > kAccept[0] && height > kAccept[1])
      out << std::hex << ", at the button "
          << (pixels[kAccept[1] * width + kAccept[0]] & 0xFFFFFFFF) << std::dec;
    out << "\nthe dialog read at " << dialog_.left << "," << dialog_.top << " and the window at "
        << main_.left << "," << main_.top;
    out << "\non the screen: the dialog's corner " << std::hex << DialogPixel({1, 1})
        << ", the window beside it " << input_->PixelAt(main_.left + 5, main_.top + 200)
        << ", the dialog's shadow at its outer edge "
        << input_->PixelAt(dialog_.left - 7, dialog_.top + 100) << std::dec
        << "\non top at the button: "
        << input_->TopWindowAt(dialog_.left + kAccept[0], dialog_.top + kAccept[1]) << "\n";
    return out.str();
  }

  std::vector<Json::Value> Received(const std::string& path) { return served_.Received(path); }
  std::string ClickCounts() { return served_.ClickCounts(); }

  // The traced deliveries of a render-host message.
  std::vector<Json::Value> Traced(unsigned message) {
    std::vector<Json::Value> out;
    for (const Json::Value& e : win32::ReadDesktopLog(dir()))
      if (e["kind"].asString() == "window_message" && e["message"].asUInt() == message)
        out.push_back(e);
    return out;
  }

  size_t MessageBoxes() {
    size_t count = 0;
    for (const Json::Value& e : win32::ReadDesktopLog(dir()))
      if (e["kind"].asString() == "message_box") ++count;
    return count;
  }

  // Whether `kxmachine run --wait-tree` of the uninstaller has returned (waiting for it).
  bool RunEnded() { return first_.wait_for(kxtest::kWindowWait) == std::future_status::ready; }

  // The exit code of the uninstall window's process once it has ended.
  std::optional<unsigned> ExitCode() {
    std::optional<win32::proctable::Record> record;
    if (!PollFor([&] {
          record = win32::proctable::Get(main_.process);
          return record && !win32::proctable::IsLive(*record);
        }))
      return std::nullopt;
    return record->exit_code;
  }

 private:
  bool on_screen_;
  kxtest::ServedMachine served_;
  const kxtest::Xvfb* xvfb_ = nullptr;
  std::optional<kxtest::XInput> input_;
  kxtest::WindowLine main_, dialog_;
  std::future<kxtest::ToolResult> first_;
};

#define SKIP_WITHOUT_XVFB() \
  if (!kxtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed"

TEST(OfferOnScreen, AcceptedStartsTheProductAndEndsTheUninstaller) {
  SKIP_WITHOUT_XVFB();
  OfferOnScreen m;
  ASSERT_TRUE(m.Start());
  // The dialog's window is exactly the offer's size; its shadow lies outside it.
  EXPECT_EQ(m.dialog().right - m.dialog().left, 560);
  EXPECT_EQ(m.dialog().bottom - m.dialog().top, 360);
  ASSERT_TRUE(m.WaitForPage("offer-x11"));
  EXPECT_FALSE(m.ScreenshotOverWindow("offer-over-window").empty());
  EXPECT_TRUE(Near(m.DialogPixel({4, 4}), kPageColour));
  // The machine tool's picture of what the screen shows over the dialog holds the page.
  const std::string shot = m.dir() + "/tool-screen.png";
  ASSERT_EQ(Kxmachine({"screenshot", m.dir(), m.dialog().handle, shot, "--screen"}).exit_code, 0);
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = kxtest::PngPixels(shot, &width, &height);
  ASSERT_EQ(width, 560);
  ASSERT_EQ(height, 360);
  EXPECT_TRUE(Near(pixels[kAccept[1] * width + kAccept[0]] & 0xFFFFFF, kAcceptColour));

  // What the page got from DoInitWeb, posted back by the page itself.
  ASSERT_TRUE(PollFor([&] { return !m.Received("/offer/echo").empty(); }))
      << kxtest::DescribeMachine(m.dir());
  const Json::Value page = m.Received("/offer/echo")[0]["body"];
  EXPECT_EQ(page["width"].asInt(), 560);
  EXPECT_EQ(page["height"].asInt(), 360);
  EXPECT_EQ(page["imageUrl"].asString(), kPicture);
  EXPECT_EQ(page["scene"].asString(), "2");
  EXPECT_EQ(page["requestType"].asString(), "0");
  EXPECT_EQ(page["productId"].asString(), "OrvaneRUZUrevivaer");
  for (const char* member : {"uuid", "token", "version", "channel", "os", "browser"})
    EXPECT_TRUE(page.isMember(member)) << member;

  // The page's accept button calls window.external.doopenlogindlg() (in lower case).
  m.ClickPage(kAccept);
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kDialogClass)) << kxtest::DescribeMachine(m.dir());
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kMainClass)) << kxtest::DescribeMachine(m.dir());
  EXPECT_EQ(m.ExitCode().value_or(99), 1u);
  ASSERT_TRUE(PollFor([&] { return !m.ClickCounts().empty(); }));
  EXPECT_EQ(m.ClickCounts(), "TC_05=1;");

  // The product runs as the desktop's user, not elevated, told where it came from.
  std::optional<win32::proctable::Record> product;
  for (const win32::proctable::Record& r : win32::proctable::Live())
    if (r.image_name == u"OrvaneRUZUrevivaer.exe") product = r;
  ASSERT_TRUE(product) << kxtest::DescribeMachine(m.dir());
  EXPECT_EQ(product->user, win32::kDefaultUser);
  EXPECT_FALSE(product->elevated);
  EXPECT_NE(product->command_line.find(u"--from=4"), std::u16string::npos);
  // The uninstaller's run has ended while the product, outside its job, runs on.
  EXPECT_TRUE(m.RunEnded());
  EXPECT_TRUE(win32::proctable::IsLive(*win32::proctable::Get(product->id)));
  // Nothing was removed.
  EXPECT_TRUE(std::filesystem::exists(m.machine().Host(kProductProgram)));
  EXPECT_EQ(m.MessageBoxes(), 0u);
}

TEST(OfferOnScreen, DeclinedLeavesTheSurveyWhichThenRemoves) {
  SKIP_WITHOUT_XVFB();
  OfferOnScreen m;
  ASSERT_TRUE(m.Start());
  ASSERT_TRUE(m.WaitForPage("declined-before"));
  m.ClickPage(kDecline);
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kDialogClass)) << kxtest::DescribeMachine(m.dir());
  // The survey page works: the removal runs to its end and the window closes.
  ASSERT_NO_FATAL_FAILURE(m.ClickMain(kUninstallButton));
  ASSERT_TRUE(PollFor([&] { return !std::filesystem::exists(m.machine().Host(kProductProgram)); }))
      << kxtest::DescribeMachine(m.dir());
  ASSERT_TRUE(PollFor([&] {
    for (const std::string& line : kxtest::Lines(Kxmachine({"pending", m.dir()}).out))
      if (line.find("uninstall.exe") != std::string::npos) return true;
    return false;
  })) << kxtest::DescribeMachine(m.dir());
  ASSERT_NO_FATAL_FAILURE(m.ClickMain(kCloseButton));
  EXPECT_EQ(m.ExitCode().value_or(99), 1u);
  // Counts are sent as the program ends.
  ASSERT_TRUE(PollFor([&] { return !m.ClickCounts().empty(); }));
  EXPECT_NE(m.ClickCounts().find("TC_06=1;"), std::string::npos) << m.ClickCounts();
  EXPECT_EQ(m.ClickCounts().find("TC_05"), std::string::npos) << m.ClickCounts();
}

// Another program asks for the removal while the offer is on screen; the user then accepts
// the offer: the product starts again whole, nothing of it half removed.
TEST(OfferOnScreen, RemovalAskedBehindTheOfferIsNotDoneWhenTheOfferIsAccepted) {
  SKIP_WITHOUT_XVFB();
  OfferOnScreen m;
  ASSERT_TRUE(m.Start());
  ASSERT_TRUE(m.WaitForPage("asked-behind-offer"));
  ASSERT_TRUE(kxtest::PostTo(m.dir(), m.main().handle, kStartRemoval));
  ASSERT_TRUE(PollFor([&] { return !m.Traced(kStartRemoval).empty(); }))
      << kxtest::DescribeMachine(m.dir());
  m.ClickPage(kAccept);
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kMainClass)) << kxtest::DescribeMachine(m.dir());
  EXPECT_EQ(m.ExitCode().value_or(99), 1u);
  ASSERT_TRUE(PollFor([&] { return !m.ClickCounts().empty(); }));
  EXPECT_EQ(m.ClickCounts(), "TC_05=1;");
  // Entry, program and folder are all there, and the product runs again.
  EXPECT_EQ(Kxmachine({"reg", "query", m.dir(), kUninstallEntry}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(m.machine().Host(kProductProgram)));
  bool product_runs = false;
  for (const win32::proctable::Record& r : win32::proctable::Live())
    product_runs = product_runs || r.image_name == u"OrvaneRUZUrevivaer.exe";
  EXPECT_TRUE(product_runs) << kxtest::DescribeMachine(m.dir());
}

// A page that tries everything a page may not do here.
constexpr char kRudePage[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>rude</title>
<style>html,body{margin:0;width:560px;height:360px;background:#fff5ee}
#accept{position:absolute;left:60px;top:300px;width:200px;height:44px;border:0;background:#e8412f}</style>
</head><body>
<button id="accept" type="button" onclick="window.external.DoClose()"></button>
<a id="away" href="https://www.orvane.example/offer/index.html" target="_blank">away</a>
<script>
  alert("an alert");
  confirm("a question");
  window.open("https://www.orvane.example/offer/popup.html");
  setTimeout(function () { window.print(); }, 0);
  setTimeout(function () { undefinedFunctionCalled(); }, 0);
</script>
</body></html>)html";

TEST(OfferOnScreen, ThePageShowsNoBoxMenuOrWindowOfItsOwn) {
  SKIP_WITHOUT_XVFB();
  OfferOnScreen m;
  ASSERT_TRUE(kxtest::WriteHostFile(m.dir() + "/maker/www/offer/rude.html", kRudePage));
  ASSERT_TRUE(m.Start({"--link", "https://www.orvane.example/offer/rude.html"}));
  ASSERT_TRUE(m.WaitForPage("rude"));
  // window.open reached the host as a new-window request, and no window opened.
  ASSERT_TRUE(PollFor([&] { return !m.Traced(kNewWindow).empty(); }))
      << kxtest::DescribeMachine(m.dir());
  // A right click, and the browser's shortcuts.
  m.input().Click(m.dialog().left + 300, m.dialog().top + 150, 3);
  m.ClickPage({300, 150});
  for (const char* key : {"ctrl+p", "ctrl+n", "ctrl+o", "ctrl+l", "ctrl+f"})
    EXPECT_TRUE(m.input().Key(key)) << key;
  // The page still answers (DoClose ends the dialog), and nothing else came up meanwhile.
  m.ClickPage(kAccept);
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kDialogClass)) << kxtest::DescribeMachine(m.dir());
  EXPECT_FALSE(m.input().PointerGrabbed());  // no menu holds the pointer
  EXPECT_EQ(m.MessageBoxes(), 0u);
  std::vector<std::string> classes;
  for (const kxtest::WindowLine& w : kxtest::ListWindows(m.dir()))
    if (w.visible && w.class_name != "KxUiShadow") classes.push_back(w.class_name);
  EXPECT_EQ(classes, std::vector<std::string>{kMainClass}) << kxtest::DescribeMachine(m.dir());
  ASSERT_NO_FATAL_FAILURE(m.ClickMain(kCloseButton));
  EXPECT_EQ(m.ExitCode().value_or(99), 1u);
  ASSERT_TRUE(PollFor([&] { return !m.ClickCounts().empty(); }));
  EXPECT_EQ(m.ClickCounts(), "TC_06=1;");
}

TEST(OfferOnScreen, AnUnreachablePageShowsNothingAndClosesAsDeclined) {
  SKIP_WITHOUT_XVFB();
  OfferOnScreen m;
  // No route leads to this host: the connection is refused before any page.
  ASSERT_TRUE(m.Start({"--link", "https://nowhere.orvane.example/offer/index.html"}));
  ASSERT_TRUE(PollFor([&] { return !m.Traced(kNavigateError).empty(); }))
      << kxtest::DescribeMachine(m.dir());
  ASSERT_FALSE(m.Screenshot("unreachable").empty());
  EXPECT_FALSE(Near(m.DialogPixel(kAccept), kAcceptColour));
  m.input().Key("Escape");
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kDialogClass)) << kxtest::DescribeMachine(m.dir());
  ASSERT_NO_FATAL_FAILURE(m.ClickMain(kCloseButton));
  EXPECT_EQ(m.ExitCode().value_or(99), 1u);
  ASSERT_TRUE(PollFor([&] { return !m.ClickCounts().empty(); }));
  EXPECT_EQ(m.ClickCounts(), "TC_06=1;");
}

TEST(OfferOnScreen, AcceptedWithoutTheProductProgramLeavesTheWindowOpen) {
  SKIP_WITHOUT_XVFB();
  OfferOnScreen m;
  ASSERT_TRUE(m.Start());
  std::filesystem::remove(m.machine().Host(kProductProgram));
  ASSERT_TRUE(m.WaitForPage("accepted-missing"));
  m.ClickPage(kAccept);
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kDialogClass)) << kxtest::DescribeMachine(m.dir());
  // The window stays on its page; nothing was removed; it still closes as it should.
  kxtest::WindowLine main;
  ASSERT_TRUE(kxtest::WaitForWindow(m.dir(), kMainClass, &main))
      << kxtest::DescribeMachine(m.dir());
  EXPECT_TRUE(std::filesystem::exists(m.machine().Host(kProductFolder)));
  ASSERT_NO_FATAL_FAILURE(m.ClickMain(kCloseButton));
  EXPECT_EQ(m.ExitCode().value_or(99), 1u);
  ASSERT_TRUE(PollFor([&] { return !m.ClickCounts().empty(); }));
  EXPECT_EQ(m.ClickCounts(), "TC_05=1;");
}

// A page that never ends the dialog and takes no key of its own.
constexpr char kMutePage[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>mute</title>
<style>html,body{margin:0;width:560px;height:360px;background:#fff5ee}
#accept{position:absolute;left:60px;top:300px;width:200px;height:44px;border:0;background:#e8412f}
</style></head><body><button id="accept" type="button"></button></body></html>)html";

// The keyboard ends such a page's dialog, as declined, without a click into it first.
TEST(OfferOnScreen, EscAndAltF4CloseAPageThatNeverEndsItsDialog) {
  SKIP_WITHOUT_XVFB();
  struct Case {
    const char* name;
    const char* key;
    bool through_tool;  // the machine tool's key verb, as a person's tools press it
    bool click_first;   // the page has the keyboard for certain
  };
  const Case cases[] = {
      {"escape", "Escape", false, false},        {"alt-f4", "alt+F4", false, false},
      {"tool-escape", "Escape", true, false},    {"tool-alt-f4", "Alt+F4", true, false},
      {"escape-in-page", "Escape", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferOnScreen m;
    ASSERT_TRUE(kxtest::WriteHostFile(m.dir() + "/maker/www/offer/mute.html", kMutePage));
    ASSERT_TRUE(m.Start({"--link", "https://www.orvane.example/offer/mute.html"}));
    ASSERT_TRUE(m.WaitForPage(std::string("keys-") + c.name));
    if (c.click_first) m.ClickPage({300, 150});
    if (c.through_tool)
      ASSERT_TRUE(kxtest::PressKey(m.dir(), m.dialog().handle, c.key));
    else
      ASSERT_TRUE(m.input().Key(c.key));
    ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kDialogClass)) << kxtest::DescribeMachine(m.dir());
    // The survey page stays, and the window still closes as it should.
    kxtest::WindowLine main;
    ASSERT_TRUE(kxtest::WaitForWindow(m.dir(), kMainClass, &main))
        << kxtest::DescribeMachine(m.dir());
    EXPECT_TRUE(std::filesystem::exists(m.machine().Host(kProductProgram)));
    ASSERT_NO_FATAL_FAILURE(m.ClickMain(kCloseButton));
    EXPECT_EQ(m.ExitCode().value_or(99), 1u);
    ASSERT_TRUE(PollFor([&] { return !m.ClickCounts().empty(); }));
    EXPECT_EQ(m.ClickCounts(), "TC_06=1;");
  }
}

TEST(OfferHeadless, WithoutAScreenTheDialogIsEmptyAndClosesAsDeclined) {
  OfferOnScreen m(/*on_screen=*/false);
  ASSERT_TRUE(m.Start());
  ASSERT_TRUE(PollFor([&] { return !m.Traced(kCreateFailed).empty(); }))
      << kxtest::DescribeMachine(m.dir());
  EXPECT_EQ(m.Traced(kCreateFailed)[0]["wparam"].asUInt64() & 0xFFFFFFFF, 0x80080005u);
  ASSERT_TRUE(kxtest::PressKey(m.dir(), m.dialog().handle, "Escape"));
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kDialogClass)) << kxtest::DescribeMachine(m.dir());
  ASSERT_NO_FATAL_FAILURE(m.ClickMain(kCloseButton));
  EXPECT_EQ(m.ExitCode().value_or(99), 1u);
  ASSERT_TRUE(PollFor([&] { return !m.ClickCounts().empty(); }));
  EXPECT_EQ(m.ClickCounts(), "TC_06=1;");
}

}  // namespace
