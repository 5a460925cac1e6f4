// The uninstaller's launch: restart from the temporary folder, single instance, the
// silent pre-checks, and running in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "base/install_record.h"
#include "base/registry.h"
#include "base/strings.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "tests/support/windows.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/sync.h"
#include "win32/machine/desktop.h"
#include "win32/machine/pending.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Kxmachine;

// Where SetUp puts the uninstaller inside the machine. The wide form is mapped to a host path, and
// the narrow form is passed on the command line; the two must match.
constexpr char16_t kInstalled[] =
    u"C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\1.4.1.7061\\uninstall.exe";
constexpr char kInstalledArg[] =
    "C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\1.4.1.7061\\uninstall.exe";
// The machine's temporary folder, where the restart copy is expected.
constexpr char16_t kTemp[] = u"C:\\Users\\alice\\AppData\\Local\\Temp";
// The uninstall entry the silent test gives a DisplayName value.
constexpr char16_t kUninstallKey[] =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneRUZUrevivaer";

class LaunchTest : public ::testing::Test {
 protected:
  // Each test gets a fresh machine with the built uninstall.exe copied to the installed path.
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    std::string target = machine_.Host(kInstalled);
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(kxtest::BinDir() + "/uninstall.exe", target);
  }

  kxtest::ToolResult Run(std::vector<std::string> args) {
    // Runs the installed path on the machine, with the given arguments after it.
    std::vector<std::string> all = {"run", machine_.root(), "--wait-tree", "--", kInstalledArg};
    all.insert(all.end(), args.begin(), args.end());
    return Kxmachine(all);
  }

  // A windowed run: the window is closed as a person would close it, once it is shown.
  kxtest::ToolResult RunWindowed(std::vector<std::string> args) {
    // Run blocks until the program exits, and a windowed run exits only once closed. So it runs on
    // another thread while this one waits for the KxMainFrame window and posts message 16 to it.
    std::future<kxtest::ToolResult> run = std::async(std::launch::async, [&] { return Run(args); });
    kxtest::WindowLine window;
    EXPECT_TRUE(kxtest::WaitForWindow(machine_.root(), "KxMainFrame", &window))
        << kxtest::DescribeMachine(machine_.root());
    EXPECT_TRUE(kxtest::PostTo(machine_.root(), window.handle, 16 /* WM_CLOSE */));
    return run.get();
  }

  // Desktop log entries of one kind, such as shell_execute, message_box or debug.
  std::vector<Json::Value> Log(const std::string& kind) {
    std::vector<Json::Value> out;
    for (const Json::Value& e : win32::ReadDesktopLog(machine_.root()))
      if (e["kind"].asString() == kind) out.push_back(e);
    return out;
  }

  // Copies in the temporary folder: "<seconds>uninstall.exe".
  std::vector<std::string> TempCopies() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(machine_.Host(kTemp))) {
      std::string n = e.path().filename().string();
      // 13 is the length of "uninstall.exe". Requiring more than 13 characters means a name needs
      // a prefix before that suffix to count.
      if (n.size() > 13 && n.substr(n.size() - 13) == "uninstall.exe") names.push_back(n);
    }
    return names;
  }

  kxtest::TestMachine machine_;
};

TEST_F(LaunchTest, RestartsFromTheTemporaryFolder) {
  struct Case {
    std::vector<std::string> args;
    std::string parameters;  // what the copy was started with
  };
  // The copy receives the original arguments followed by " -run_in_temp", so with no arguments the
  // string starts with a space. Without arguments a window opens, so that case runs windowed.
  const Case cases[] = {
      {{}, " -run_in_temp"},
      {{"--s"}, "--s -run_in_temp"},
  };
  for (const Case& c : cases) {
    auto before = std::chrono::system_clock::now();
    kxtest::ToolResult r = c.args.empty() ? RunWindowed(c.args) : Run(c.args);
    // The first process ends with 1 after starting the copy.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<Json::Value> starts = Log("shell_execute");
    ASSERT_FALSE(starts.empty());
    const Json::Value& last = starts.back();
    EXPECT_EQ(last["verb"].asString(), "open");
    EXPECT_EQ(last["parameters"].asString(), c.parameters);
    EXPECT_EQ(last["directory"].asString(), Kx::ToUtf8(kTemp) + "\\");
    EXPECT_TRUE(last["ok"].asBool());
    // The copy is named by the time in seconds followed by "uninstall.exe".
    std::string file = last["file"].asString();
    std::string name = file.substr(file.rfind('\\') + 1);
    // Drops the 13-character suffix; for "123uninstall.exe" stol reads 123.
    long seconds = std::stol(name.substr(0, name.size() - 13));
    long now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // Five seconds of slack covers the time between taking before and naming the copy.
    EXPECT_LE(std::abs(seconds - now), 5) << name;
    EXPECT_TRUE(fs::exists(machine_.Host(Kx::ToUtf16(file))));
  }
}

