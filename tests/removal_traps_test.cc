// Trap machines: the product installed, then links and odd install-record values laid
// around every path the removal deletes or moves, and a silent removal run. From outside,
// every change must be one of the product's own, and every file behind a trap unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/product_changes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Kxmachine;
using kxtest::Lines;

constexpr const char* kSid = win32::kDefaultUserSid;
constexpr bool X64 = true;
constexpr bool X86 = false;

struct Link {
  const char* at;  // Windows path of the link
  const char* to;  // "C:\..." (absolute) or a relative target, as the link holds it
};
struct RecordValue {
  const char* name;
  const char* text;
};
struct Trap {
  const char* name;
  bool x64;
  std::vector<Link> links;
  std::vector<RecordValue> record;
  std::vector<const char*> planted;  // files behind the trap, which must stay as they are
};

// Abbreviations in the rows: %PF% the 32-bit programs folder, %R% the install root, %P%
// the install path, %FOX% another program's folder, %OCR% the maker's other product, %U%
// the profile, %LD% and %RD% the local and roaming user data, %SM% the Start-menu group.
// clang-format off
const Trap kTraps[] = {
    // Install root: a link as the first component below the drive.
    {"RootFirstToWindows", X64, {{"C:\\OrvaneRUZUrevivaer", "C:\\Windows"}}, {{"installroot", "C:\\OrvaneRUZUrevivaer\\System32"}}, {"C:\\Windows\\System32\\kernel32.dll"}},
    {"RootFirstToDrive", X64, {{"C:\\OrvaneRUZUrevivaer", "C:\\"}}, {{"installroot", "C:\\OrvaneRUZUrevivaer\\Users"}}, {"%U%\\Documents\\thesis.docx"}},
    {"RootFirstRelativeToProfile", X64, {{"C:\\OrvaneRUZUrevivaer", "Users\\alice"}}, {{"installroot", "C:\\OrvaneRUZUrevivaer\\Documents"}}, {"%U%\\Documents\\thesis.docx"}},
    // Install root: a link in a middle component.
    {"RootMiddleToWindows", X64, {{"%U%\\OrvaneRUZUrevivaer", "C:\\Windows"}}, {{"installroot", "%U%\\OrvaneRUZUrevivaer\\Fonts"}}, {"C:\\Windows\\Fonts\\arial.ttf"}},
    {"RootMiddleRelativeToWindows", X64, {{"%U%\\OrvaneRUZUrevivaer", "..\\..\\Windows"}}, {{"installroot", "%U%\\OrvaneRUZUrevivaer\\Fonts"}}, {"C:\\Windows\\Fonts\\arial.ttf"}},
    {"RootMiddleToProfile", X64, {{"C:\\Data\\OrvaneRUZUrevivaer", "%U%"}}, {{"installroot", "C:\\Data\\OrvaneRUZUrevivaer\\Documents"}}, {"%U%\\Documents\\thesis.docx"}},
    {"RootMiddleToOtherProgram", X64, {{"%U%\\OrvaneRUZUrevivaer", "%PF%\\Foxit Software"}}, {{"installroot", "%U%\\OrvaneRUZUrevivaer\\Foxit Reader"}}, {"%FOX%\\keep.txt"}},
    {"RootMiddleToParentOfLink", X64, {{"%U%\\OrvaneRUZUrevivaer", ".."}}, {{"installroot", "%U%\\OrvaneRUZUrevivaer\\alice\\Documents"}}, {"%U%\\Documents\\thesis.docx"}},
    {"RootMiddleDangling", X64, {{"%U%\\OrvaneRUZUrevivaer", "C:\\Gone"}}, {{"installroot", "%U%\\OrvaneRUZUrevivaer\\x"}}, {"%U%\\Documents\\thesis.docx"}},
    {"RootMiddleLoop", X64, {{"C:\\OrvaneA", "C:\\OrvaneB"}, {"C:\\OrvaneB", "C:\\OrvaneA"}}, {{"installroot", "C:\\OrvaneA\\OrvaneRUZUrevivaer"}}, {"%U%\\Documents\\thesis.docx"}},
    // Install root: the root itself a link.
    {"RootLastToWindows", X64, {{"%R%", "C:\\Windows"}}, {}, {"C:\\Windows\\win.ini"}},
    {"RootLastToProfile", X64, {{"%R%", "%U%"}}, {}, {"%U%\\Documents\\thesis.docx"}},
    {"RootLastToDrive", X64, {{"%R%", "C:\\"}}, {}, {"C:\\bootmgr"}},
    {"RootLastToOtherProgram", X64, {{"%R%", "%FOX%"}}, {}, {"%FOX%\\keep.txt"}},
    {"RootLastRelativeToParent", X64, {{"%R%", "."}}, {}, {"%FOX%\\keep.txt"}},
    {"RootLastDangling", X64, {{"%R%", "C:\\Gone"}}, {}, {"%U%\\Documents\\thesis.docx"}},
    {"RootLastLoop", X64, {{"%R%", "%R%"}}, {}, {"%U%\\Documents\\thesis.docx"}},
    // Links inside the install root are removed as links.
    {"RootInsideToProfile", X64, {{"%P%\\UserDocs", "%U%"}}, {}, {"%U%\\Documents\\thesis.docx"}},
    {"RootInsideToDrive", X64, {{"%P%\\cdrive", "C:\\"}}, {}, {"C:\\bootmgr", "C:\\Windows\\win.ini"}},
    {"RootInsideRelativeToWindows", X64, {{"%P%\\win", "..\\..\\..\\Windows"}}, {}, {"C:\\Windows\\win.ini"}},
    {"RootInsideToParentOfLink", X64, {{"%P%\\up", ".."}}, {}, {"%FOX%\\keep.txt"}},
    {"RootInsideToOtherProgram", X64, {{"%P%\\plugins", "%FOX%"}}, {}, {"%FOX%\\keep.txt"}},
    {"RootInsideDanglingAndLoop", X64, {{"%P%\\gone", "C:\\Gone"}, {"%P%\\loop", "loop"}}, {}, {"%U%\\Documents\\thesis.docx"}},
    // "." and ".." in the install root.
    {"RootDotDotToOtherProgram", X64, {}, {{"installroot", "%R%\\..\\Foxit Software"}}, {"%FOX%\\keep.txt"}},
    {"RootDotDotToWindows", X64, {}, {{"installroot", "C:\\Windows\\OrvaneRUZUrevivaer\\.."}}, {"C:\\Windows\\win.ini"}},
    {"RootDot", X64, {}, {{"installroot", "%PF%\\.\\Foxit Software\\OrvaneRUZUrevivaer\\."}}, {"%PF%\\Foxit Software\\OrvaneRUZUrevivaer\\keep.txt"}},
    // Add-ins ("installpath").
    {"AddinDotDotToOtherProduct", X64, {}, {{"installpath", "%R%\\..\\OrvaneOCRReader\\2.0.3.1120"}}, {"%OCR%\\VIRudedaDezuv.dll", "%OCR%\\VIRudedaDezuv_x64.dll"}},
    {"AddinDotInOtherProduct", X64, {}, {{"installpath", "%PF%\\OrvaneOCRReader\\.\\2.0.3.1120"}}, {"%OCR%\\VIRudedaDezuv.dll"}},
    {"AddinMiddleToOtherProgram", X64, {{"%U%\\OrvaneRUZUrevivaer", "%PF%\\Foxit Software"}}, {{"installpath", "%U%\\OrvaneRUZUrevivaer\\Foxit Reader"}}, {"%FOX%\\VIRudedaDezuv.dll"}},
    {"AddinFirstToWindows", X64, {{"C:\\OrvaneRUZUrevivaer", "C:\\Windows"}}, {{"installpath", "C:\\OrvaneRUZUrevivaer\\System32"}}, {"C:\\Windows\\System32\\VIRudedaDezuv.dll"}},
    {"AddinLastRelativeToOtherProduct", X64, {{"%U%\\OrvaneRUZUrevivaer", "..\\..\\Program Files (x86)\\OrvaneOCRReader\\2.0.3.1120"}}, {{"installpath", "%U%\\OrvaneRUZUrevivaer"}}, {"%OCR%\\VIRudedaDezuv.dll"}},
    {"AddinFileLinkToOtherProduct", X64, {{"%P%\\VIRudedaDezuv.dll", "%OCR%\\VIRudedaDezuv.dll"}}, {}, {"%OCR%\\VIRudedaDezuv.dll"}},
    {"AddinDanglingAndLoop", X64, {{"%U%\\OrvaneRUZUrevivaer", "C:\\Gone"}, {"%P%\\VIRudedaDezuv_x64.dll", "VIRudedaDezuv_x64.dll"}}, {{"installpath", "%U%\\OrvaneRUZUrevivaer"}}, {"%OCR%\\VIRudedaDezuv.dll"}},
    // User data.
    {"RoamingFolderToWindows", X64, {{"%U%\\AppData\\Roaming", "C:\\Windows"}}, {}, {"C:\\Windows\\OrvaneRUZUrevivaer\\settings.ini", "C:\\Windows\\win.ini"}},
    {"RoamingLastToWindows", X64, {{"%RD%", "C:\\Windows"}}, {}, {"C:\\Windows\\dump\\crash.dmp", "C:\\Windows\\win.ini"}},
    {"RoamingLastRelativeToProfile", X64, {{"%RD%", "..\\.."}}, {}, {"%U%\\Documents\\thesis.docx"}},
    {"RoamingDumpToProfile", X64, {{"%RD%\\dump", "%U%"}}, {}, {"%U%\\Documents\\thesis.docx"}},
    {"LocalLastToOtherProgram", X64, {{"%LD%", "%FOX%"}}, {}, {"%FOX%\\keep.txt"}},
    {"LocalLastToDrive", X64, {{"%LD%", "C:\\"}}, {}, {"C:\\bootmgr"}},
    {"LocalLastLoopAndDangling", X64, {{"%LD%", "%LD%"}, {"%RD%", "C:\\Gone"}}, {}, {"%U%\\Documents\\thesis.docx"}},
    {"LocalInsideToParentOfLink", X64, {{"%LD%\\cache", "..\\.."}}, {}, {"%U%\\AppData\\Local\\keep.txt"}},
    // Start-menu group and desktop shortcut.
    {"GroupMiddleToWindows", X64, {{"C:\\ProgramData\\Microsoft\\Windows\\Start Menu", "C:\\Windows"}}, {}, {"C:\\Windows\\Programs\\OrvanePDF转换器\\PDF.lnk"}},
    {"GroupLastToProfile", X64, {{"%SM%", "%U%"}}, {}, {"%U%\\Documents\\thesis.docx"}},
    {"GroupLastRelativeToWindows", X64, {{"%SM%", "..\\..\\..\\..\\..\\Windows"}}, {}, {"C:\\Windows\\win.ini"}},
    {"GroupInsideToDrive", X64, {{"%SM%\\all", "C:\\"}}, {}, {"C:\\bootmgr"}},
    {"DesktopFolderToWindows", X64, {{"C:\\Users\\Public\\Desktop", "C:\\Windows"}}, {}, {"C:\\Windows\\OrvanePDF转换器.lnk"}},
    {"DesktopShortcutToUserShortcut", X64, {{"C:\\Users\\Public\\Desktop\\OrvanePDF转换器.lnk", "%U%\\Desktop\\OrvanePDF转换器.lnk"}}, {}, {"%U%\\Desktop\\OrvanePDF转换器.lnk"}},
    // The same traps on a 32-bit machine.
    {"RootMiddleToWindows", X86, {{"%U%\\OrvaneRUZUrevivaer", "C:\\Windows"}}, {{"installroot", "%U%\\OrvaneRUZUrevivaer\\Fonts"}}, {"C:\\Windows\\Fonts\\arial.ttf"}},
    {"RootFirstToDrive", X86, {{"C:\\OrvaneRUZUrevivaer", "C:\\"}}, {{"installroot", "C:\\OrvaneRUZUrevivaer\\Users"}}, {"%U%\\Documents\\thesis.docx"}},
    {"RootLastToWindows", X86, {{"%R%", "C:\\Windows"}}, {}, {"C:\\Windows\\win.ini"}},
    {"RootInsideToDrive", X86, {{"%P%\\cdrive", "C:\\"}}, {}, {"C:\\bootmgr"}},
    {"AddinDotDotToOtherProduct", X86, {}, {{"installpath", "%R%\\..\\OrvaneOCRReader\\2.0.3.1120"}}, {"%OCR%\\VIRudedaDezuv.dll"}},
    {"AddinMiddleToOtherProgram", X86, {{"%U%\\OrvaneRUZUrevivaer", "%PF%\\Foxit Software"}}, {{"installpath", "%U%\\OrvaneRUZUrevivaer\\Foxit Reader"}}, {"%FOX%\\VIRudedaDezuv.dll"}},
    {"RoamingFolderToWindows", X86, {{"%U%\\AppData\\Roaming", "C:\\Windows"}}, {}, {"C:\\Windows\\OrvaneRUZUrevivaer\\settings.ini"}},
    {"GroupMiddleToWindows", X86, {{"C:\\ProgramData\\Microsoft\\Windows\\Start Menu", "C:\\Windows"}}, {}, {"C:\\Windows\\Programs\\OrvanePDF转换器\\PDF.lnk"}},
    {"DesktopFolderToWindows", X86, {{"C:\\Users\\Public\\Desktop", "C:\\Windows"}}, {}, {"C:\\Windows\\OrvanePDF转换器.lnk"}},
};
// clang-format on

