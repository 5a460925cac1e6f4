// A silent removal end to end: a machine with the product installed and running, its
// neighbours around it, and uninstall.exe started as a setup program starts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "tests/support/product_changes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "win32/machine/desktop.h"
#include "win32/machine/machine.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Kxmachine;
using kxtest::Lines;

constexpr const char* kSid = win32::kDefaultUserSid;

class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(machine_.ok()); }

  void Install(std::vector<std::string> create_args, std::vector<std::string> install_args) {
    create_args.insert(create_args.begin(), {"create", dir_});
    ASSERT_EQ(Kxmachine(create_args).exit_code, 0);
    install_args.insert(install_args.begin(), {"install-product", dir_});
    kxtest::ToolResult r = Kxmachine(install_args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(Kxmachine({"snapshot", dir_, "before"}).exit_code, 0);
  }

  kxtest::ToolResult Uninstall(const std::string& root, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"run", dir_, "--wait-tree"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--", root + "\\1.4.1.7061\\uninstall.exe", "--s"});
    return Kxmachine(args);
  }

  std::vector<std::string> Diff() { return Lines(Kxmachine({"diff", dir_, "before"}).out); }
  std::vector<std::string> Pending() { return Lines(Kxmachine({"pending", dir_}).out); }
  std::string Ps() { return Kxmachine({"ps", "list", dir_}).out; }
  std::vector<Json::Value> ProgramCalls(const std::string& image) {
    std::vector<Json::Value> out;
    for (const Json::Value& e : win32::ReadDesktopLog(dir_))
      if (e["kind"].asString() == "program" && e["image"].asString() == image) out.push_back(e);
    return out;
  }

  kxtest::MachineFolder machine_;
  const std::string& folder_ = machine_.folder();
  const std::string& dir_ = machine_.root();
};

using kxtest::QuoteRegex;

TEST_F(RemovalTest, SilentRemovalRemovesTheProductAndNothingElse) {
  Install({}, {"--running", "--neighbours", "--no-display-name"});
  const std::string root = "C:\\Program Files (x86)\\OrvaneRUZUrevivaer";
  const std::string hku = "HKEY_USERS\\" + std::string(kSid);
  const std::string temp = "C:\\Users\\alice\\AppData\\Local\\Temp\\";

  kxtest::ToolResult r = Uninstall(root);
  EXPECT_EQ(r.exit_code, 1) << r.err;

  std::vector<std::string> diff = Diff();
  std::set<std::string> lines(diff.begin(), diff.end());
  for (const std::string& line : diff)
    EXPECT_TRUE(kxtest::IsProductRemovalChange(line, true, kSid)) << "unexpected change: " << line;

  // Everything the product had is gone.
  for (const std::string& gone : std::vector<std::string>{
           "- dir " + root,
           "- dir C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\OrvanePDF转换器",
           "- file C:\\Users\\Public\\Desktop\\OrvanePDF转换器.lnk",
           "- dir C:\\Users\\alice\\AppData\\Local\\OrvaneRUZUrevivaer",
           "- dir C:\\Users\\alice\\AppData\\Roaming\\OrvaneRUZUrevivaer",
           "- key "
           "HKEY_LOCAL_"
           "MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneRU"
           "ZUrevivaer",
           "- key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\OrvaneRUZUrevivaerSvc",
           "- key " + hku + "\\Software\\ovapp\\OrvaneRUZUrevivaer",
       })
    EXPECT_TRUE(lines.count(gone)) << "still there: " << gone;
  int verbs = 0;
  for (const std::string& line : diff)
    if (line.rfind("- key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\SystemFileAssociations\\", 0) ==
            0 &&
        line.find("\\Shell\\") != std::string::npos && line.find("\\command") == std::string::npos)
      ++verbs;
  EXPECT_EQ(verbs, 16);
  EXPECT_EQ(std::count_if(diff.begin(), diff.end(),
                          [](const std::string& l) {
                            return l[0] == '+' && l.find(" uuid ") == std::string::npos;
                          }),
            5);

  // The programs were ended; Office, which held the 64-bit add-in, still runs.
  std::string ps = Ps();
  for (const char* program : {"OrvaneRUZUrevivaer.exe", "ConvertCore.exe",
                              "VAVADIzororaDadedor.exe", "RUZUrevivaCrashHelper.exe"})
    EXPECT_EQ(ps.find(program), std::string::npos) << program;
  EXPECT_NE(ps.find("WINWORD.EXE"), std::string::npos);
  // Both add-ins were unregistered with "/u -s" and the quoted path.
  std::vector<Json::Value> regsvr = ProgramCalls("regsvr32.exe");
  ASSERT_EQ(regsvr.size(), 2u);
  EXPECT_NE(regsvr[0]["command_line"].asString().find("/u -s \"" + root +
                                                      "\\1.4.1.7061\\VIRudedaDezuv.dll\""),
            std::string::npos);

  // Add-ins and the copy are listed for deletion at the next restart.
  std::vector<std::string> pending = Pending();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      pending[0], std::regex("delete " + QuoteRegex(temp) + "VIRudedaDezuv\\.dll[0-9]{14}")));
  EXPECT_TRUE(std::regex_match(
      pending[1], std::regex("delete " + QuoteRegex(temp) + "VIRudedaDezuv_x64\\.dll[0-9]{14}")));
  EXPECT_TRUE(std::regex_match(pending[2],
                               std::regex("delete " + QuoteRegex(temp) + "[0-9]+uninstall\\.exe")));

  // After a restart they are gone too.
  ASSERT_EQ(Kxmachine({"reboot", dir_}).exit_code, 0);
  EXPECT_TRUE(Pending().empty());
  for (const std::string& line : Diff())
    EXPECT_EQ(line.rfind("+ file", 0), std::string::npos) << line;
}

