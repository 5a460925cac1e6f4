#include "tests/support/product_changes.h"

#include <map>
#include <regex>
#include <vector>

namespace kxtest {
namespace {

struct Patterns {
  std::vector<std::regex> all;
};

Patterns Build(bool x64, const std::string& sid) {
  const std::string root =
      std::string(x64 ? "C:\\Program Files (x86)" : "C:\\Program Files") + "\\OrvaneRUZUrevivaer";
  const std::string software32 =
      x64 ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node" : "HKEY_LOCAL_MACHINE\\SOFTWARE";
  const std::string hku = "HKEY_USERS\\" + sid;
  const std::string temp = "C:\\Users\\alice\\AppData\\Local\\Temp\\";
  const std::string associations =
      QuoteRegex("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\SystemFileAssociations\\");
  const std::string verb_key = associations +
                               "\\.(png|jpg|doc|docx|pptx|ppt|xls|xlsx)\\\\Shell\\\\转换为PDF|" +
                               associations +
                               "\\.pdf\\\\Shell\\\\(转换为Word|转换为Excel|转换为PPT|PDF合并|"
                               "PDF拆分|PDF加密|PDF解密|转换为图片)";
  const std::string gone = "- (file|dir|link) ";
  Patterns p;
  p.all = {
      // What may go.
      std::regex(gone + QuoteRegex(root) + "(\\\\.*)?"),
      std::regex(
          gone +
          QuoteRegex("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\OrvanePDF转换器") +
          "(\\\\.*)?"),
      std::regex(gone + QuoteRegex("C:\\Users\\Public\\Desktop\\OrvanePDF转换器.lnk")),
      std::regex(gone + QuoteRegex("C:\\Users\\alice\\AppData\\Local\\OrvaneRUZUrevivaer") +
                 "(\\\\.*)?"),
      std::regex(gone + QuoteRegex("C:\\Users\\alice\\AppData\\Roaming\\OrvaneRUZUrevivaer") +
                 "(\\\\.*)?"),
      std::regex("- (key|value) " +
                 QuoteRegex(software32 +
                            "\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneRUZUrevivaer") +
                 "([\\\\ ].*)?"),
      std::regex("- (key|value) (" + verb_key + ")([\\\\ ].*)?"),
      std::regex(
          "- (key|value) " +
          QuoteRegex(
              "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\OrvaneRUZUrevivaerSvc") +
          "([\\\\ ].*)?"),
      std::regex("- (key|value) " + QuoteRegex(hku + "\\Software\\ovapp\\OrvaneRUZUrevivaer") +
                 "([\\\\ ].*)?"),
      // The add-ins' registrations, as regsvr32 /u removes them.
      std::regex("- (key|value) "
                 "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\(WOW6432Node\\\\)?Classes\\\\(CLSID\\\\\\{[-0-"
                 "9A-F]+\\}|"
                 "VIRudedaDezuv(_x64)?\\.Connect)([\\\\ ].*)?"),
      std::regex("- (key|value) " + QuoteRegex(hku) +
                 "\\\\Software\\\\Microsoft\\\\Office\\\\(Word|Excel|PowerPoint)"
                 "\\\\Addins\\\\VIRudedaDezuv(_x64)?"
                 "\\.Connect([\\\\ ].*)?"),
      // What may appear.
      std::regex("\\+ file " + QuoteRegex(temp) + "[0-9]+uninstall\\.exe"),
      std::regex("\\+ file " + QuoteRegex(temp) + "VIRudedaDezuv(_x64)?\\.dll[0-9]{14}"),
      std::regex(
          "\\+ value " +
          QuoteRegex(
              hku +
              "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility "
              "Assistant\\Persisted ") +
          QuoteRegex(temp) + "[0-9]+uninstall\\.exe +REG_DWORD +0x1"),
      std::regex(
          "\\+ value " +
          QuoteRegex("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager "
                     "PendingFileRenameOperations") +
          " .*"),
      // The identity value, stored by the removal record when the machine had none.
      std::regex("\\+ value " + QuoteRegex(hku + "\\Software\\ovapp uuid") +
                 " +REG_NONE +[0-9A-F]+"),
  };
  return p;
}

}  // namespace

std::string QuoteRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

bool IsProductRemovalChange(const std::string& diff_line, bool x64, const std::string& sid) {
  static std::map<std::string, Patterns> built;  // by architecture and SID
  std::string id = (x64 ? "x64 " : "x86 ") + sid;
  auto it = built.find(id);
  if (it == built.end()) it = built.emplace(id, Build(x64, sid)).first;
  for (const std::regex& r : it->second.all)
    if (std::regex_match(diff_line, r)) return true;
  return false;
}

}  // namespace kxtest
