// A silent removal end to end: a machine with the product installed and running, its
// neighbours around it, and uninstall.exe started as a setup program starts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include "base/json.h"
#include "tests/support/product_changes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "tests/support/wine_machine.h"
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

// The same removal on both kinds of machine: a stand-in machine, and a Wine machine where the
// Windows build of uninstall.exe runs on Wine's own system (regsvr32, the service manager,
// the file system and the registry are Wine's). The checks read only what the machine tool
// reports from outside.
class SilentRemovalTest : public ::testing::TestWithParam<bool> {
 protected:
  bool wine() const { return GetParam(); }

  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    if (wine()) {
      std::string why;
      template_ = kxtest::WineTemplate(&why);
      if (template_.empty()) {
        if (kxtest::WineTestsRequired()) FAIL() << why;
        GTEST_SKIP() << why;
      }
      places_.sid = kxtest::kWineUserSid;
      places_.profile = kxtest::WineProfile();
      places_.public_profile = "C:\\users\\Public";
      places_.temp = kxtest::WineProfile() + "\\Temp\\";
    } else {
      places_.sid = kSid;
    }
  }
  void TearDown() override { kxtest::StopWineMachine(dir_); }

  // Makes the machine, with the maker's services when `serve` (its network and trusted CA
  // are the machine's before the product comes), installs the product and takes the
  // snapshot "before".
  void Install(std::vector<std::string> install_args, bool serve = false) {
    std::vector<std::string> create = {"create", dir_};
    if (wine()) create.insert(create.end(), {"--wine", "--from", template_});
    kxtest::ToolResult r = Kxmachine(create);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (serve) {
      ASSERT_NO_FATAL_FAILURE(Serve());
    }
    install_args.insert(install_args.begin(), {"install-product", dir_});
    r = Kxmachine(install_args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(Kxmachine({"snapshot", dir_, "before"}).exit_code, 0);
  }

  // The maker's services for the machine, reached by their names.
  void Serve() {
    services_ = std::make_unique<kxtest::BackgroundProgram>(
        "kxmachine", std::vector<std::string>{"serve", dir_});
    std::string line;
    ASSERT_TRUE(services_->ReadLine(std::chrono::seconds(60), &line) && line == "ready") << line;
  }
  std::vector<Json::Value> Received() {
    std::vector<Json::Value> out;
    std::ifstream in(dir_ + "/log/received.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json::Value v;
      if (Kx::ParseJson(line, &v)) out.push_back(v);
    }
    return out;
  }

  kxtest::ToolResult Uninstall() {
    return Kxmachine({"run", dir_, "--wait-tree", "--", kxtest::kInstalledUninstaller, "--s"});
  }
  // Windows names are compared without their case.
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  std::string Host(const std::string& windows_path) { return machine_.Host(windows_path); }

  kxtest::MachineFolder machine_;
  const std::string& dir_ = machine_.root();
  std::string template_;
  kxtest::RemovalPlaces places_;
  std::unique_ptr<kxtest::BackgroundProgram> services_;
};

INSTANTIATE_TEST_SUITE_P(Machines, SilentRemovalTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Wine" : "StandIn");
                         });

