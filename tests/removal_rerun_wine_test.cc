// A silent removal by the Windows build on a Wine machine, killed at a point of its course
// and run again from whatever uninstall.exe is left: the machine ends as a clean removal
// leaves it. Wine's program has no switch that parks it after a step, so the test watches
// the machine's drive for the state each point names, stops the removal's process there at
// once and ends it as the task manager would: the removal is stopped soon after that state,
// wherever exactly it then was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "tests/support/wine_machine.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Kxmachine;
using kxtest::Lines;

constexpr char kInstalled[] =
    "C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\1.4.1.7061\\uninstall.exe";

class WineMachine : public kxtest::MachineFolder {
 public:
  ~WineMachine() { kxtest::StopWineMachine(root()); }
  // Empty when the machine is made and the product installed, else what failed.
  std::string Install(const std::string& from) {
    if (!ok()) return "no machine folder";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"create", root(), "--wine", "--from", from},
             {"install-product", root(), "--running", "--no-display-name"},
             {"snapshot", root(), "before"}}) {
      kxtest::ToolResult r = Kxmachine(args);
      if (r.exit_code != 0)
        return args[0] + " failed (" + std::to_string(r.exit_code) + "): " + r.err;
    }
    return "";
  }
  kxtest::ToolResult Run(const std::string& program) {
    return Kxmachine({"run", root(), "--wait-tree", "--", program, "--s"});
  }
  std::string Temp() const { return Host(kxtest::WineProfile() + "\\Temp"); }
  // The temporary folder's files whose names match.
  std::vector<std::string> TempFiles(const std::regex& name) const {
    std::vector<std::string> out;
    // The folder changes while it is read: an entry that goes meanwhile ends the listing
    // early rather than throwing.
    std::error_code ec;
    for (fs::directory_iterator it(Temp(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (std::regex_match(it->path().filename().string(), name))
        out.push_back(it->path().string());
    }
    return out;
  }
  // Stops the machine's process whose image is the file `name` where it is (SIGSTOP from
  // Linux, at once), then ends it as Windows ends a process (TerminateProcess, through
  // the machine tool) and lets it go to its end. True once it is gone.
  bool Kill(const std::string& name) {
    const std::string prefix = "WINEPREFIX=" + fs::absolute(root()).string();
    std::vector<pid_t> stopped;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (dirent* e = proc ? ::readdir(proc.get()) : nullptr) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      const std::string base = std::string("/proc/") + e->d_name;
      if (Read(base + "/cmdline").find(name) == std::string::npos) continue;
      if (Read(base + "/environ").find(prefix + '\0') == std::string::npos) continue;
      if (::kill(pid, SIGSTOP) == 0) stopped.push_back(pid);
    }
    if (stopped.empty()) return false;
    bool ended = false;
    for (const std::string& line : Lines(Kxmachine({"ps", "list", root()}).out)) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos && line.compare(tab + 1, name.size() + 1, name + "\t") == 0)
        ended = Kxmachine({"ps", "kill", root(), line.substr(0, tab)}).exit_code == 0;
    }
    for (pid_t pid : stopped) ::kill(pid, SIGCONT);
    return ended && kxtest::PollFor(
                        [&] {
                          return Kxmachine({"ps", "list", root()}).out.find(name + "\t") ==
                                 std::string::npos;
                        },
                        std::chrono::seconds(30));
  }
  // The pending operations, with the names that hold times or random parts made comparable.
  std::set<std::string> Pending() {
    std::set<std::string> out;
    for (const std::string& line : Lines(Kxmachine({"pending", root()}).out))
      out.insert(Comparable(line));
    return out;
  }
  // What changed since the installation, with the names that hold times or random parts
  // made comparable between runs, without the file `left`.
  std::multiset<std::string> Changes(const std::string& left = "") {
    std::multiset<std::string> out;
    for (const std::string& line : Lines(Kxmachine({"diff", root(), "before"}).out)) {
      if (!left.empty() && line == "+ file " + left) continue;
      // The pending operations are compared on their own (Pending).
      if (line.find(" PendingFileRenameOperations ") != std::string::npos) continue;
      out.insert(Comparable(line));
    }
    return out;
  }
  static std::string Comparable(const std::string& line) {
    static const std::regex copy("[0-9]+uninstall\\.exe");
    static const std::regex moved("(VIRudedaDezuv(_x64)?\\.dll)[0-9]{14}");
    return std::regex_replace(std::regex_replace(line, copy, "<n>uninstall.exe"), moved,
                              "$1<time>");
  }

 private:
  // A process's file under /proc; a process that ends while it is read (ESRCH) gives what
  // was read so far, as the stream would throw.
  static std::string Read(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return out;
  }
};

