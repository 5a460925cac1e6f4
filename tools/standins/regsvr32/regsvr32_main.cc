// regsvr32 of the machine: "regsvr32 [/u] [/s] FILE" registers or unregisters a COM
// server. A server file of the machine describes itself in lines of "key=value" text
// (clsid, progid, office: the Office programs that load it as an add-in); unregistering
// removes every class whose InprocServer32 names the file, its ProgID and its Office
// add-in entries. Each call is recorded in the desktop log.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/registry.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/desktop.h"
#include "win32/machine/paths.h"
#include "win32/machine/standin.h"
#include "win32/machine/unicode.h"
#include "win32/shlwapi/shlwapi.h"

namespace {

using win32::FromUtf8;
using win32::ToUtf8;

// Exit codes of the tool: 1 for a bad command line, 3 when the file cannot be resolved or does not
// exist, and 4 when unregistering finds no class naming the file or the description lacks clsid or
// progid. Success is 0.
constexpr int kBadArguments = 1;
constexpr int kLoadFailed = 3;
constexpr int kEntryMissing = 4;

// Reads the unnamed value of root\path from the 64-bit view. Returns empty when the key cannot be
// opened or the query fails.
std::u16string ReadDefault(win32::HKEY root, const std::u16string& path) {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(root, path.c_str(), 0, win32::KEY_QUERY_VALUE | win32::KEY_WOW64_64KEY,
                           &key) != win32::ERROR_SUCCESS)
    return std::u16string();
  char16_t buffer[1024] = {0};
  // Two bytes are held back so a value that fills the buffer still ends in a zero char. The size
  // comes back in bytes, so size / 2 is the char count. Trailing NULs (the stored terminator) are
  // then stripped, so the result compares equal to a plain path.
  win32::DWORD size = sizeof buffer - 2, type = 0;
  std::u16string value;
  if (win32::RegQueryValueExW(key, u"", nullptr, &type, reinterpret_cast<win32::BYTE*>(buffer),
                              &size) == win32::ERROR_SUCCESS)
    value.assign(buffer, size / 2);
  while (!value.empty() && value.back() == 0) value.pop_back();
  win32::RegCloseKey(key);
  return value;
}

// Creates root\path, with any missing parents, in the 64-bit view and sets its unnamed value as
// REG_SZ. Failures are not reported, so Register cannot tell whether a write took.
void WriteDefault(win32::HKEY root, const std::u16string& path, const std::u16string& value) {
  win32::HKEY key = nullptr;
  if (win32::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0,
                             win32::KEY_ALL_ACCESS | win32::KEY_WOW64_64KEY, nullptr, &key,
                             nullptr) != win32::ERROR_SUCCESS)
    return;
  std::u16string data = value;
  // The byte count includes the terminating NUL: "abc" is written as (3 + 1) * 2 = 8 bytes.
  win32::RegSetValueExW(key, u"", 0, win32::REG_SZ,
                        reinterpret_cast<const win32::BYTE*>(data.c_str()),
                        static_cast<win32::DWORD>((data.size() + 1) * 2));
  win32::RegCloseKey(key);
}

// Names of the direct subkeys of root\path, or empty when the key cannot be opened.
std::vector<std::u16string> Subkeys(win32::HKEY root, const std::u16string& path) {
  std::vector<std::u16string> names;
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(root, path.c_str(), 0, win32::KEY_READ | win32::KEY_WOW64_64KEY, &key) !=
      win32::ERROR_SUCCESS)
    return names;
  names = Kx::RegSubkeyNames(key);
  win32::RegCloseKey(key);
  return names;
}

// Unregister searches both the 64-bit and the 32-bit class trees. Register writes only the first.
const std::vector<std::u16string> kClassRoots = {u"SOFTWARE\\Classes",
                                                 u"SOFTWARE\\WOW6432Node\\Classes"};
const std::vector<std::u16string> kOfficeApps = {u"Word", u"Excel", u"PowerPoint"};

// Deletes the add-in key named prog_id for Word, Excel and PowerPoint, in the per-user tree and in
// both machine views. SHDeleteKeyW removes whole subtrees, and its results are ignored.
void RemoveOfficeEntries(const std::u16string& prog_id) {
  for (const std::u16string& app : kOfficeApps) {
    std::u16string tail = u"Microsoft\\Office\\" + app + u"\\Addins\\" + prog_id;
    win32::SHDeleteKeyW(win32::HKEY_CURRENT_USER, (u"Software\\" + tail).c_str());
    win32::SHDeleteKeyW(win32::HKEY_LOCAL_MACHINE, (u"SOFTWARE\\" + tail).c_str());
    win32::SHDeleteKeyW(win32::HKEY_LOCAL_MACHINE, (u"SOFTWARE\\WOW6432Node\\" + tail).c_str());
  }
}

