#include "tests/support/product_changes.h"

#include <map>
#include <regex>
#include <vector>

namespace kxtest {
namespace {

struct Patterns {
  std::vector<std::regex> all;
};

Patterns Build(const RemovalPlaces& places) {
  const bool x64 = places.x64;
  const std::string& sid = places.sid;
  const std::string root =
      std::string(x64 ? "C:\\Program Files (x86)" : "C:\\Program Files") + "\\OrvaneRUZUrevivaer";
  const std::string software32 =
      x64 ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node" : "HKEY_LOCAL_MACHINE\\SOFTWARE";
  const std::string hku = "HKEY_USERS\\" + sid;
  const std::string& temp = places.temp;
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
      std::regex(gone + QuoteRegex(root) + "(\\\\.*)?", std::regex::icase),
      std::regex(
          gone +
              QuoteRegex(
                  "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\OrvanePDF转换器") +
              "(\\\\.*)?",
          std::regex::icase),
      std::regex(gone + QuoteRegex(places.public_profile + "\\Desktop\\OrvanePDF转换器.lnk"),
                 std::regex::icase),
      std::regex(
          gone + QuoteRegex(places.profile + "\\AppData\\Local\\OrvaneRUZUrevivaer") + "(\\\\.*)?",
          std::regex::icase),
      std::regex(gone + QuoteRegex(places.profile + "\\AppData\\Roaming\\OrvaneRUZUrevivaer") +
                     "(\\\\.*)?",
                 std::regex::icase),
      std::regex(
          "- (key|value) " +
              QuoteRegex(software32 +
                         "\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneRUZUrevivaer") +
              "([\\\\ ].*)?",
          std::regex::icase),
      std::regex("- (key|value) (" + verb_key + ")([\\\\ ].*)?", std::regex::icase),
      std::regex(
          "- (key|value) " +
              QuoteRegex("HKEY_LOCAL_"
                         "MACHINE\\SYSTEM\\CurrentControlSet\\Services\\OrvaneRUZUrevivaerSvc") +
              "([\\\\ ].*)?",
          std::regex::icase),
      std::regex("- (key|value) " + QuoteRegex(hku + "\\Software\\ovapp\\OrvaneRUZUrevivaer") +
                     "([\\\\ ].*)?",
                 std::regex::icase),
      // The add-ins' registrations, as regsvr32 /u removes them.
      std::regex("- (key|value) "
                 "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\(WOW6432Node\\\\)?Classes\\\\(Wow6432Node\\\\)?"
                 "(CLSID\\\\\\{[-0-"
                 "9A-F]+\\}|"
                 "VIRudedaDezuv(_x64)?\\.Connect)([\\\\ ].*)?",
                 std::regex::icase),
      std::regex("- (key|value) " + QuoteRegex(hku) +
                     "\\\\Software\\\\Microsoft\\\\Office\\\\(Word|Excel|PowerPoint)"
                     "\\\\Addins\\\\VIRudedaDezuv(_x64)?"
                     "\\.Connect([\\\\ ].*)?",
                 std::regex::icase),
      // What may appear.
      std::regex("\\+ file " + QuoteRegex(temp) + "[0-9]+uninstall\\.exe", std::regex::icase),
      std::regex("\\+ file " + QuoteRegex(temp) + "VIRudedaDezuv(_x64)?\\.dll[0-9]{14}",
                 std::regex::icase),
      std::regex("\\+ value " +
                     QuoteRegex(hku + "\\Software\\Microsoft\\Windows "
                                      "NT\\CurrentVersion\\AppCompatFlags\\Compatibility "
                                      "Assistant\\Persisted ") +
                     QuoteRegex(temp) + "[0-9]+uninstall\\.exe +REG_DWORD +0x1",
                 std::regex::icase),
      std::regex(
          "\\+ value " +
              QuoteRegex("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager "
                         "PendingFileRenameOperations") +
              " .*",
          std::regex::icase),
      // The identity value, stored by the removal record when the machine had none.
      std::regex(
          "\\+ value " + QuoteRegex(hku + "\\Software\\ovapp uuid") + " +REG_NONE +[0-9A-F]+",
          std::regex::icase),
  };
  return p;
}

}  // namespace

std::string QuoteRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

bool IsProductRemovalChange(const std::string& diff_line, bool x64, const std::string& sid) {
  RemovalPlaces places;
  places.x64 = x64;
  places.sid = sid;
  return IsProductRemovalChange(diff_line, places);
}

bool IsProductRemovalChange(const std::string& diff_line, const RemovalPlaces& places) {
  static std::map<std::string, Patterns> built;  // by the places' names
  std::string id = (places.x64 ? "x64 " : "x86 ") + places.sid + "\n" + places.profile + "\n" +
                   places.public_profile + "\n" + places.temp;
  auto it = built.find(id);
  if (it == built.end()) it = built.emplace(id, Build(places)).first;
  for (const std::regex& r : it->second.all)
    if (std::regex_match(diff_line, r)) return true;
  return false;
}

}  // namespace kxtest
