// A person removing the product through the uninstall window, told from outside: the
// window found with the machine tool, clicked at its controls, the machine and the maker's
// services looked at afterwards.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/product_changes.h"
#include "tests/support/run_tool.h"
#include "tests/support/served_machine.h"
#include "tests/support/test_machine.h"
#include "tests/support/windows.h"
#include "win32/machine/process_table.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Kxmachine;
using kxtest::Lines;
using kxtest::PollFor;

constexpr char kWindowClass[] = "KxMainFrame";
constexpr char16_t kRoaming[] = u"C:\\Users\\alice\\AppData\\Roaming\\OrvaneRUZUrevivaer";
constexpr char16_t kLocal[] = u"C:\\Users\\alice\\AppData\\Local\\OrvaneRUZUrevivaer";

// Centres of the layout's controls, in client coordinates.
struct Point {
  int x, y;
};
constexpr Point kSecondAnswer{150, 135};  // try_checkbox2
constexpr Point kKeepSettings{155, 340};  // try_checkbox4
constexpr Point kUninstallButton{520, 340};
constexpr Point kCloseButton{575, 16};
constexpr Point kQuitButton{165, 252};
constexpr Point kCancelButton{445, 252};

// Time stamps in the names the removal leaves, so that two removals compare equal.
std::string WithoutTimes(const std::string& line) {
  static const std::regex copy("[0-9]+uninstall\\.exe");
  static const std::regex addin("\\.dll[0-9]{14}");
  return std::regex_replace(std::regex_replace(line, copy, "Tuninstall.exe"), addin, ".dllT");
}

class WindowedRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served_.ready()) << "kxserve did not start"; }
  void TearDown() override {
    // A test that failed early leaves its window running: end it before waiting for its tool.
    // This test process is one of the machine's processes too: it stays.
    kxtest::EndProcesses(dir());
    if (first_.valid()) first_.wait();
  }
  const std::string& dir() { return served_.machine().root(); }

  void Install(std::vector<std::string> options) {
    options.insert(options.begin(), {"install-product", dir()});
    kxtest::ToolResult r = Kxmachine(options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(Kxmachine({"snapshot", dir(), "before"}).exit_code, 0);
  }

  // Starts uninstall.exe as a double click would and waits for its window. The machine
  // tool returns once the first process and what it started have closed their output.
  void Open() {
    first_ = std::async(std::launch::async, [this] {
      return Kxmachine({"run", dir(), "--", kxtest::kInstalledUninstaller});
    });
    ASSERT_TRUE(kxtest::WaitForWindow(dir(), kWindowClass, &window_))
        << kxtest::DescribeMachine(dir(), &first_);
  }
  void Click(Point p) { ASSERT_TRUE(kxtest::ClickAt(dir(), window_.handle, p.x, p.y)); }

  // Waits until the window's process has ended, and gives its exit code.
  int WaitForExit() {
    std::optional<win32::proctable::Record> record;
    bool ended = PollFor([&] {
      record = win32::proctable::Get(window_.process);
      return record && !win32::proctable::IsLive(*record);
    });
    EXPECT_TRUE(ended) << "the uninstaller still runs";
    if (first_.valid()) {
      kxtest::ToolResult r = first_.get();
      EXPECT_EQ(r.exit_code, 1) << r.err;  // the first process only starts the copy
    }
    return record && record->exit_code ? static_cast<int>(*record->exit_code) : -1;
  }

  std::vector<std::string> Diff() {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(Kxmachine({"diff", dir(), "before"}).out))
      lines.push_back(WithoutTimes(line));
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  std::vector<Json::Value> Received(const std::string& path) { return served_.Received(path); }
  // The counted events of the one click report, "CODE=N;" each, in the body's order.
  std::string ClickCounts() {
    const size_t reports = Received("/st/pdf_c_click").size();
    if (reports != 1) return "reports: " + std::to_string(reports);
    return served_.ClickCounts();
  }
  bool RemovalFinished() {
    // The finish page schedules the running copy's deletion.
    for (const std::string& line : Lines(Kxmachine({"pending", dir()}).out))
      if (line.find("uninstall.exe") != std::string::npos) return true;
    return false;
  }

  kxtest::ServedMachine served_;
  kxtest::WindowLine window_;
  std::future<kxtest::ToolResult> first_;
};