// A class matches when its InprocServer32 value equals file, ignoring case. file is the full
// Windows path, the same form Register stores, so registering and then unregistering one file
// finds the same class. The result says whether anything matched.
bool Unregister(const std::u16string& file) {
  bool found = false;
  for (const std::u16string& classes : kClassRoots) {
    // The subkey names are collected before the loop starts, so deleting a class key inside the
    // loop does not disturb the iteration.
    for (const std::u16string& clsid : Subkeys(win32::HKEY_LOCAL_MACHINE, classes + u"\\CLSID")) {
      std::u16string key = classes + u"\\CLSID\\" + clsid;
      std::u16string server = ReadDefault(win32::HKEY_LOCAL_MACHINE, key + u"\\InprocServer32");
      if (!win32::EqualsNoCase(server, file)) continue;
      found = true;
      // The ProgID is read before the class key is deleted, because it lives beneath that key.
      std::u16string prog_id = ReadDefault(win32::HKEY_LOCAL_MACHINE, key + u"\\ProgID");
      win32::SHDeleteKeyW(win32::HKEY_LOCAL_MACHINE, key.c_str());
      if (!prog_id.empty()) {
        win32::SHDeleteKeyW(win32::HKEY_LOCAL_MACHINE, (classes + u"\\" + prog_id).c_str());
        RemoveOfficeEntries(prog_id);
      }
    }
  }
  return found;
}

// Writes CLSID\id with the ProgID as its value, plus its InprocServer32 = file, ProgID, and the
// ProgID\CLSID link back to id. If clsid or progid is missing, nothing is written. "office" is a
// comma list: "Word,Excel" adds HKCU Office\Word\Addins\prog and Office\Excel\Addins\prog.
bool Register(const std::u16string& file, const std::map<std::string, std::string>& description) {
  auto clsid = description.find("clsid"), prog_id = description.find("progid");
  if (clsid == description.end() || prog_id == description.end()) return false;
  std::u16string id = FromUtf8(clsid->second), prog = FromUtf8(prog_id->second);
  std::u16string key = u"SOFTWARE\\Classes\\CLSID\\" + id;
  WriteDefault(win32::HKEY_LOCAL_MACHINE, key, prog);
  WriteDefault(win32::HKEY_LOCAL_MACHINE, key + u"\\InprocServer32", file);
  WriteDefault(win32::HKEY_LOCAL_MACHINE, key + u"\\ProgID", prog);
  WriteDefault(win32::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + prog + u"\\CLSID", id);
  auto office = description.find("office");
  if (office != description.end()) {
    std::stringstream apps(office->second);
    std::string app;
    while (std::getline(apps, app, ','))
      WriteDefault(win32::HKEY_CURRENT_USER,
                   u"Software\\Microsoft\\Office\\" + FromUtf8(app) + u"\\Addins\\" + prog, prog);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  win32::EnterProcess(argc, argv);
  std::u16string line = win32::GetCommandLineW();
  win32::AppendProgramRun(line);
  bool unregister = false;
  std::u16string file;
  std::vector<std::u16string> args = win32::CommandLineToArgs(line);
  // Fold makes the switches match in either case. /s is accepted and ignored. A second file
  // argument is a bad command line.
  for (size_t i = 1; i < args.size(); ++i) {
    std::u16string a = win32::Fold(args[i]);
    if (a == u"/U" || a == u"-U")
      unregister = true;
    else if (a == u"/S" || a == u"-S")
      continue;
    else if (file.empty())
      file = args[i];
    else
      return win32::LeaveProcess(kBadArguments);
  }
  if (file.empty()) return win32::LeaveProcess(kBadArguments);
  std::u16string full;
  win32::DWORD error = 0;
  std::string host;
  // The path must resolve to a full Windows path, map to a host path and exist. Otherwise the
  // result is code 3, even with /u.
  if (!win32::FullWindowsPath(file, &full, &error) || !win32::HostPathOf(full, &host, &error) ||
      win32::GetFileAttributesW(full.c_str()) == win32::INVALID_FILE_ATTRIBUTES)
    return win32::LeaveProcess(kLoadFailed);
  // Unregistering never reads the server file; it matches on the full path alone.
  if (unregister) return win32::LeaveProcess(Unregister(full) ? 0 : kEntryMissing);
  std::map<std::string, std::string> description;
  // The file is read on the host side. Each line is split at its first '=', so "office=Word,Excel"
  // gives the key "office". Lines without '=' are skipped, a repeated key keeps its last value,
  // and keys keep any surrounding blanks.
  std::ifstream in(host);
  std::string text;
  while (std::getline(in, text)) {
    size_t eq = text.find('=');
    if (eq != std::string::npos) description[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return win32::LeaveProcess(Register(full, description) ? 0 : kEntryMissing);
}
