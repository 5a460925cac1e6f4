// The uninstall window on a real X server: clicked through with the X server's own input,
// as a person's mouse would, and drawn as the headless window draws the same state.
#include <gtest/gtest.h>
#include <json/value.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/product_changes.h"
#include "tests/support/run_tool.h"
#include "tests/support/served_machine.h"
#include "tests/support/test_machine.h"
#include "tests/support/windows.h"
#include "tests/support/xvfb.h"
#include "win32/machine/process_table.h"

namespace {

using kxtest::Kxmachine;
using kxtest::Lines;
using kxtest::PollFor;

// Opens the uninstall window on a machine with the product installed; `display` empty for
// headless. `window` gets the window's line; `first` the machine tool's run, which ends once
// the window's process has ended too (it keeps the tool's output open).
::testing::AssertionResult OpenWindow(const std::string& machine, const std::string& display,
                                      std::future<kxtest::ToolResult>* first,
                                      kxtest::WindowLine* window) {
  std::vector<std::string> env;
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  *first = std::async(std::launch::async, [machine, env] {
    return kxtest::RunProgram("kxmachine", {"run", machine, "--", kxtest::kInstalledUninstaller},
                              env);
  });
  if (kxtest::WaitForWindow(machine, "KxMainFrame", window)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no uninstall window on " << (display.empty() ? "the headless display" : display)
         << kxtest::DescribeMachine(machine, first);
}

std::string Screenshot(const std::string& machine, const kxtest::WindowLine& window,
                       const std::string& name) {
  std::string path = machine + "/" + name + ".png";
  kxtest::ToolResult shot = Kxmachine({"screenshot", machine, window.handle, path});
  EXPECT_EQ(shot.exit_code, 0) << shot.err << kxtest::DescribeMachine(machine);
  return path;
}

TEST(WindowedRemovalX11, ClickedThroughTheRealWindow) {
  if (!kxtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  std::string why;
  const kxtest::Xvfb* x = kxtest::ProcessXvfb(&why);
  ASSERT_NE(x, nullptr) << why;

  kxtest::ServedMachine served;
  ASSERT_TRUE(served.ready());
  const std::string dir = served.machine().root();
  ASSERT_EQ(Kxmachine({"install-product", dir, "--no-display-name"}).exit_code, 0);
  std::future<kxtest::ToolResult> first, headless_first;
  // A second machine for the headless window, made from outside so that this test stays
  // bound to the first.
  char folder[] = "/tmp/kxheadless.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string other = std::string(folder) + "/machine";
  // Whatever fails, the windows' processes end before their runs are waited for.
  struct Cleanup {
    std::string dir, other, folder;
    ~Cleanup() {
      kxtest::EndProcesses(dir);
      kxtest::EndProcesses(other);
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } cleanup{dir, other, folder};
  kxtest::WindowLine window;
  ASSERT_TRUE(OpenWindow(dir, x->name(), &first, &window));

  kxtest::XInput input(x->name());
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(PollFor([&] {
    unsigned long w = input.FindByTitle("KxMainFrame");
    return w != 0 && input.IsMapped(w);
  }));

  // The survey page as X shows it is drawn as the headless window draws it.
  std::string on_x = Screenshot(dir, window, "survey-x11");
  ASSERT_EQ(Kxmachine({"create", other}).exit_code, 0);
  ASSERT_EQ(Kxmachine({"install-product", other}).exit_code, 0);
  kxtest::WindowLine headless;
  ASSERT_TRUE(OpenWindow(other, "", &headless_first, &headless));
  std::string off_x = Screenshot(other, headless, "survey-headless");
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  std::vector<uint32_t> a = kxtest::PngPixels(on_x, &w1, &h1),
                        b = kxtest::PngPixels(off_x, &w2, &h2);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(h1, h2);
  EXPECT_TRUE(a == b) << "the X11 frame differs from the headless one";
  kxtest::PostTo(other, headless.handle, 16 /* WM_CLOSE */);
  EXPECT_TRUE(kxtest::WaitForNoWindow(other, "KxMainFrame"));
  EXPECT_EQ(headless_first.get().exit_code, 1);

  // A person's clicks: an answer, the keep-settings box, the uninstall button.
  auto click = [&](int x_client, int y_client) {
    input.Click(window.left + x_client, window.top + y_client);
  };
  click(150, 135);
  click(155, 340);
  click(520, 340);
  ASSERT_TRUE(PollFor([&] {
    for (const std::string& line : Lines(Kxmachine({"pending", dir}).out))
      if (line.find("uninstall.exe") != std::string::npos) return true;
    return false;
  })) << "the removal did not finish"
      << kxtest::DescribeMachine(dir);
  Screenshot(dir, window, "finished-x11");
  click(575, 16);
  ASSERT_TRUE(kxtest::WaitForNoWindow(dir, "KxMainFrame"));
  std::optional<win32::proctable::Record> record;
  ASSERT_TRUE(PollFor([&] {
    record = win32::proctable::Get(window.process);
    return record && !win32::proctable::IsLive(*record);
  }));
  EXPECT_EQ(record->exit_code.value_or(0), 1u);
  EXPECT_EQ(first.get().exit_code, 1);

  EXPECT_EQ(served.ClickCounts(), "ZHQ_372=1;");
  EXPECT_FALSE(std::filesystem::exists(
      served.machine().Host(u"C:\\Users\\alice\\AppData\\Roaming\\OrvaneRUZUrevivaer")));
}

}  // namespace
