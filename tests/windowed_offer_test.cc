// The retention offer as the uninstall window asks for it, told from outside: a machine
// with an offer, the window opened with the machine tool, what the maker's marketing service
// received, the badge the window's process saved, the offer message the window's procedure
// received (traced by the machine into its desktop log), and the offer's dialog, closed from
// the keyboard (without a display it holds no browser, so its page cannot end it).
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/install_record.h"
#include "base/registry.h"
#include "base/sealed.h"
#include "base/strings.h"
#include "tests/support/product_changes.h"
#include "tests/support/run_tool.h"
#include "tests/support/served_machine.h"
#include "tests/support/test_machine.h"
#include "tests/support/windows.h"
#include "win32/advapi32/registry.h"
#include "win32/machine/desktop.h"
#include "win32/machine/process_table.h"

namespace {

using kxtest::Kxmachine;
using kxtest::Lines;
using kxtest::PollFor;

constexpr char kWindowClass[] = "KxMainFrame";
constexpr char kDialogClass[] = "KxCouponDlg";
constexpr char kMarketingPath[] = "/marketing/activity/get";
constexpr unsigned kShowOffer = 1125;
constexpr unsigned kStartRemoval = 1126;
constexpr unsigned kProgress = 1124, kClose = 0x0010;
constexpr char kUninstallEntry[] =
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "OrvaneRUZUrevivaer";
constexpr char16_t kProductFolder[] = u"C:\\Program Files (x86)\\OrvaneRUZUrevivaer";
constexpr char16_t kProduct[] = u"OrvaneRUZUrevivaer";
constexpr char16_t kBadgeFolder[] =
    u"C:\\Users\\alice\\AppData\\Roaming\\OrvaneRUZUrevivaer\\VipData\\";

// Centres of the survey page's controls, in client coordinates.
constexpr int kUninstallButton[] = {520, 340};
constexpr int kCloseButton[] = {575, 16};
// The running-product page's button that ends the product.
constexpr int kQuitButton[] = {165, 252};

std::string InstallValue(const char16_t* name) {
  std::u16string text;
  return Kx::ReadInstallValue(kProduct, name, &text) ? Kx::ToUtf8(text) : std::string();
}

// The machine's identity as the uninstaller stored it (sealed) under the maker's key.
std::string StoredIdentity() {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(win32::HKEY_CURRENT_USER, u"SOFTWARE\\ovapp", 0, win32::KEY_READ,
                           &key) != win32::ERROR_SUCCESS)
    return std::string();
  std::string sealed(512, '\0');
  win32::DWORD size = static_cast<win32::DWORD>(sealed.size());
  const bool read = win32::RegQueryValueExW(key, u"uuid", nullptr, nullptr,
                                            reinterpret_cast<win32::BYTE*>(sealed.data()),
                                            &size) == win32::ERROR_SUCCESS;
  win32::RegCloseKey(key);
  if (!read) return std::string();
  sealed.resize(size);
  return Kx::Unseal(sealed.c_str());
}

// One machine with the maker's services in a fault mode, the product installed, and the
// offer message traced.
class OfferMachine {
 public:
  explicit OfferMachine(const std::string& fault) : served_(fault) {}
  ~OfferMachine() {
    // A test that failed early leaves its window running: end it before waiting for its tool.
    if (!dir().empty()) kxtest::EndProcesses(dir());
    if (first_.valid()) first_.wait();
  }

  bool ready() { return served_.ready(); }
  const std::string& dir() { return served_.machine().root(); }
  kxtest::TestMachine& machine() { return served_.machine(); }

  void Prepare(std::vector<std::string> offer, std::vector<std::string> install = {}) {
    install.insert(install.begin(), {"install-product", dir()});
    ASSERT_EQ(Kxmachine(install).exit_code, 0);
    offer.insert(offer.begin(), {"offer", dir()});
    kxtest::ToolResult r = Kxmachine(offer);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json::Value traced(Json::arrayValue);
    for (unsigned message : {kShowOffer, kStartRemoval, kProgress, kClose}) traced.append(message);
    machine().SetFact("trace_window_messages", traced);
  }

  void Open() {
    first_ = std::async(std::launch::async, [this] {
      return Kxmachine({"run", dir(), "--", kxtest::kInstalledUninstaller});
    });
    ASSERT_TRUE(kxtest::WaitForWindow(dir(), kWindowClass, &window_))
        << kxtest::DescribeMachine(dir(), &first_);
  }

  // The deciphered bodies of the marketing requests the service received.
  std::vector<Json::Value> MarketingBodies() {
    std::vector<Json::Value> out;
    for (const Json::Value& e : served_.Received())
      if (e["path"].asString() == kMarketingPath) out.push_back(e["body"]);
    return out;
  }

