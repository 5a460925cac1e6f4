// The machine tool's verbs on a Wine machine, as a person uses them from a shell: what they
// change is what Wine's own tools then see.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/poll.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "tests/support/wine_machine.h"

namespace {

using kxtest::Kxmachine;
using kxtest::Lines;

class WineMachineToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    std::string why;
    const std::string from = kxtest::WineTemplate(&why);
    if (from.empty()) {
      if (kxtest::WineTestsRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    kxtest::ToolResult r = Kxmachine({"create", dir_, "--wine", "--from", from});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override { kxtest::StopWineMachine(dir_); }
  // Wine's own reg.exe on the machine.
  kxtest::ToolResult WineReg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"reg"};
    all.insert(all.end(), args.begin(), args.end());
    return kxtest::RunProgram("/usr/bin/wine", all,
                              {"WINEPREFIX=" + dir_, "WINEDEBUG=-all", "DISPLAY="});
  }

  kxtest::MachineFolder machine_;
  const std::string& dir_ = machine_.root();
};

TEST_F(WineMachineToolTest, RegImportQueryAndExportGoThroughWinesRegistry) {
  const std::string file = machine_.folder() + "/in.reg";
  std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_CURRENT_USER\\Software\\KxTool\\子键]\r\n"
                         "\"名字\"=\"值\"\r\n\"n\"=dword:0000002a\r\n";
  ASSERT_EQ(Kxmachine({"reg", "import", dir_, file}).exit_code, 0);
  // Wine's reg.exe sees it.
  kxtest::ToolResult seen = WineReg({"query", "HKCU\\Software\\KxTool\\子键", "/v", "n"});
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_NE(seen.out.find("0x2a"), std::string::npos) << seen.out;
  kxtest::ToolResult query =
      Kxmachine({"reg", "query", dir_, "HKCU\\Software\\KxTool\\子键", "名字"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_NE(query.out.find("值"), std::string::npos) << query.out;
  EXPECT_EQ(Kxmachine({"reg", "query", dir_, "HKCU\\Software\\KxTool\\Nothing"}).exit_code, 1);

  const std::string out = machine_.folder() + "/out.reg";
  ASSERT_EQ(Kxmachine({"reg", "export", dir_, "HKCU\\Software\\KxTool", out}).exit_code, 0);
  std::ifstream in(out, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // UTF-16LE with a byte-order mark, the key under its full root name.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xff\xfe", 2));
  const std::string key = "HKEY_CURRENT_USER\\Software\\KxTool";
  std::string key16;
  for (char c : key) key16 += std::string{c, '\0'};
  EXPECT_NE(bytes.find(key16), std::string::npos);
}

TEST_F(WineMachineToolTest, PsStartListAndKill) {
  kxtest::ToolResult started = Kxmachine({"ps", "start", dir_, "vmtoolsd.exe"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const std::string id = Lines(started.out).at(0);
  EXPECT_EQ(Kxmachine({"ps", "start", dir_, "--user", "alice", "x.exe"}).exit_code, 1);
  EXPECT_NE(Kxmachine({"ps", "list", dir_}).out.find(id + "\tvmtoolsd.exe\t"), std::string::npos);
  EXPECT_EQ(Kxmachine({"ps", "kill", dir_, id}).exit_code, 0);
  EXPECT_TRUE(kxtest::PollFor(
      [&] {
        return Kxmachine({"ps", "list", dir_}).out.find("\tvmtoolsd.exe\t") == std::string::npos;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(Kxmachine({"ps", "kill", dir_, id}).exit_code, 1);  // already gone
  // Verbs that mean nothing on a Wine machine say so.
  EXPECT_EQ(Kxmachine({"windows", dir_}).exit_code, 1);
}

}  // namespace