TEST_P(SilentRemovalTest, RemovesTheProductAndNothingElse) {
  Install({"--running", "--neighbours", "--no-display-name"}, true);
  const std::string root = "C:\\Program Files (x86)\\OrvaneRUZUrevivaer";
  const std::string hku = "HKEY_USERS\\" + places_.sid;

  kxtest::ToolResult r = Uninstall();
  EXPECT_EQ(r.exit_code, 1) << r.err;

  const std::vector<std::string> diff = Lines(Kxmachine({"diff", dir_, "before"}).out);
  for (const std::string& line : diff)
    EXPECT_TRUE(kxtest::IsProductRemovalChange(line, places_)) << "unexpected change: " << line;
  std::set<std::string> lines;
  for (const std::string& line : diff) lines.insert(Lower(line));

  // Everything the product had is gone, the add-ins' classes of both word sizes with it.
  for (const std::string& gone : std::vector<std::string>{
           "- dir " + root,
           "- dir C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\OrvanePDF转换器",
           "- file " + places_.public_profile + "\\Desktop\\OrvanePDF转换器.lnk",
           "- dir " + places_.profile + "\\AppData\\Local\\OrvaneRUZUrevivaer",
           "- dir " + places_.profile + "\\AppData\\Roaming\\OrvaneRUZUrevivaer",
           "- key HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\"
           "CurrentVersion\\Uninstall\\OrvaneRUZUrevivaer",
           "- key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\OrvaneRUZUrevivaerSvc",
           "- key " + hku + "\\Software\\ovapp\\OrvaneRUZUrevivaer",
           "- key HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Classes\\CLSID\\"
           "{36C38914-D7A3-4257-A9FD-F0610DE8F0DE}",
           "- key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\"
           "{4FCC532D-7699-4359-A82B-C08B034EBFD5}",
           "- key " + hku +
               "\\Software\\Microsoft\\Office\\Word\\Addins\\VIRudedaDezuv_x64.Connect",
       })
    EXPECT_TRUE(lines.count(Lower(gone))) << "still there: " << gone;
  int verbs = 0;
  for (const std::string& line : lines)
    if (line.rfind("- key hkey_local_machine\\software\\classes\\systemfileassociations\\", 0) ==
            0 &&
        line.find("\\shell\\") != std::string::npos && line.find("\\command") == std::string::npos)
      ++verbs;
  EXPECT_EQ(verbs, 16);
  // What the removal leaves: its copy, the two moved add-ins, the pending deletions, and on
  // the stand-in the compatibility mark of the copy (Wine has no compatibility assistant).
  EXPECT_EQ(std::count_if(diff.begin(), diff.end(),
                          [](const std::string& l) {
                            return l[0] == '+' && l.find(" uuid ") == std::string::npos;
                          }),
            wine() ? 4 : 5);
  if (!wine()) {
    // Both add-ins were unregistered with "/u -s" and the quoted path.
    std::vector<Json::Value> regsvr;
    for (const Json::Value& e : win32::ReadDesktopLog(dir_))
      if (e["kind"].asString() == "program" && e["image"].asString() == "regsvr32.exe")
        regsvr.push_back(e);
    ASSERT_EQ(regsvr.size(), 2u);
    EXPECT_NE(regsvr[0]["command_line"].asString().find("/u -s \"" + root +
                                                        "\\1.4.1.7061\\VIRudedaDezuv.dll\""),
              std::string::npos);
  }

  // The programs were ended; Office, which held the 64-bit add-in, still runs.
  const std::string ps = Kxmachine({"ps", "list", dir_}).out;
  for (const char* program : {"OrvaneRUZUrevivaer.exe", "ConvertCore.exe",
                              "VAVADIzororaDadedor.exe", "RUZUrevivaCrashHelper.exe"})
    EXPECT_EQ(ps.find(program), std::string::npos) << program;
  EXPECT_NE(ps.find("WINWORD.EXE"), std::string::npos);
  // The service is gone from the service manager.
  EXPECT_EQ(Kxmachine({"services", dir_}).out.find("OrvaneRUZUrevivaerSvc"), std::string::npos);
  EXPECT_NE(Kxmachine({"services", dir_}).out.find("OrvaneOCRReaderSvc"), std::string::npos);

  // Add-ins and the copy are listed for deletion at the next restart.
  const std::vector<std::string> pending = Lines(Kxmachine({"pending", dir_}).out);
  ASSERT_EQ(pending.size(), 3u);
  const std::string temp = QuoteRegex(places_.temp);
  const auto icase = std::regex::icase;
  EXPECT_TRUE(std::regex_match(
      pending[0], std::regex("delete " + temp + "VIRudedaDezuv\\.dll[0-9]{14}", icase)));
  EXPECT_TRUE(std::regex_match(
      pending[1], std::regex("delete " + temp + "VIRudedaDezuv_x64\\.dll[0-9]{14}", icase)));
  EXPECT_TRUE(
      std::regex_match(pending[2], std::regex("delete " + temp + "[0-9]+uninstall\\.exe", icase)));

  // The statistics service received the removal record, with the machine as it describes
  // itself.
  std::vector<Json::Value> records;
  for (const Json::Value& request : Received())
    if (request["path"].asString() == "/st/pdf_c_0") records.push_back(request);
  ASSERT_EQ(records.size(), 1u);
  const Json::Value& body = records[0]["body"];
  EXPECT_EQ(body["a004"]["product"].asString(), "OrvaneRUZUrevivaer");
  EXPECT_EQ(body["a004"]["channel"].asString(), "100234");
  EXPECT_EQ(body["data"]["type"].asInt(), 1);
  EXPECT_FALSE(body["a001"]["mac"].asString().empty());
  EXPECT_GE(body["a001"]["cpuNum"].asInt(), 1);

  // After a restart they are gone too.
  ASSERT_EQ(Kxmachine({"reboot", dir_}).exit_code, 0);
  EXPECT_TRUE(Lines(Kxmachine({"pending", dir_}).out).empty());
  for (const std::string& line : Lines(Kxmachine({"diff", dir_, "before"}).out))
    EXPECT_EQ(line.rfind("+ file", 0), std::string::npos) << line;
}