TEST_F(RemovalTest, ThirtyTwoBitMachineHandlesOnlyTheThirtyTwoBitAddin) {
  Install({"--arch", "x86"}, {"--no-display-name"});
  EXPECT_EQ(Uninstall("C:\\Program Files\\OrvaneRUZUrevivaer").exit_code, 1);
  std::vector<Json::Value> regsvr = ProgramCalls("regsvr32.exe");
  ASSERT_EQ(regsvr.size(), 1u);
  EXPECT_NE(regsvr[0]["command_line"].asString().find("VIRudedaDezuv.dll\""), std::string::npos);
  std::vector<std::string> pending = Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_NE(pending[0].find("VIRudedaDezuv.dll"), std::string::npos);
  EXPECT_FALSE(fs::exists(machine_.Host("C:\\Program Files\\OrvaneRUZUrevivaer")));
}

TEST_F(RemovalTest, RefusedElevationStillMovesTheAddinsAway) {
  Install({}, {"--no-display-name"});
  // An administrator's console starts the uninstaller; the prompt for regsvr32 is refused.
  machine_.SetFact("elevation", "refuse");
  EXPECT_EQ(Uninstall("C:\\Program Files (x86)\\OrvaneRUZUrevivaer", {"--elevated"}).exit_code, 1);
  EXPECT_TRUE(ProgramCalls("regsvr32.exe").empty());
  std::vector<std::string> pending = Pending();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_NE(pending[0].find("VIRudedaDezuv.dll"), std::string::npos);
  EXPECT_NE(pending[1].find("VIRudedaDezuv_x64.dll"), std::string::npos);
}

TEST_F(RemovalTest, JunctionInTheInstallRootLeavesItsTargetAlone) {
  Install({}, {"--no-display-name"});
  std::string documents = machine_.Host("C:\\Users\\alice\\Documents");
  ASSERT_TRUE(kxtest::WriteHostFile(documents + "/thesis.docx", "years of work"));
  ASSERT_TRUE(kxtest::WriteHostFile(documents + "/notes/todo.txt", "more"));
  std::string root = machine_.Host("C:\\Program Files (x86)\\OrvaneRUZUrevivaer");
  ASSERT_EQ(::symlink(documents.c_str(), (root + "/1.4.1.7061/UserDocs").c_str()), 0);
  EXPECT_EQ(Uninstall("C:\\Program Files (x86)\\OrvaneRUZUrevivaer").exit_code, 1);
  EXPECT_EQ(kxtest::ReadHostFile(documents + "/thesis.docx"), "years of work");
  EXPECT_TRUE(fs::exists(documents + "/notes/todo.txt"));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(RemovalTest, InstallRootThatDoesNotNameTheProductStays) {
  Install({}, {"--no-display-name"});
  std::string shared = machine_.Host("C:\\Program Files (x86)\\Common Files\\Orvane");
  ASSERT_TRUE(kxtest::WriteHostFile(shared + "/shared.dll", "x"));
  for (const char* root :
       {"C:\\Program Files (x86)\\Common Files\\Orvane",
        "C:\\Program Files (x86)\\Common Files\\OrvaneRUZUrevivaer\\..\\Orvane"}) {
    ASSERT_EQ(Kxmachine({"snapshot", dir_, "before"}).exit_code, 0);
    std::string reg =
        std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\") + kSid +
        "\\Software\\ovapp\\OrvaneRUZUrevivaer]\r\n\"installroot\"=\"" +
        std::regex_replace(root, std::regex(R"(\\)"), R"(\\)") + "\"\r\n" +
        "\"installpath\"=\"C:\\\\Program Files (x86)\\\\OrvaneRUZUrevivaer\\\\1.4.1.7061\"\r\n";
    ASSERT_TRUE(kxtest::WriteHostFile(folder_ + "/root.reg", reg));
    ASSERT_EQ(Kxmachine({"reg", "import", dir_, folder_ + "/root.reg"}).exit_code, 0);
    Uninstall("C:\\Program Files (x86)\\OrvaneRUZUrevivaer");
    EXPECT_TRUE(fs::exists(shared + "/shared.dll")) << root;
  }
}

}  // namespace
