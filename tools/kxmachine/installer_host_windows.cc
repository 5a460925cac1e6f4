// install-product inside a Windows system: files are written through the system, the
// Office add-ins are real COM servers registered by the system's regsvr32 of their own word
// size, programs start as the system's user and the service through the service manager.
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "tools/kxmachine/installer.h"
#include "tools/kxmachine/tool.h"
#include "win32/advapi32/service_list.h"
#include "win32/advapi32/services.h"
#include "win32/kernel32/environment.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/sysinfo.h"
#include "win32/machine/unicode.h"
#include "win32/shell32/shell.h"

namespace kxmachine {
namespace {

using Kx::ScopedHandle;
using Kx::ScopedServiceHandle;
using win32::FromUtf8;
using win32::ToUtf8;

// The architecture value GetNativeSystemInfo reports for x64. The native query lets this 32-bit
// program still see a 64-bit machine.
constexpr win32::WORD kArchitectureAmd64 = 9;

// GetEnvironmentVariableW returns the length without terminator when the value fits, or the size
// it needs otherwise. So a 1023-character value is kept, while a 1024-character one returns 1025
// and gives an empty string; an unset variable (0) gives one too.
std::u16string Variable(const char16_t* name) {
  char16_t buffer[1024];
  win32::DWORD n = win32::GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::u16string(buffer, n) : std::u16string();
}

// Returns an empty string for any folder the shell cannot name, which OpenInstallTarget turns into
// an error.
std::u16string Folder(int csidl) {
  char16_t path[win32::MAX_PATH] = {};
  if (win32::SHGetFolderPathW(nullptr, csidl, nullptr, 0, path) != 0) return {};
  return path;
}

// Built programs are looked up in ProgramDir, joined to the name with a backslash.
std::u16string BuiltFile(const char16_t* name) { return FromUtf8(ProgramDir()) + u"\\" + name; }

// Waits at most one minute. A timeout, a failed wait and an unreadable exit code all return false.
bool Wait(win32::HANDLE process, win32::DWORD* code) {
  if (win32::WaitForSingleObject(process, 60 * 1000) != win32::WAIT_OBJECT_0) return false;
  return win32::GetExitCodeProcess(process, code) != 0;
}

}  // namespace

// The directory argument is unused, since the target is always the system this tool runs in.
bool OpenInstallTarget(const std::string&, ProductLayout* layout, std::string* user,
                       std::string* error) {
  win32::SYSTEM_INFO system{};
  win32::GetNativeSystemInfo(&system);
  const bool x64 = system.wProcessorArchitecture == kArchitectureAmd64;
  SystemFolders folders;
  folders.profile = Folder(win32::CSIDL_PROFILE);
  folders.common_desktop = Folder(win32::CSIDL_COMMON_DESKTOPDIRECTORY);
  folders.common_programs = Folder(win32::CSIDL_COMMON_PROGRAMS);
  // A 64-bit system gives 32-bit programs the x86 folder, while a 32-bit system has just the plain
  // one.
  folders.program_files32 =
      Folder(x64 ? win32::CSIDL_PROGRAM_FILESX86 : win32::CSIDL_PROGRAM_FILES);
  // A 32-bit program is shown the 32-bit folder as "Program Files"; the variable names the
  // machine's own.
  folders.program_files64 = x64 ? Variable(u"ProgramW6432") : folders.program_files32;
  *user = ToUtf8(Variable(u"USERNAME"));
  // Any folder or user name left empty rejects the target, rather than building paths on an empty
  // prefix.
  if (folders.profile.empty() || folders.common_desktop.empty() ||
      folders.common_programs.empty() || folders.program_files32.empty() ||
      folders.program_files64.empty() || user->empty()) {
    *error = "the system does not name its folders and user";
    return false;
  }
  *layout = LayoutFor(x64, *user, folders);
  return true;
}

bool Installer::CheckPrerequisites() {
  generic_ = BuiltFile(u"kxgeneric.exe");
  // On a 32-bit machine generic64_ is the 32-bit build, so the loop below checks that file twice.
  generic64_ = layout_.x64 ? BuiltFile(u"kxgeneric64.exe") : generic_;
  uninstall_ = BuiltFile(u"uninstall.exe");
  // Both add-in builds are required even on a 32-bit machine, since InstallAddinFiles copies every
  // entry of kOfficeAddins.
  for (const std::u16string& file :
       {generic_, generic64_, uninstall_, BuiltFile(u"kxaddin.dll"), BuiltFile(u"kxaddin64.dll")}) {
    if (!FileExists(file)) return Fail(ToUtf8(file) + " is not built");
  }
  return true;
}

bool Installer::PlaceFile(const std::u16string& path, std::string_view bytes) {
  // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps other openers out during the
  // write.
  ScopedHandle file(win32::CreateFileW(path.c_str(), win32::GENERIC_WRITE, 0, nullptr,
                                       win32::CREATE_ALWAYS, win32::FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
  if (file.get() == win32::INVALID_HANDLE_VALUE) {
    (void)file.release();  // nothing to close
    return Fail("cannot write " + ToUtf8(path) + " (error " +
                std::to_string(win32::GetLastError()) + ")");
  }
  win32::DWORD written = 0;
  // Comparing the count written catches a short write that WriteFile still reports as success.
  if (!win32::WriteFile(file.get(), bytes.data(), static_cast<win32::DWORD>(bytes.size()), &written,
                        nullptr) ||
      written != bytes.size())
    return Fail("cannot write " + ToUtf8(path));
  return true;
}

bool Installer::InstallAddinFiles() {
  for (const OfficeAddin& addin : kOfficeAddins) {
    // Each add-in is the built DLL of its own word size, copied into the install folder whatever
    // the machine's size.
    const std::u16string built = BuiltFile(addin.x64 ? u"kxaddin64.dll" : u"kxaddin.dll");
    if (!CopyProgram(built, layout_.InInstallPath(addin.file))) return false;
  }
  return true;
}

// Each by the regsvr32 of its own word size, as the product's installer runs them; the
// 64-bit add-in stays unregistered on a 32-bit machine.
bool Installer::RegisterOfficeAddins() {
  std::string registered;
  for (const OfficeAddin& addin : kOfficeAddins) {
    if (addin.x64 && !layout_.x64) continue;
    // This program is 32-bit: System32 is the 64-bit folder only under its alias.
    const std::u16string regsvr32 = !layout_.x64 ? u"C:\\Windows\\System32\\regsvr32.exe"
                                    : addin.x64  ? u"C:\\Windows\\Sysnative\\regsvr32.exe"
                                                 : u"C:\\Windows\\SysWOW64\\regsvr32.exe";
    const std::u16string file = layout_.InInstallPath(addin.file);
    // The /s switch keeps regsvr32 silent, so only its exit code tells success. CreateProcessW may
    // modify the command line, so it gets a writable buffer.
    std::u16string line = Quoted(regsvr32) + u" /s " + Quoted(file);
    win32::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    win32::PROCESS_INFORMATION info{};
    if (!win32::CreateProcessW(regsvr32.c_str(), line.data(), nullptr, nullptr, win32::FALSE, 0,
                               nullptr, nullptr, &startup, &info))
      return Fail("cannot start " + ToUtf8(regsvr32) + " (error " +
                  std::to_string(win32::GetLastError()) + ")");
    ScopedHandle process(info.hProcess), thread(info.hThread);
    // Starts at 1, so a failed wait still reports a non-zero code in the message.
    win32::DWORD code = 1;
    if (!Wait(process.get(), &code) || code != 0)
      return Fail(ToUtf8(regsvr32) + " did not register " + ToUtf8(file) + " (exit code " +
                  std::to_string(code) + ")");
    registered += (registered.empty() ? "" : ", ") + ToUtf8(addin.file) + " (" +
                  ToUtf8(addin.x64 ? layout_.classes64 : layout_.classes32) + ")";
  }
  summary_.push_back("office add-ins: " + registered + " by regsvr32; Word, Excel, PowerPoint");
  return true;
}

bool Installer::StartPrograms() {
  // Handles of each started process stay in started_ rather than being closed here, because the
  // wait below needs Word's process handle.
  auto start = [&](const std::u16string& image, std::u16string line) {
    win32::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    win32::PROCESS_INFORMATION info{};
    const std::u16string folder = image.substr(0, image.rfind(u'\\'));
    // DETACHED_PROCESS starts each program without this tool's console, and each runs in its own
    // folder.
    if (!win32::CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, win32::FALSE,
                               win32::DETACHED_PROCESS, nullptr, folder.c_str(), &startup, &info))
      return Fail("cannot start " + ToUtf8(image) + " (error " +
                  std::to_string(win32::GetLastError()) + ")");
    started_.push_back(info);
    return true;
  };
  for (const char16_t* program : kProductPrograms) {
    // The service program is skipped here and started by the service manager below. It therefore
    // never enters started_, and its id is missing from the summary.
    if (std::u16string_view(program) == kServiceProgram) continue;
    const std::u16string image = layout_.InInstallPath(program);
    if (!start(image, Quoted(image))) return false;
  }
  // The service runs as the service manager starts it.
  ScopedServiceHandle manager(win32::OpenSCManagerW(nullptr, nullptr, win32::SC_MANAGER_CONNECT));
  ScopedServiceHandle service(
      manager.get() ? win32::OpenServiceW(manager.get(), kServiceName, win32::SERVICE_START)
                    : nullptr);
  // A failure to connect, to open the service for start, or to start it is reported with the last
  // error. The service must already exist under kServiceName.
  if (!service.get() || !win32::StartServiceW(service.get(), 0, nullptr))
    return Fail("cannot start the service " + ToUtf8(kServiceName) + " (error " +
                std::to_string(win32::GetLastError()) + ")");

  const std::u16string& office = layout_.office_program;
  // On a 64-bit machine the 64-bit generic build stands in for a missing Word, matching the
  // machine-size Office path and add-in.
  if (!FileExists(office) && !CopyProgram(generic64_, office)) return false;
  if (!start(office, Quoted(office) + u" --load " + Quoted(layout_.office_addin))) return false;
  // The install is done once Office holds the add-in: a module in use cannot be opened for
  // writing.
  // A generous bound: the first 64-bit program of a session starts slowly on a busy machine.
  // An Office that ends meanwhile will never hold it.
  const win32::HANDLE word = started_.back().hProcess;
  // The deadline is 120000 ms, the two minutes named in the failure message.
  const win32::ULONGLONG limit = win32::GetTickCount64() + 120000;
  win32::DWORD word_exit = win32::STILL_ACTIVE;
  // Each pass opens the add-in for writing with full sharing. Success means no process maps it
  // yet, so the loop checks whether Word has ended or the deadline passed, then sleeps 10 ms. The
  // first failed open ends the loop, and the code takes it as Word holding the add-in.
  for (;;) {
    win32::HANDLE file = win32::CreateFileW(
        layout_.office_addin.c_str(), win32::GENERIC_WRITE,
        win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE, nullptr,
        win32::OPEN_EXISTING, 0, nullptr);
    if (file == win32::INVALID_HANDLE_VALUE) break;
    win32::CloseHandle(file);
    // While Word runs, its exit code reads STILL_ACTIVE. Any other code, or a failed call, stops
    // the install.
    if (!win32::GetExitCodeProcess(word, &word_exit) || word_exit != win32::STILL_ACTIVE)
      return Fail("WINWORD.EXE ended (exit code " + std::to_string(word_exit) +
                  ") without loading " + ToUtf8(layout_.office_addin));
    if (win32::GetTickCount64() > limit)
      return Fail("WINWORD.EXE did not load " + ToUtf8(layout_.office_addin) +
                  " within 2 minutes (it is still running)");
    win32::Sleep(10);
  }
  std::string ids;
  // Lists the ids of the started programs, which include Word but not the service.
  for (const win32::PROCESS_INFORMATION& info : started_)
    ids += (ids.empty() ? "" : " ") + std::to_string(info.dwProcessId);
  summary_.push_back("running: " + std::to_string(started_.size()) + " programs (ids " + ids +
                     "); " + ToUtf8(kServiceProgram) + " as the service " + ToUtf8(kServiceName) +
                     "; WINWORD.EXE holding " + ToUtf8(layout_.office_addin));
  return true;
}

}  // namespace kxmachine