// The two checks that stop a silent removal before it removes anything: the uninstall entry
// still has its DisplayName, or another product of the shared list is still installed.
TEST_P(SilentRemovalTest, PreChecksStopTheRemoval) {
  const struct {
    const char* name;
    std::vector<std::string> install;
  } cases[] = {
      {"display name", {}},
      {"shared product still installed",
       {"--no-display-name", "--neighbours", "--shared-list", "OrvaneOCRReader"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ASSERT_NO_FATAL_FAILURE(Install(c.install));
    // The checks come before the copy to the temporary folder: the run ends with 0 and
    // nothing changed at all.
    EXPECT_EQ(Uninstall().exit_code, 0);
    EXPECT_EQ(Kxmachine({"diff", dir_, "before"}).out, "");
    // Only the first check says why, in a debug text (through the debug monitor of a Wine
    // machine, in its ANSI code page: Wine's default, 1252, has no Chinese).
    const std::string log = Kxmachine({"log", dir_}).out;
    EXPECT_EQ(log.find("DisplayName") != std::string::npos, c.install.empty()) << log;
  }
}

TEST_P(SilentRemovalTest, LinkInTheInstallRootLeavesItsTargetAlone) {
  Install({"--no-display-name"});
  // The link is a Linux symbolic link under the machine's C: drive: the stand-in shows it
  // as a junction, Wine as a reparse point.
  const std::string documents = Host(places_.profile + "\\Documents");
  ASSERT_TRUE(kxtest::WriteHostFile(documents + "/thesis.docx", "years of work"));
  ASSERT_TRUE(kxtest::WriteHostFile(documents + "/notes/todo.txt", "more"));
  const std::string root = Host("C:\\Program Files (x86)\\OrvaneRUZUrevivaer");
  ASSERT_EQ(::symlink(documents.c_str(), (root + "/1.4.1.7061/UserDocs").c_str()), 0);
  EXPECT_EQ(Uninstall().exit_code, 1);
  EXPECT_EQ(kxtest::ReadHostFile(documents + "/thesis.docx"), "years of work");
  EXPECT_TRUE(fs::exists(documents + "/notes/todo.txt"));
  if (!wine()) {
    EXPECT_FALSE(fs::exists(root));
  } else {
    // Wine shows the link as a folder reparse point but cannot remove it: RemoveDirectoryW
    // looks through it, finds the target not empty and fails with ERROR_DIR_NOT_EMPTY
    // (Windows removes the link itself). So the link stays, and the folders that hold it.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root))
      left.push_back(e.path().string().substr(root.size() + 1));
    EXPECT_EQ(left, (std::vector<std::string>{"1.4.1.7061", "1.4.1.7061/UserDocs"}));
  }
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