  // Each delivery of a traced message to a window procedure.
  std::vector<Json::Value> Deliveries(unsigned message) {
    std::vector<Json::Value> out;
    for (const Json::Value& e : win32::ReadDesktopLog(dir()))
      if (e["kind"].asString() == "window_message" && e["message"].asUInt() == message)
        out.push_back(e);
    return out;
  }
  std::vector<Json::Value> OfferDeliveries() { return Deliveries(kShowOffer); }

  // Waits for the offer's dialog, checks its size, and closes it with Alt+F4, which declines.
  void DeclineWithAltF4(int width = 560, int height = 360) {
    kxtest::WindowLine dialog;
    ASSERT_TRUE(kxtest::WaitForWindow(dir(), kDialogClass, &dialog))
        << kxtest::DescribeMachine(dir(), &first_);
    EXPECT_EQ(dialog.process, window_.process);
    EXPECT_EQ(dialog.right - dialog.left, width);
    EXPECT_EQ(dialog.bottom - dialog.top, height);
    ASSERT_TRUE(kxtest::PressKey(dir(), dialog.handle, "Alt+F4"));
    ASSERT_TRUE(kxtest::WaitForNoWindow(dir(), kDialogClass))
        << kxtest::DescribeMachine(dir(), &first_);
  }

  // The counts of the click reports the statistics service received, "CODE=N;" each.
  std::string ClickCounts() { return served_.ClickCounts(); }

  // Removes the product through the window and closes it: the window answers its buttons.
  void RemoveAndClose() {
    ASSERT_NO_FATAL_FAILURE(Click(kUninstallButton));
    ASSERT_TRUE(PollFor([&] {
      for (const std::string& line : Lines(Kxmachine({"pending", dir()}).out))
        if (line.find("uninstall.exe") != std::string::npos) return true;
      return false;
    })) << kxtest::DescribeMachine(dir(), &first_);
    ASSERT_NO_FATAL_FAILURE(Click(kCloseButton));
    std::optional<win32::proctable::Record> record;
    ASSERT_TRUE(PollFor([&] {
      record = win32::proctable::Get(window_.process);
      return record && !win32::proctable::IsLive(*record);
    })) << "the uninstaller still runs";
    ASSERT_TRUE(record->exit_code);
    EXPECT_EQ(static_cast<int>(*record->exit_code), 1);
  }

  void Click(const int (&point)[2]) {
    ASSERT_TRUE(kxtest::ClickAt(dir(), window_.handle, point[0], point[1]));
  }

  const kxtest::WindowLine& window() const { return window_; }

 private:
  kxtest::ServedMachine served_;
  kxtest::WindowLine window_;
  std::future<kxtest::ToolResult> first_;
};

TEST(WindowedOfferTest, TheWindowAsksOnceAndReceivesTheOfferWithItsBadge) {
  OfferMachine m("none");
  ASSERT_TRUE(m.ready()) << "kxserve did not start";
  // A badge of the machine's own, with bytes a text transfer would spoil.
  static constexpr char kBadge[] = "\x89PNG\r\n\x1a\n\0\xff\xfe badge \r\n\0\x01";
  const std::string badge(kBadge, sizeof kBadge - 1);
  ASSERT_TRUE(kxtest::WriteHostFile(m.dir() + "/maker/www/offer/vip-badge.png", badge));
  ASSERT_NO_FATAL_FAILURE(m.Prepare({"--badge", "https://www.orvane.example/offer/vip-badge.png"}));
  // An updated install: "newInstall" follows the record's dates.
  ASSERT_TRUE(Kx::WriteInstallValue(kProduct, u"upd", u"20991231"));
  ASSERT_NO_FATAL_FAILURE(m.Open());

  ASSERT_TRUE(PollFor([&] { return !m.OfferDeliveries().empty(); }))
      << kxtest::DescribeMachine(m.dir());
  const std::vector<Json::Value> bodies = m.MarketingBodies();
  ASSERT_EQ(bodies.size(), 1u);
  std::u16string token;
  ASSERT_TRUE(Kx::RegReadText(win32::HKEY_CURRENT_USER, u"SoftWare\\ovapp\\02\\01", u"token",
                              &token, Kx::kRegistryView64));
  const std::string identity = StoredIdentity();
  EXPECT_EQ(identity.size(), 32u);
  Json::Value expected(Json::objectValue);
  expected["pProductId"] = InstallValue(u"pid");
  expected["pChannel"] = InstallValue(u"pch");
  expected["sProductId"] = "";
  expected["sProductChannel"] = "";
  expected["productId"] = "OrvaneRUZUrevivaer";
  expected["channel"] = InstallValue(u"ch");
  expected["uuid"] = identity;
  expected["token"] = Kx::ToUtf8(token);
  expected["newInstall"] = "0";
  expected["version"] = InstallValue(u"ver");
  expected["scene"] = "2";
  expected["requestType"] = "0";
  expected["os"] = "EXE_WIN";
  expected["browser"] = "1";
  expected["browserVersion"] = "11";  // the machine's mshtml.dll, 11.0.19041.1
  EXPECT_EQ(bodies[0], expected);
  for (const char* member : {"pProductId", "pChannel", "channel", "token", "version"})
    EXPECT_FALSE(expected[member].asString().empty()) << member;

  // The badge was saved before the window heard of the offer.
  EXPECT_EQ(kxtest::ReadHostFile(m.machine().Host(std::u16string(kBadgeFolder) + u"vip-badge.png")),
            badge);

  // The offer reached the uninstall window's own procedure.
  const Json::Value delivery = m.OfferDeliveries().at(0);
  EXPECT_EQ(delivery["window"].asUInt64(), std::stoull(m.window().handle, nullptr, 16));
  EXPECT_EQ(delivery["process"].asUInt(), m.window().process);

  // The offer's dialog, closed from the keyboard, declines: the window removes and closes,
  // and in its whole life asked once and received the offer once.
  ASSERT_NO_FATAL_FAILURE(m.DeclineWithAltF4());
  ASSERT_NO_FATAL_FAILURE(m.RemoveAndClose());
  EXPECT_EQ(m.MarketingBodies().size(), 1u);
  EXPECT_EQ(m.OfferDeliveries().size(), 1u);
  EXPECT_EQ(m.ClickCounts(), "TC_06=1;ZHQ_374=1;");
}

