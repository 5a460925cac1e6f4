#include "tests/support/test_machine.h"

#include <json/writer.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/strings.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/process_table.h"
#include "win32/machine/standin.h"
#include "win32/machine/store.h"

namespace kxtest {

namespace fs = std::filesystem;

namespace {

// Ends the programs still running in the machine at `root` (but this one), so that none
// outlives it, and removes the temporary folder that holds it.
void DiscardMachine(const std::string& root) {
  if (std::unique_ptr<win32::Machine> machine = win32::Machine::Open(root)) {
    win32::Store* store = machine->store();
    std::lock_guard<std::recursive_mutex> lock(store->mutex());
    win32::Statement st(
        store->db(),
        "SELECT host_pid, host_start FROM processes WHERE ended = 0 AND host_pid IS NOT NULL");
    while (st.Step()) {
      int64_t pid = st.Int(0);
      if (pid != ::getpid() && win32::proctable::HostStartTime(pid) == st.Int(1))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  std::error_code ec;
  fs::path parent = fs::path(root).parent_path();
  // Restore write bits so that read-only fixtures do not stop the removal.
  for (auto it = fs::recursive_directory_iterator(parent, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(parent, ec);
}

std::string HostPath(const std::string& root, std::u16string_view windows_path) {
  std::string rel =
      Kx::ToUtf8(windows_path.substr(windows_path.size() >= 3 ? 3 : windows_path.size()));
  for (char& c : rel)
    if (c == '\\') c = '/';
  char drive = windows_path.empty() ? 'c' : static_cast<char>(windows_path[0] | 0x20);
  return root + "/drive_" + drive + (rel.empty() ? "" : "/" + rel);
}

bool WriteFact(const std::string& root, const std::string& name, const Json::Value& value) {
  std::string path = root + "/machine.json";
  Json::Value config;
  if (!Kx::ParseJson(ReadHostFile(path), &config)) return false;
  if (value.isNull()) {
    config.removeMember(name);
  } else {
    config[name] = value;
  }
  Json::StreamWriterBuilder writer;
  return WriteHostFile(path, Json::writeString(writer, config));
}

}  // namespace

MachineFolder::MachineFolder() {
  std::string base = fs::temp_directory_path().string() + "/kxtest.XXXXXX";
  if (!::mkdtemp(base.data())) return;
  folder_ = base;
  root_ = base + "/machine";
}

MachineFolder::~MachineFolder() {
  if (!root_.empty()) DiscardMachine(root_);
}

std::string MachineFolder::Host(std::string_view windows_path) const {
  return HostPath(root_, Kx::ToUtf16(windows_path));
}

bool MachineFolder::SetFact(const std::string& name, const Json::Value& value) {
  return WriteFact(root_, name, value);
}

TestMachine::TestMachine(const win32::MachineSetup& setup, const TestProcess& process) {
  std::string base = fs::temp_directory_path().string() + "/kxtest.XXXXXX";
  if (!::mkdtemp(base.data())) return;
  root_ = base + "/machine";
  std::string error;
  if (!win32::CreateMachine(root_, setup, &error) || !win32::BindMachine(root_)) return;
  win32::ProcessStartup startup;
  startup.elevated = process.elevated;
  startup.bits = process.bits;
  startup.user = process.user;
  ok_ = win32::EnterProcessAs(startup);
}

TestMachine::~TestMachine() {
  if (!root_.empty()) DiscardMachine(root_);
}

std::string TestMachine::Host(std::u16string_view windows_path) const {
  return HostPath(root_, windows_path);
}

bool TestMachine::SetFact(const std::string& name, const Json::Value& value) {
  bool written = WriteFact(root_, name, value);
  if (win32::Machine* m = win32::CurrentMachine()) m->Reload();
  return written;
}

std::string BinDir() {
  const char* dir = ::getenv("KX_BIN_DIR");
  return dir ? dir : "build/bin";
}

bool WriteHostFile(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadHostAttribute(const std::string& path) {
  std::string text = ReadHostFile(path);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool CreateUninstallEntry(const char16_t* name, win32::REGSAM view) {
  const std::u16string path =
      std::u16string(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + name;
  win32::HKEY key = nullptr;
  if (win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                             win32::KEY_ALL_ACCESS | view, nullptr, &key,
                             nullptr) != win32::ERROR_SUCCESS)
    return false;
  win32::RegCloseKey(key);
  return true;
}

Json::Value JsonArray(std::initializer_list<Json::Value> items) {
  Json::Value list(Json::arrayValue);
  for (const Json::Value& item : items) list.append(item);
  return list;
}

Json::Value AdapterFact(const char* name, const char* description, const char* mac) {
  Json::Value adapter(Json::objectValue);
  adapter["name"] = name;
  adapter["description"] = description;
  adapter["mac"] = mac;
  return adapter;
}

}  // namespace kxtest