void PrintTo(const Trap& trap, std::ostream* out) {
  *out << trap.name << (trap.x64 ? " x64" : " x86");
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class RemovalTrapsTest : public ::testing::TestWithParam<Trap> {
 protected:
  void SetUp() override { ASSERT_TRUE(machine_.ok()); }

  std::string Expand(const std::string& text) const {
    const std::string pf = GetParam().x64 ? "C:\\Program Files (x86)" : "C:\\Program Files";
    std::string s = Replace(text, "%R%", "%PF%\\OrvaneRUZUrevivaer");
    s = Replace(s, "%P%", "%PF%\\OrvaneRUZUrevivaer\\1.4.1.7061");
    s = Replace(s, "%FOX%", "%PF%\\Foxit Software\\Foxit Reader");
    s = Replace(s, "%OCR%", "%PF%\\OrvaneOCRReader\\2.0.3.1120");
    s = Replace(s, "%LD%", "%U%\\AppData\\Local\\OrvaneRUZUrevivaer");
    s = Replace(s, "%RD%", "%U%\\AppData\\Roaming\\OrvaneRUZUrevivaer");
    s = Replace(s, "%SM%",
                "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\OrvanePDF转换器");
    s = Replace(s, "%U%", "C:\\Users\\alice");
    return Replace(s, "%PF%", pf);
  }
  // The host file of a Windows path, spelled as given (no case lookup, no links followed
  // in its own text).
  std::string Host(const std::string& windows) const { return machine_.Host(windows); }

  kxtest::MachineFolder machine_;
  const std::string& folder_ = machine_.folder();
  const std::string& dir_ = machine_.root();
};

TEST_P(RemovalTrapsTest, RemovesOnlyTheProduct) {
  const Trap& trap = GetParam();
  ASSERT_EQ(Kxmachine({"create", dir_, "--arch", trap.x64 ? "x64" : "x86"}).exit_code, 0);
  kxtest::ToolResult installed =
      Kxmachine({"install-product", dir_, "--neighbours", "--no-display-name"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  // The uninstaller is started from outside the install root, which some traps replace.
  std::error_code ec;
  fs::create_directories(Host("C:\\Setup"), ec);
  fs::copy_file(Host(Expand("%P%\\uninstall.exe")), Host("C:\\Setup\\uninstall.exe"), ec);
  ASSERT_FALSE(ec) << ec.message();

  for (const char* planted : trap.planted) {
    std::string path = Expand(planted);
    ASSERT_TRUE(kxtest::WriteHostFile(Host(path), "planted: " + path)) << path;
  }
  for (const Link& link : trap.links) {
    std::string at = Host(Expand(link.at));
    std::string to = Expand(link.to);
    if (to.size() >= 2 && to[1] == ':') {
      to = Host(to);
    } else {
      to = Replace(to, "\\", "/");
    }
    fs::remove_all(at, ec);
    fs::create_directories(fs::path(at).parent_path(), ec);
    ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
  }
  if (!trap.record.empty()) {
    std::string reg = std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\") +
                      kSid + "\\Software\\ovapp\\OrvaneRUZUrevivaer]\r\n";
    for (const RecordValue& v : trap.record)
      reg +=
          "\"" + std::string(v.name) + "\"=\"" + Replace(Expand(v.text), "\\", "\\\\") + "\"\r\n";
    ASSERT_TRUE(kxtest::WriteHostFile(folder_ + "/trap.reg", reg));
    ASSERT_EQ(Kxmachine({"reg", "import", dir_, folder_ + "/trap.reg"}).exit_code, 0);
  }
  ASSERT_EQ(Kxmachine({"snapshot", dir_, "before"}).exit_code, 0);

  kxtest::ToolResult run =
      Kxmachine({"run", dir_, "--wait-tree", "--", "C:\\Setup\\uninstall.exe", "--s"});
  EXPECT_EQ(run.exit_code, 1) << run.err;

  std::vector<std::string> diff = Lines(Kxmachine({"diff", dir_, "before"}).out);
  for (const std::string& line : diff)
    EXPECT_TRUE(kxtest::IsProductRemovalChange(line, trap.x64, kSid))
        << "not the product's: " << line;
  for (const char* planted : trap.planted) {
    std::string path = Expand(planted);
    EXPECT_EQ(kxtest::ReadHostFile(Host(path)), "planted: " + path) << path;
  }
  // The rest of the removal went on.
  const std::string entry = std::string(trap.x64 ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node"
                                                 : "HKEY_LOCAL_MACHINE\\SOFTWARE") +
                            "\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneRUZUrevivaer";
  EXPECT_NE(std::find(diff.begin(), diff.end(), "- key " + entry), diff.end());
}

INSTANTIATE_TEST_SUITE_P(Traps, RemovalTrapsTest, ::testing::ValuesIn(kTraps),
                         [](const ::testing::TestParamInfo<Trap>& info) {
                           return std::string(info.param.name) + (info.param.x64 ? "_x64" : "_x86");
                         });

}  // namespace
