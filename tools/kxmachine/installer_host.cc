// install-product on a stand-in machine, worked on from outside: files are written at
// their host paths, the add-ins are server files of the machine's own regsvr32 (lines of
// "key=value" text) registered as it would, and programs start as the machine's users.
#include <fcntl.h>
#include <json/writer.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/registry.h"
#include "tools/kxmachine/installer.h"
#include "tools/kxmachine/tool.h"
#include "tools/scoped_fd.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/process_spawn.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/machine.h"
#include "win32/machine/paths.h"
#include "win32/machine/process_table.h"
#include "win32/machine/unicode.h"

namespace kxmachine {
namespace {

using Kx::ScopedKey;
using kxtools::ScopedFd;
using win32::FromUtf8;
using win32::ToUtf8;

// The account name and well-known SID that AddSystemUser writes into the machine's user list and
// under HKEY_USERS. StartPrograms starts the service program under this name.
constexpr char kSystemUser[] = "SYSTEM";
constexpr char kSystemSid[] = "S-1-5-18";

// Stores the message and returns false, so a free function can report a failure in one statement.
bool Failed(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// Services run as SYSTEM, which a fresh machine does not list among its users.
bool AddSystemUser(std::string* error) {
  win32::Machine* machine = win32::CurrentMachine();
  // If the machine already knows a SID for SYSTEM, the config file is left untouched.
  if (!machine->UserSid(kSystemUser).empty()) return true;
  const std::string path = machine->root() + "/machine.json";
  Json::Value config;
  {
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in || !Kx::ParseJson(text, &config) || !config.isObject())
      return Failed(error, "cannot read " + path);
  }
  // With no users array the machine uses its default users. Appending SYSTEM alone would replace
  // them, so the defaults are copied in first.
  if (!config["users"].isArray()) {
    // Keep the users the machine has by default, in their order.
    config["users"] = Json::Value(Json::arrayValue);
    for (const win32::MachineUser& u : machine->Users()) {
      Json::Value entry(Json::objectValue);
      entry["name"] = u.name;
      entry["sid"] = u.sid;
      config["users"].append(entry);
    }
  }
  Json::Value system(Json::objectValue);
  system["name"] = kSystemUser;
  system["sid"] = kSystemSid;
  config["users"].append(system);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  // Writing beside the file and renaming it over machine.json replaces the config in one step, so
  // a failed write never leaves half a file. The temporary file is removed when the rename fails.
  const std::string temporary = path + ".install-product";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Json::writeString(writer, config) << "\n";
    if (!out) return Failed(error, "cannot write " + temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return Failed(error, "cannot replace " + path);
  }
  // Reloading makes the new user visible to later UserSid lookups and to programs spawned as
  // SYSTEM.
  machine->Reload();
  // The account's own hive, as Windows has it.
  ScopedKey hive;
  // Gives SYSTEM a hive of its own under HKEY_USERS, keyed by its SID. The key handle closes when
  // hive leaves scope.
  std::u16string software = FromUtf8(kSystemSid) + u"\\Software";
  win32::LSTATUS s =
      win32::RegCreateKeyExW(win32::HKEY_USERS, software.c_str(), 0, nullptr, 0,
                             win32::KEY_ALL_ACCESS, nullptr, hive.receive(), nullptr);
  if (s != win32::ERROR_SUCCESS) return Failed(error, "cannot create HKU\\" + ToUtf8(software));
  return true;
}

bool StartProgram(const std::u16string& image, const std::u16string& command_line,
                  const std::string& user, bool elevated, int null_fd,
                  std::vector<win32::PROCESS_INFORMATION>* started, std::string* error) {
  win32::SpawnRequest request;
  request.image = image;
  request.command_line = command_line;
  // The working folder is the image path up to its last backslash. Without a backslash, rfind
  // gives npos and the whole path is kept.
  request.directory = image.substr(0, image.rfind(u'\\'));
  request.user = user;
  request.elevated = elevated;
  // All standard handles of the program share the one descriptor the caller passes.
  for (int& fd : request.std_fds) fd = null_fd;
  win32::PROCESS_INFORMATION info{};
  if (!win32::Spawn(request, &info))
    return Failed(error, "cannot start " + ToUtf8(image) + " (error " +
                             std::to_string(win32::GetLastError()) + ")");
  // Recorded in the installer's list of processes. StartPrograms reads its last entry to find
  // Word, and all entries for the summary.
  started->push_back(info);
  return true;
}

}  // namespace

bool OpenInstallTarget(const std::string& dir, ProductLayout* layout, std::string* user,
                       std::string* error) {
  // Opens the directory as the current machine. The layout then takes the default Windows folders
  // from the two-argument LayoutFor, with the machine's word size and interactive user.
  if (!OpenMachine(dir)) return Failed(error, dir + " is not a machine");
  win32::Machine* machine = win32::CurrentMachine();
  *user = machine->InteractiveUser();
  *layout = LayoutFor(machine->Is64Bit(), *user);
  return true;
}

bool Installer::CheckPrerequisites() {
  for (const char* program : {"kxgeneric.exe", "uninstall.exe"}) {
    // Only host read access is checked, and only for the two programs used here, since the add-ins
    // on this machine are text files.
    if (::access((ProgramDir() + "/" + program).c_str(), R_OK) != 0)
      return Fail(ProgramDir() + "/" + program + " is not built");
  }
  // The Z: prefix gives the host path as the machine reaches it. A single generic build serves
  // both word sizes, so generic64_ equals generic_.
  generic_ = generic64_ = FromUtf8("Z:" + ProgramDir() + "/kxgeneric.exe");
  uninstall_ = FromUtf8("Z:" + ProgramDir() + "/uninstall.exe");
  return true;
}

bool Installer::PlaceFile(const std::u16string& path, std::string_view bytes) {
  std::string host;
  win32::DWORD error = 0;
  // Maps the machine path to the host file behind it. On failure, the Windows error code goes into
  // the message.
  if (!win32::HostPathOf(path, &host, &error))
    return Fail("cannot place " + ToUtf8(path) + " (error " + std::to_string(error) + ")");
  // Truncation replaces any earlier content. The stream state after the write catches both a
  // failed open and a short write.
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return Fail("cannot write " + ToUtf8(path));
  return true;
}

bool Installer::InstallAddinFiles() {
  for (const OfficeAddin& addin : kOfficeAddins) {
    // Each add-in becomes key=value lines naming its CLSID, its ProgID and the three Office
    // applications. They are written as UTF-8 at the add-in's place in the install folder.
    std::u16string text = std::u16string(u"clsid=") + addin.clsid + u"\nprogid=" + addin.prog_id +
                          u"\noffice=Word,Excel,PowerPoint\n";
    if (!WriteFile(layout_.InInstallPath(addin.file), ToUtf8(text))) return false;
  }
  return true;
}

// As regsvr32 registers them, each in the classes of its own word size; the 64-bit add-in
// stays unregistered on a 32-bit machine.
bool Installer::RegisterOfficeAddins() {
  std::string registered;
  for (const OfficeAddin& addin : kOfficeAddins) {
    if (addin.x64 && !layout_.x64) continue;
    const std::u16string& classes = addin.x64 ? layout_.classes64 : layout_.classes32;
    std::u16string clsid_key = classes + u"\\CLSID\\" + addin.clsid;
    std::u16string prog_id = addin.prog_id;
    const win32::HKEY hklm = win32::HKEY_LOCAL_MACHINE;
    // The class key holds the ProgID; InprocServer32 holds the add-in's path with apartment
    // threading; the ProgID key points back to the CLSID, so each side resolves the other. The
    // first failed write stops the whole step.
    if (!SetText(hklm, clsid_key, u"", prog_id) ||
        !SetText(hklm, clsid_key + u"\\InprocServer32", u"", layout_.InInstallPath(addin.file)) ||
        !SetText(hklm, clsid_key + u"\\InprocServer32", u"ThreadingModel", u"Apartment") ||
        !SetText(hklm, clsid_key + u"\\ProgID", u"", prog_id) ||
        !SetText(hklm, classes + u"\\" + prog_id + u"\\CLSID", u"", addin.clsid))
      return false;
    // Each Office application gets an Addins key for the ProgID under the current user.
    // LoadBehavior 3 makes it load at application start.
    for (const char16_t* app : kOfficeApps) {
      std::u16string key =
          std::u16string(u"Software\\Microsoft\\Office\\") + app + u"\\Addins\\" + prog_id;
      const win32::HKEY hkcu = win32::HKEY_CURRENT_USER;
      if (!SetText(hkcu, key, u"", prog_id) ||
          !SetText(hkcu, key, u"FriendlyName",
                   std::u16string(kProductDisplayName) + u" Office插件") ||
          !SetText(hkcu, key, u"Description", prog_id) || !SetDword(hkcu, key, u"LoadBehavior", 3))
        return false;
    }
    // Builds a comma-separated list with one "file (classes key)" entry per registered add-in. On
    // a 32-bit machine the 64-bit add-in never appears in it.
    registered +=
        (registered.empty() ? "" : ", ") + ToUtf8(addin.file) + " (" + ToUtf8(classes) + ")";
  }
  summary_.push_back("office add-ins: " + registered + "; Word, Excel, PowerPoint");
  return true;
}

bool Installer::StartPrograms() {
  // The host's null device, given to started programs as their standard handles so that
  // they hold nothing of the tool's own output open.
  ScopedFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_device.is_valid()) return Fail("cannot open /dev/null");
  // SYSTEM must be one of the machine's users before the service program can start as it.
  if (std::string error; !AddSystemUser(&error)) return Fail(error);
  const std::string user = win32::CurrentMachine()->InteractiveUser();
  for (const char16_t* program : kProductPrograms) {
    std::u16string image = layout_.InInstallPath(program);
    // The service program runs elevated as SYSTEM with --service. Every other program runs
    // unelevated as the interactive user, with only its quoted path as command line.
    bool service = std::u16string_view(program) == kServiceProgram;
    std::u16string command = Quoted(image) + (service ? u" --service" : u"");
    if (!StartProgram(image, command, service ? kSystemUser : user, service, null_device.get(),
                      &started_, &error_))
      return false;
  }
  const std::u16string& office = layout_.office_program;
  // If Word is missing, the generic program is copied to Word's path, so there is a process to
  // load the add-in.
  if (!FileExists(office) && !CopyProgram(generic_, office)) return false;
  if (!StartProgram(office, Quoted(office) + u" --load " + Quoted(layout_.office_addin), user,
                    false, null_device.get(), &started_, &error_))
    return false;
  // The install is done once Office holds the add-in, not merely once it was started.
  const win32::DWORD office_id = started_.back().dwProcessId;
  bool loaded = false;
  // Polls every 10 ms for up to 1000 tries, about ten seconds. The add-in counts as loaded once
  // the process table lists any module for Word's process.
  for (int i = 0; i < 1000 && !loaded; ++i) {
    std::optional<win32::proctable::Record> record = win32::proctable::Get(office_id);
    loaded = record && !record->modules.empty();
    if (!loaded) ::usleep(10 * 1000);
  }
  if (!loaded) return Fail("WINWORD.EXE did not load " + ToUtf8(layout_.office_addin));
  std::string ids;
  // Lists the ids of every program started here, including the service and Word, in start order.
  for (const win32::PROCESS_INFORMATION& info : started_)
    ids += (ids.empty() ? "" : " ") + std::to_string(info.dwProcessId);
  summary_.push_back("running: " + std::to_string(started_.size()) + " programs (ids " + ids +
                     "); " + ToUtf8(kServiceProgram) + " as SYSTEM; WINWORD.EXE holding " +
                     ToUtf8(layout_.office_addin));
  return true;
}

}  // namespace kxmachine
