#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/registry.h"
#include "tools/kxmachine/regfile.h"
#include "tools/kxmachine/tool.h"
#include "win32/advapi32/registry.h"
#include "win32/machine/unicode.h"

namespace kxmachine {
namespace {

win32::HKEY RootOf(const std::string& name) {
  if (name == "HKEY_LOCAL_MACHINE") return win32::HKEY_LOCAL_MACHINE;
  if (name == "HKEY_CURRENT_USER") return win32::HKEY_CURRENT_USER;
  if (name == "HKEY_CLASSES_ROOT") return win32::HKEY_CLASSES_ROOT;
  return win32::HKEY_USERS;
}

int Query(const std::string& key_text, const std::string* value_name) {
  std::string root;
  std::u16string path;
  if (!SplitRootKey(key_text, &root, &path)) return Fail("unknown root in " + key_text);
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(RootOf(root), path.empty() ? nullptr : path.c_str(), 0,
                           win32::KEY_READ | win32::KEY_WOW64_64KEY, &key) != win32::ERROR_SUCCESS)
    return Fail("no such key: " + key_text);
  int result = kOk;
  std::printf("%s%s%s\n", root.c_str(), path.empty() ? "" : "\\", win32::ToUtf8(path).c_str());
  if (value_name) {
    std::u16string name = win32::FromUtf8(*value_name);
    win32::DWORD type = 0, size = 0;
    if (win32::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) !=
        win32::ERROR_SUCCESS) {
      result = Fail("no value " + *value_name + " in " + key_text);
    } else {
      std::string data(size, '\0');
      win32::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                              reinterpret_cast<win32::BYTE*>(data.data()), &size);
      std::printf("%s\n", FormatValueForQuery(name, type, data).c_str());
    }
  } else {
    for (const Kx::RegValue& value : Kx::RegValues(key))
      std::printf("%s\n", FormatValueForQuery(value.name, value.type, value.data).c_str());
    for (const std::u16string& name : Kx::RegSubkeyNames(key))
      std::printf("%s%s%s\\%s\n", root.c_str(), path.empty() ? "" : "\\",
                  win32::ToUtf8(path).c_str(), win32::ToUtf8(name).c_str());
  }
  win32::RegCloseKey(key);
  return result;
}

}  // namespace

int VerbReg(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("reg");
  const std::string& what = args[0];
  if (!OpenMachine(args[1])) return Fail(args[1] + " is not a machine");
  if (what == "query" && (args.size() == 3 || args.size() == 4))
    return Query(args[2], args.size() == 4 ? &args[3] : nullptr);
  std::string error;
  if (what == "import" && args.size() == 3) {
    std::ifstream in(args[2], std::ios::binary);
    if (!in) return Fail("cannot read " + args[2]);
    std::stringstream ss;
    ss << in.rdbuf();
    return ImportRegFile(ss.str(), &error) ? kOk : Fail(error);
  }
  if (what == "export" && args.size() == 4) {
    std::string bytes;
    if (!ExportKey(args[2], &bytes, &error)) return Fail(error);
    std::ofstream out(args[3], std::ios::binary | std::ios::trunc);
    out << bytes;
    return out ? kOk : Fail("cannot write " + args[3]);
  }
  return Usage("reg");
}

}  // namespace kxmachine