TEST_F(LaunchTest, SecondInstanceIsRefusedWhileTheMutexIsHeld) {
  // Holding this named mutex stands for a running instance. ERROR_SUCCESS shows this test created
  // the mutex rather than opening an existing one.
  win32::HANDLE mutex =
      win32::CreateMutexW(nullptr, win32::TRUE, u"7D4E2A61-93C8-4B0F-A5E2-1F60B8C93D47");
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(win32::GetLastError(), win32::ERROR_SUCCESS);

  // -run_in_temp skips the restart, so this run reaches the single-instance check itself. It shows
  // one message box and exits 0.
  EXPECT_EQ(Run({"-run_in_temp"}).exit_code, 0);
  std::vector<Json::Value> boxes = Log("message_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["text"].asString(), "OrvanePDF转换器已经有安装程序正在运行，请稍后重试！");
  EXPECT_EQ(boxes[0]["caption"].asString(), "卸载提示");
  // The box has no owner window.
  EXPECT_FALSE(boxes[0]["owned"].asBool());

  EXPECT_EQ(Run({"--s", "-run_in_temp"}).exit_code, 0);
  EXPECT_EQ(Log("message_box").size(), 1u);  // silent mode shows nothing
  win32::CloseHandle(mutex);

  // Once released, the next run takes the mutex and opens its window.
  EXPECT_EQ(RunWindowed({"-run_in_temp"}).exit_code, 1);
  // The count is still one: the windowed run took the mutex and opened its window, with no box.
  EXPECT_EQ(Log("message_box").size(), 1u);
}

// A silent run for a listed product removes that product from the sz list and stops with one debug
// line while DisplayName exists, starting no copy.
TEST_F(LaunchTest, SilentRunStopsWhileTheUninstallEntryHasItsDisplayName) {
  ASSERT_TRUE(Kx::RegWriteText(win32::HKEY_LOCAL_MACHINE, kUninstallKey, u"DisplayName",
                               u"OrvanePDF转换器", Kx::kRegistryView64));
  ASSERT_TRUE(
      Kx::WriteInstallValue(u"OrvaneRUZUrevivaer", u"sz", u"OrvaneOCR,OrvaneEdit,OrvaneScan"));

  kxtest::ToolResult r = Run({"--s", "-pproduct=OrvaneEdit"});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<Json::Value> debug = Log("debug");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0]["text"].asString(), "DisplayName不存在");
  std::u16string list;
  ASSERT_TRUE(Kx::ReadInstallValue(u"OrvaneRUZUrevivaer", u"sz", &list));
  EXPECT_EQ(list, u"OrvaneOCR,OrvaneScan");
  EXPECT_TRUE(Log("shell_execute").empty());  // no copy was started
  EXPECT_TRUE(TempCopies().empty());
}

// Of the two listed products, one has no install value; the other has an install path with a file
// in it. That one stops the silent run before any copy, and the installed uninstaller stays.
TEST_F(LaunchTest, SilentRunStopsWhileAnotherListedProductIsInstalled) {
  std::u16string other = u"C:\\Program Files (x86)\\OrvaneOCR";
  ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(other + u"\\ocr.exe"), "MZ"));
  ASSERT_TRUE(Kx::WriteInstallValue(u"OrvaneOCR", u"installpath", other));
  ASSERT_TRUE(Kx::WriteInstallValue(u"OrvaneRUZUrevivaer", u"sz", u"OrvaneGone,OrvaneOCR"));

  EXPECT_EQ(Run({"--s"}).exit_code, 0);
  EXPECT_TRUE(TempCopies().empty());
  EXPECT_TRUE(fs::exists(machine_.Host(kInstalled)));
}

TEST_F(LaunchTest, RunsInPlaceWhenTheTemporaryFolderIsUnwritable) {
  Json::Value deny(Json::arrayValue);
  deny.append(Kx::ToUtf8(kTemp));
  // deny_write makes the temporary folder unwritable, so no copy can be made and the program runs
  // from its installed path. It still exits 1.
  machine_.SetFact("deny_write", deny);

  EXPECT_EQ(Run({"--s"}).exit_code, 1);
  EXPECT_TRUE(TempCopies().empty());
  EXPECT_TRUE(Log("shell_execute").empty());
  // The file scheduled for deletion is the installed uninstall.exe itself.
  std::vector<win32::PendingOperation> pending = win32::ReadPendingOperations();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].source, kInstalled);
  EXPECT_TRUE(pending[0].target.empty());
}

TEST_F(LaunchTest, NeverWritesThroughALinkAtTheCopysName) {
  // Someone without rights prepared links at the names the next seconds would give.
  std::string victim = machine_.Host(u"C:\\Windows\\System32\\drivers\\etc\\hosts");
  ASSERT_TRUE(kxtest::WriteHostFile(victim, "127.0.0.1 localhost\n"));
  long now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string temp = machine_.Host(kTemp);
  // Links cover ten seconds of names from now, so the copy's name is likely to already exist as a
  // link to the hosts file.
  for (long s = now; s < now + 10; ++s)
    ASSERT_EQ(::symlink(victim.c_str(), (temp + "/" + std::to_string(s) + "uninstall.exe").c_str()),
              0);

  EXPECT_EQ(Run({"--s"}).exit_code, 1);
  // The hosts file is unchanged, so nothing was written through a link.
  EXPECT_EQ(kxtest::ReadHostFile(victim), "127.0.0.1 localhost\n");
  // The copy that ran is a file of its own, not a link.
  std::vector<Json::Value> starts = Log("shell_execute");
  ASSERT_EQ(starts.size(), 1u);
  std::string copy = machine_.Host(Kx::ToUtf16(starts[0]["file"].asString()));
  struct stat st;
  // lstat, not stat, so a link is seen as a link rather than as the file it points to.
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
