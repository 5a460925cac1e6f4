// A silent removal killed right after each step of its sequence, then run again from
// whatever uninstall.exe is left: the machine ends as a clean removal leaves it, and its
// registry database stays sound.
//
// The removal is parked after step N by the machine's stand-in switch
// "removal_stop_after_step": N (machine.json), which says so in the debug output and
// then waits for good; the test watches the desktop log for that and kills the process.
#include <gtest/gtest.h>
#include <json/value.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "win32/machine/desktop.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Kxmachine;
using kxtest::Lines;

constexpr char kRoot[] = "C:\\Program Files (x86)\\OrvaneRUZUrevivaer";
constexpr int kSteps = 15;

// A machine folder of its own, with the product installed and running.
class Machine : public kxtest::MachineFolder {
 public:
  const std::string& dir() const { return root(); }
  bool Install() {
    return ok() && Kxmachine({"create", dir_}).exit_code == 0 &&
           Kxmachine({"install-product", dir_, "--running", "--no-display-name"}).exit_code == 0 &&
           Kxmachine({"snapshot", dir_, "before"}).exit_code == 0;
  }
  kxtest::ToolResult Run(const std::string& program) {
    return Kxmachine({"run", dir_, "--wait-tree", "--", program, "--s"});
  }
  bool DebugOutputSeen(const std::string& text) {
    for (const Json::Value& e : win32::ReadDesktopLog(dir_))
      if (e["kind"].asString() == "debug" && e["text"].asString() == text) return true;
    return false;
  }
  // The live process whose image is a copy of the uninstaller: its id and its path.
  bool FindUninstaller(std::string* id, std::string* path) {
    for (const std::string& line : Lines(Kxmachine({"ps", "list", dir_}).out)) {
      std::vector<std::string> fields;
      for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      if (fields.size() < 5 || fields[1].find("uninstall.exe") == std::string::npos) continue;
      *id = fields[0];
      const std::string& command = fields[4];
      size_t close = command.find('"', 1);
      *path =
          command[0] == '"' && close != std::string::npos ? command.substr(1, close - 1) : command;
      return true;
    }
    return false;
  }
  bool Exists(const std::string& windows) const { return fs::exists(Host(windows)); }
  // What changed since the installation, with the names that hold times or random parts
  // made comparable between runs; `left` is a file of the machine left out of it.
  std::multiset<std::string> Changes(const std::string& left = "") {
    static const std::regex copy("[0-9]+uninstall\\.exe");
    static const std::regex moved("(VIRudedaDezuv(_x64)?\\.dll)[0-9]{14}");
    static const std::regex identity("( uuid +REG_NONE +)[0-9A-F]+");
    std::multiset<std::string> out;
    for (std::string line : Lines(Kxmachine({"diff", dir_, "before"}).out)) {
      if (!left.empty() && line == "+ file " + left) continue;
      line = std::regex_replace(line, copy, "<n>uninstall.exe");
      line = std::regex_replace(line, moved, "$1<time>");
      out.insert(std::regex_replace(line, identity, "$1<sealed>"));
    }
    return out;
  }
  std::multiset<std::string> Pending() {
    std::vector<std::string> lines = Lines(Kxmachine({"pending", dir_}).out);
    return std::multiset<std::string>(lines.begin(), lines.end());
  }
  std::string IntegrityCheck() {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2((dir_ + "/registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      result.clear();
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
          result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
  }

 private:
  const std::string& dir_ = root();
};

// The changes of an uninterrupted removal, made once.
const std::multiset<std::string>& CleanRemoval() {
  static const std::multiset<std::string> changes = [] {
    Machine m;
    if (!m.Install()) return std::multiset<std::string>{"install failed"};
    m.Run(std::string(kRoot) + "\\1.4.1.7061\\uninstall.exe");
    return m.Changes();
  }();
  return changes;
}

class RemovalRerunTest : public ::testing::TestWithParam<int> {};

TEST_P(RemovalRerunTest, KilledAfterStepThenRerunEndsAsACleanRemoval) {
  const int step = GetParam();
  const std::multiset<std::string>& clean = CleanRemoval();
  ASSERT_FALSE(clean.count("install failed"));
  ASSERT_TRUE(clean.count("- dir " + std::string(kRoot)));

  Machine m;
  ASSERT_TRUE(m.Install());
  ASSERT_TRUE(m.SetFact("removal_stop_after_step", step));
  kxtest::ToolResult first;
  std::thread run([&] { first = m.Run(std::string(kRoot) + "\\1.4.1.7061\\uninstall.exe"); });
  // Wait until the removal has just finished the step (a generous bound: the statistics
  // record and regsvr32 come before some steps).
  const std::string marker = "removal stopped after step " + std::to_string(step);
  const bool parked = kxtest::PollFor([&] { return m.DebugOutputSeen(marker); },
                                      std::chrono::seconds(120), std::chrono::milliseconds(20));
  std::string id, copy;
  bool found = parked && m.FindUninstaller(&id, &copy);
  if (found) Kxmachine({"ps", "kill", m.dir(), id});
  run.join();
  ASSERT_TRUE(parked) << "the removal never reached the end of step " << step;
  ASSERT_TRUE(found);
  EXPECT_EQ(first.exit_code, 1) << first.err;
  std::string ignored_id, ignored_path;
  EXPECT_FALSE(m.FindUninstaller(&ignored_id, &ignored_path)) << "still running after the kill";
  EXPECT_EQ(m.IntegrityCheck(), "ok");

  // Run again from the uninstaller the install folder still holds, else from the copy.
  ASSERT_TRUE(m.SetFact("removal_stop_after_step", Json::Value()));
  const std::string installed = std::string(kRoot) + "\\1.4.1.7061\\uninstall.exe";
  const std::string again = m.Exists(installed) ? installed : copy;
  ASSERT_TRUE(m.Exists(again)) << again;
  kxtest::ToolResult rerun = m.Run(again);
  EXPECT_EQ(rerun.exit_code, 1) << rerun.err;

  // The copy that was killed stays in the temporary folder, unlisted for deletion, as it
  // would on Windows; everything else is what a clean removal leaves.
  // (Within the same second the rerun's copy takes the killed copy's name and place.)
  EXPECT_TRUE(m.Exists(copy)) << copy;
  bool replaced = m.Pending().count("delete " + copy) > 0;
  std::multiset<std::string> changes = m.Changes(replaced ? "" : copy);
  for (const std::string& line : clean)
    EXPECT_EQ(changes.count(line), clean.count(line)) << "after the rerun: " << line;
  for (const std::string& line : changes)
    EXPECT_TRUE(clean.count(line)) << "not in a clean removal: " << line;
  EXPECT_EQ(m.IntegrityCheck(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Steps, RemovalRerunTest, ::testing::Range(1, kSteps + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "AfterStep" + std::to_string(info.param);
                         });

}  // namespace