const std::regex kCopyName("[0-9]+uninstall\\.exe");

struct KillPoint {
  const char* name;
  // The state of the machine (seen on its drive) after which the removal is killed.
  std::function<bool(WineMachine&)> reached;
};

// No point falls while the removal starts Wine's 64-bit regsvr32: a process of the other
// word size whose starter Wine ends while it starts hangs in its start for good (Windows
// starts it or not at all), and so would the rerun's wait for the tree.
const KillPoint kPoints[] = {
    {"CopyStarted", [](WineMachine& m) { return !m.TempFiles(kCopyName).empty(); }},
    {"InstallFolderGoing",
     [](WineMachine& m) {
       return !fs::exists(
           m.Host("C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\1.4.1.7061\\config.ini"));
     }},
    {"UserDataGone",
     [](WineMachine& m) {
       return !fs::exists(m.Host(kxtest::WineProfile() + "\\AppData\\Roaming\\OrvaneRUZUrevivaer"));
     }},
};

class WineRemovalRerunTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    template_ = kxtest::WineTemplate(&why);
    if (template_.empty()) {
      if (kxtest::WineTestsRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }
  std::string template_;
};

TEST_P(WineRemovalRerunTest, KilledThenRerunEndsAsACleanRemoval) {
  const KillPoint& point = kPoints[GetParam()];
  std::multiset<std::string> clean;
  std::set<std::string> clean_pending;
  {
    WineMachine m;
    ASSERT_EQ(m.Install(template_), "");
    EXPECT_EQ(m.Run(kInstalled).exit_code, 1);
    clean = m.Changes();
    clean_pending = m.Pending();
    ASSERT_TRUE(clean.count("- dir C:\\Program Files (x86)\\OrvaneRUZUrevivaer"));
  }

  WineMachine m;
  ASSERT_EQ(m.Install(template_), "");
  kxtest::ToolResult first;
  // Joined however the test body is left.
  std::jthread run([&] { first = m.Run(kInstalled); });
  // Watched as often as the scheduler lets: the whole removal takes well under a second.
  std::string copy;
  const bool reached = kxtest::PollFor(
      [&] {
        if (!point.reached(m)) return false;
        std::vector<std::string> copies = m.TempFiles(kCopyName);
        if (copies.empty()) return false;
        copy = copies[0];
        return m.Kill(fs::path(copy).filename().string());
      },
      std::chrono::seconds(60), std::chrono::microseconds(0));
  run.join();
  ASSERT_TRUE(reached) << "the removal ended before the test saw " << point.name;
  EXPECT_EQ(first.exit_code, 1) << first.err;

  // Run again from the uninstaller the install folder still holds, else from the copy.
  const std::string copy_windows =
      kxtest::WineProfile() + "\\Temp\\" + fs::path(copy).filename().string();
  const std::string again = fs::exists(m.Host(kInstalled)) ? kInstalled : copy_windows;
  ASSERT_TRUE(fs::exists(m.Host(again))) << again;
  EXPECT_EQ(m.Run(again).exit_code, 1);

  // The copy that was killed stays in the temporary folder (unless the rerun's copy, made
  // within the same second, took its name and place); everything else is what a clean
  // removal leaves, and the same operations wait for the restart (the killed copy's
  // deletion too, when it was listed before the kill).
  const bool replaced = m.TempFiles(kCopyName).size() == 1;
  std::multiset<std::string> changes = m.Changes(replaced ? "" : copy_windows);
  for (const std::string& line : clean)
    EXPECT_EQ(changes.count(line), clean.count(line)) << "after the rerun: " << line;
  for (const std::string& line : changes)
    EXPECT_TRUE(clean.count(line)) << "not in a clean removal: " << line;
  EXPECT_EQ(m.Pending(), clean_pending);
}

INSTANTIATE_TEST_SUITE_P(Points, WineRemovalRerunTest,
                         ::testing::Range(0, static_cast<int>(std::size(kPoints))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kPoints[info.param].name);
                         });

}  // namespace