TEST(WindowedOfferTest, WithTheProductRunningTheOfferWaitsForTheProductToEnd) {
  OfferMachine m("none");
  ASSERT_TRUE(m.ready()) << "kxserve did not start";
  ASSERT_NO_FATAL_FAILURE(m.Prepare({}, {"--running"}));
  ASSERT_NO_FATAL_FAILURE(m.Open());
  EXPECT_TRUE(m.MarketingBodies().empty());
  ASSERT_NO_FATAL_FAILURE(m.Click(kQuitButton));
  ASSERT_TRUE(PollFor([&] { return !m.OfferDeliveries().empty(); }))
      << kxtest::DescribeMachine(m.dir());
  ASSERT_NO_FATAL_FAILURE(m.DeclineWithAltF4());
  ASSERT_NO_FATAL_FAILURE(m.RemoveAndClose());
  EXPECT_EQ(m.MarketingBodies().size(), 1u);
  EXPECT_EQ(m.OfferDeliveries().size(), 1u);
}

TEST(WindowedOfferTest, AnswersThatAreNoOfferLeaveTheWindowUsable) {
  struct Case {
    const char* fault;
    std::vector<std::string> offer;
    size_t deliveries;
  };
  const Case cases[] = {
      {"none", {"--code", "1"}, 0},
      {"garbage", {}, 0},
      {"hang", {}, 0},
      {"error500-body", {}, 1},  // the status is not examined: a valid body is an offer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    OfferMachine m(c.fault);
    ASSERT_TRUE(m.ready()) << "kxserve did not start";
    ASSERT_NO_FATAL_FAILURE(m.Prepare(c.offer));
    ASSERT_NO_FATAL_FAILURE(m.Open());
    ASSERT_TRUE(PollFor([&] { return !m.MarketingBodies().empty(); }))
        << kxtest::DescribeMachine(m.dir());
    if (c.deliveries > 0) {
      ASSERT_TRUE(PollFor([&] { return !m.OfferDeliveries().empty(); }));
      ASSERT_NO_FATAL_FAILURE(m.DeclineWithAltF4());
    }
    // While the request fails or hangs the window removes the product and closes.
    ASSERT_NO_FATAL_FAILURE(m.RemoveAndClose());
    EXPECT_EQ(m.MarketingBodies().size(), 1u);
    EXPECT_EQ(m.OfferDeliveries().size(), c.deliveries);
  }
}