TEST_F(WindowedRemovalTest, ClickedThroughItRemovesWhatTheSilentRemovalRemoves) {
  Install({"--no-display-name"});
  Open();
  EXPECT_EQ(window_.right - window_.left, 600);
  EXPECT_EQ(window_.bottom - window_.top, 400);
  EXPECT_EQ(window_.title, "KxMainFrame");

  Click(kSecondAnswer);
  Click(kKeepSettings);  // cleared: the user's data goes too
  Click(kUninstallButton);
  ASSERT_TRUE(PollFor([&] { return RemovalFinished(); }));
  EXPECT_FALSE(fs::exists(served_.machine().Host(kRoaming)));
  EXPECT_FALSE(fs::exists(served_.machine().Host(kLocal)));
  Click(kCloseButton);
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_TRUE(kxtest::WaitForNoWindow(dir(), kWindowClass));

  // The survey answer leaves when the window has closed, the removal record during it.
  EXPECT_EQ(ClickCounts(), "ZHQ_372=1;");
  std::vector<Json::Value> records = Received("/st/pdf_c_0");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["body"]["data"]["type"].asInt(), 1);
  std::vector<std::string> windowed = Diff();

  // The same product removed silently on a second machine changes the same things.
  kxtest::ServedMachine silent;
  ASSERT_TRUE(silent.ready());
  const std::string other = silent.machine().root();
  ASSERT_EQ(Kxmachine({"install-product", other, "--no-display-name"}).exit_code, 0);
  ASSERT_EQ(Kxmachine({"snapshot", other, "before"}).exit_code, 0);
  ASSERT_EQ(Kxmachine({"run", other, "--wait-tree", "--", kxtest::kInstalledUninstaller, "--s"})
                .exit_code,
            1);
  std::vector<std::string> silent_diff;
  for (const std::string& line : Lines(Kxmachine({"diff", other, "before"}).out))
    silent_diff.push_back(WithoutTimes(line));
  std::sort(silent_diff.begin(), silent_diff.end());
  EXPECT_EQ(windowed, silent_diff);
}

TEST_F(WindowedRemovalTest, KeepingTheSettingsRemovesOnlyTheDumpFolder) {
  Install({});
  Open();
  Click(kUninstallButton);
  ASSERT_TRUE(PollFor([&] { return RemovalFinished(); }));
  EXPECT_TRUE(fs::exists(served_.machine().Host(kRoaming)));
  EXPECT_FALSE(fs::exists(served_.machine().Host(std::u16string(kRoaming) + u"\\dump")));
  Click(kCloseButton);
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_EQ(ClickCounts(), "ZHQ_374=1;");  // no answer chosen
}

TEST_F(WindowedRemovalTest, StartMessageFromOutsideStartsTheRemoval) {
  Install({});
  Open();
  ASSERT_TRUE(kxtest::PostTo(dir(), window_.handle, 1126));
  ASSERT_TRUE(PollFor([&] { return RemovalFinished(); }));
  ASSERT_TRUE(kxtest::PostTo(dir(), window_.handle, 16 /* WM_CLOSE */));
  EXPECT_EQ(WaitForExit(), 1);
}

TEST_F(WindowedRemovalTest, WithTheProductRunningItAsksToQuitItFirst) {
  Install({"--running"});
  Open();
  // No offer is asked for while the product runs.
  EXPECT_TRUE(Received("/marketing/activity/get").empty());
  Click(kQuitButton);
  ASSERT_TRUE(PollFor([&] {
    for (const std::string& line : Lines(Kxmachine({"ps", "list", dir()}).out))
      if (line.find("\tOrvaneRUZUrevivaer.exe\t") != std::string::npos) return false;
    return true;
  }));
  // The survey page is up: its uninstall button removes the product.
  Click(kUninstallButton);
  ASSERT_TRUE(PollFor([&] { return RemovalFinished(); }));
  Click(kCloseButton);
  EXPECT_EQ(WaitForExit(), 1);
}

TEST_F(WindowedRemovalTest, CancelOnTheRunningProductPageRemovesNothing) {
  Install({"--running"});
  Open();
  Click(kCancelButton);
  EXPECT_EQ(WaitForExit(), 1);
  for (const std::string& line : Diff()) EXPECT_NE(line.substr(0, 1), "-") << line;
  EXPECT_TRUE(Received("/st/pdf_c_0").empty());
}

}  // namespace
