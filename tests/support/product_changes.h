// What a removal of the product may change on a machine, as `kxmachine diff` shows it.
#pragma once

#include <string>

namespace kxtest {

// The installed uninstaller on a 64-bit machine made by `kxmachine install-product`.
inline constexpr char kInstalledUninstaller[] =
    "C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\1.4.1.7061\\uninstall.exe";

// True when a line of `kxmachine diff` is a change that removing the product may make on a
// machine of that architecture (x64: the product lives in "Program Files (x86)" and its
// uninstall entry under WOW6432Node) for the user of that SID: one of the product's own
// files, folders, links or keys going, or what the removal leaves (its temporary copy, the
// moved add-ins, the compatibility mark, pending deletions, the identity value).
bool IsProductRemovalChange(const std::string& diff_line, bool x64, const std::string& sid);

// The names a machine gives the places a removal touches: a stand-in machine's by default.
// Lines are matched without regard to case, as Windows names them (Wine keeps the case of
// its own keys, "Software" for "SOFTWARE").
struct RemovalPlaces {
  bool x64 = true;
  std::string sid;
  std::string profile = "C:\\Users\\alice";
  std::string public_profile = "C:\\Users\\Public";
  std::string temp = "C:\\Users\\alice\\AppData\\Local\\Temp\\";  // with a trailing backslash
};
bool IsProductRemovalChange(const std::string& diff_line, const RemovalPlaces& places);

// A text quoted for use inside a regular expression.
std::string QuoteRegex(const std::string& text);

}  // namespace kxtest