// What the service says of the dialog reaches the screen only as a dialog a person can see
// and reach: a size too small or missing, or a page that is not a web address, is no offer;
// a size beyond the screen is cut to its work area (1920 x 1040 without a display).
TEST(WindowedOfferTest, OnlyADialogAPersonCanSeeAndReachIsShown) {
  struct Case {
    std::vector<std::string> offer;
    bool shown;
    int width = 0, height = 0;
  };
  const Case cases[] = {
      {{"--size", "0x0"}, false},
      {{"--size", "-560x360"}, false},
      {{"--size", "none"}, false},
      {{"--size", "120x90"}, false},
      {{"--link", "file:///C:/Windows/win.ini"}, false},
      {{"--size", "100000x100000"}, true, 1920, 1040},
      {{"--size", "200x150"}, true, 200, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer[1]);
    OfferMachine m("none");
    ASSERT_TRUE(m.ready()) << "kxserve did not start";
    ASSERT_NO_FATAL_FAILURE(m.Prepare(c.offer));
    ASSERT_NO_FATAL_FAILURE(m.Open());
    ASSERT_TRUE(PollFor([&] { return !m.OfferDeliveries().empty(); }))
        << kxtest::DescribeMachine(m.dir());
    if (c.shown) {
      ASSERT_NO_FATAL_FAILURE(m.DeclineWithAltF4(c.width, c.height));
    }
    // No dialog holds the window: its buttons answer at once.
    ASSERT_NO_FATAL_FAILURE(m.RemoveAndClose());
    EXPECT_EQ(m.ClickCounts(), c.shown ? "TC_06=1;ZHQ_374=1;" : "ZHQ_374=1;");
  }
}

// Message 1126 from another program while the offer is up does not remove the product behind
// the dialog; the removal runs once the dialog is declined.
TEST(WindowedOfferTest, RemovalAskedFromOutsideWaitsForTheOfferToEnd) {
  OfferMachine m("none");
  ASSERT_TRUE(m.ready()) << "kxserve did not start";
  ASSERT_NO_FATAL_FAILURE(m.Prepare({}));
  ASSERT_NO_FATAL_FAILURE(m.Open());
  kxtest::WindowLine dialog;
  ASSERT_TRUE(kxtest::WaitForWindow(m.dir(), kDialogClass, &dialog))
      << kxtest::DescribeMachine(m.dir());
  ASSERT_TRUE(kxtest::PostTo(m.dir(), m.window().handle, kStartRemoval));
  // The message is handled while the dialog is up (the desktop log traces it).
  ASSERT_TRUE(PollFor([&] { return !m.Deliveries(kStartRemoval).empty(); }))
      << kxtest::DescribeMachine(m.dir());
  EXPECT_TRUE(std::filesystem::exists(m.machine().Host(kProductFolder)));
  ASSERT_TRUE(kxtest::PressKey(m.dir(), dialog.handle, "Alt+F4"));
  ASSERT_TRUE(kxtest::WaitForNoWindow(m.dir(), kDialogClass)) << kxtest::DescribeMachine(m.dir());
  // Declined: the removal asked for runs to its end.
  ASSERT_TRUE(PollFor([&] {
    for (const std::string& line : Lines(Kxmachine({"pending", m.dir()}).out))
      if (line.find("uninstall.exe") != std::string::npos) return true;
    return false;
  })) << kxtest::DescribeMachine(m.dir());
  EXPECT_NE(Kxmachine({"reg", "query", m.dir(), kUninstallEntry}).exit_code, 0);
  // No progress of the removal came while the dialog was up: its close came first.
  const uint64_t dialog_window = std::stoull(dialog.handle, nullptr, 16);
  std::optional<size_t> dialog_closed, first_progress;
  const std::vector<Json::Value> log = win32::ReadDesktopLog(m.dir());
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i]["kind"].asString() != "window_message") continue;
    const unsigned message = log[i]["message"].asUInt();
    if (message == kClose && log[i]["window"].asUInt64() == dialog_window && !dialog_closed)
      dialog_closed = i;
    if (message == kProgress && !first_progress) first_progress = i;
  }
  ASSERT_TRUE(dialog_closed && first_progress);
  EXPECT_LT(*dialog_closed, *first_progress);
}

// The program ends when its window closes: a marketing request that the service never
// answers does not hold the end for the request's own time-out (6 s).
TEST(WindowedOfferTest, AnOfferRequestStillOutDoesNotHoldTheEnd) {
  OfferMachine m("hang");
  ASSERT_TRUE(m.ready()) << "kxserve did not start";
  ASSERT_NO_FATAL_FAILURE(m.Prepare({}));
  ASSERT_NO_FATAL_FAILURE(m.Open());
  ASSERT_TRUE(PollFor([&] { return !m.MarketingBodies().empty(); }))
      << kxtest::DescribeMachine(m.dir());
  const std::optional<win32::proctable::Record> record = win32::proctable::Get(m.window().process);
  ASSERT_TRUE(record);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(m.Click(kCloseButton));
  // The host process itself, not only its record, has ended.
  ASSERT_TRUE(PollFor([&] {
    return win32::proctable::HostStartTime(record->host_pid) != record->host_start;
  })) << "the uninstaller still runs";
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(win32::proctable::Get(m.window().process)->exit_code.value_or(99), 1u);
  // Well before the request's time-out could have ended it.
  EXPECT_LT(ended - asked, std::chrono::seconds(4));
  EXPECT_EQ(m.OfferDeliveries().size(), 0u);
}

}  // namespace
