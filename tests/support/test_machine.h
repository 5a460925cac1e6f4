// A throw-away machine for one test, bound to the test process while it lives.
#pragma once

#include <json/value.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "win32/machine/machine.h"

namespace kxtest {

struct TestProcess {
  bool elevated = true;
  int bits = 32;
  std::string user;  // empty: the machine's interactive user
};

// A folder for a machine that a test makes with the machine tool (`kxmachine create`),
// without binding the test process to it. Destroying it ends the machine's programs and
// removes the folder.
class MachineFolder {
 public:
  MachineFolder();
  ~MachineFolder();
  MachineFolder(const MachineFolder&) = delete;
  MachineFolder& operator=(const MachineFolder&) = delete;

  bool ok() const { return !folder_.empty(); }
  // The temporary folder that holds the machine, for the test's own files.
  const std::string& folder() const { return folder_; }
  const std::string& root() const { return root_; }  // <folder>/machine, made by the test
  // Host path of a Windows path (UTF-8) of this machine, as TestMachine::Host.
  std::string Host(std::string_view windows_path) const;
  // Rewrites machine.json with one more fact (a null value removes it); false when it could
  // not be read or written.
  bool SetFact(const std::string& name, const Json::Value& value);

 private:
  std::string folder_;
  std::string root_;
};

class TestMachine {
 public:
  explicit TestMachine(const win32::MachineSetup& setup = {}, const TestProcess& process = {});
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  const std::string& root() const { return root_; }
  bool ok() const { return ok_; }
  // Host path of a Windows path of this machine (C:\... only), without case lookup.
  std::string Host(std::u16string_view windows_path) const;
  // As MachineFolder::SetFact, and reloads machine.json.
  bool SetFact(const std::string& name, const Json::Value& value);

 private:
  std::string root_;
  bool ok_ = false;
};

// The folder of the built programs (uninstall.exe, kxmachine, stand-ins).
std::string BinDir();
// Writes a host file with the given bytes, creating parent folders.
bool WriteHostFile(const std::string& path, std::string_view bytes);
std::string ReadHostFile(const std::string& path);
// A host file's text without trailing line ends and spaces, as a sysfs attribute reads.
std::string ReadHostAttribute(const std::string& path);

// Creates the uninstall entry `name`, a key under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall, in the registry view of `view`
// (KEY_WOW64_64KEY or KEY_WOW64_32KEY).
bool CreateUninstallEntry(const char16_t* name, win32::REGSAM view);

// Facts of machine.json: an array of the items, and a network adapter of "adapters".
Json::Value JsonArray(std::initializer_list<Json::Value> items);
Json::Value AdapterFact(const char* name, const char* description, const char* mac);

}  // namespace kxtest
