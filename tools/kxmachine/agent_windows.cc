// The verbs of the machine tool's agent: the Windows build of kxmachine, which the tool
// outside runs inside a Windows system (a Wine machine). Each reads or changes the system
// through its own API and prints what the tool prints for a stand-in machine.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/registry.h"
#include "base/scoped_handle.h"
#include "tools/kxmachine/agent.h"
#include "tools/kxmachine/snapshot_items.h"
#include "tools/kxmachine/tool.h"
#include "win32/advapi32/registry.h"
#include "win32/advapi32/security.h"
#include "win32/advapi32/service_list.h"
#include "win32/advapi32/services.h"
#include "win32/crypt32/certificates.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/file_mapping.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/jobs.h"
#include "win32/kernel32/nls.h"
#include "win32/kernel32/overlapped.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"
#include "win32/kernel32/toolhelp.h"
#include "win32/machine/pending.h"
#include "win32/machine/unicode.h"

namespace kxmachine {
namespace {

using Kx::ScopedHandle;
using Kx::ScopedKey;
using Kx::ScopedServiceHandle;
using win32::FromUtf8;
using win32::ToUtf8;

std::string ErrorText(const std::string& what) {
  return what + " (error " + std::to_string(win32::GetLastError()) + ")";
}

// --- run ---------------------------------------------------------------------------------

// The system's debug monitor while a program runs, as a debugger or DebugView is:
// OutputDebugString puts each text (after its process id, in the ANSI code page) into the
// section "DBWIN_BUFFER" once "DBWIN_BUFFER_READY" is set, and sets "DBWIN_DATA_READY".
// Each text goes to the agent's standard error as "debug: <process id> <text>".
class DebugMonitor {
 public:
  DebugMonitor() {
    buffer_ready_.reset(
        win32::CreateEventW(nullptr, win32::FALSE, win32::FALSE, u"DBWIN_BUFFER_READY"));
    data_ready_.reset(
        win32::CreateEventW(nullptr, win32::FALSE, win32::FALSE, u"DBWIN_DATA_READY"));
    stop_.reset(win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr));
    mapping_.reset(win32::CreateFileMappingW(win32::INVALID_HANDLE_VALUE, nullptr,
                                             win32::PAGE_READWRITE, 0, kSize, u"DBWIN_BUFFER"));
    if (!buffer_ready_.get() || !data_ready_.get() || !stop_.get() || !mapping_.get()) return;
    view_ = static_cast<const char*>(
        win32::MapViewOfFile(mapping_.get(), win32::FILE_MAP_READ, 0, 0, kSize));
    if (view_) thread_ = std::thread([this] { Watch(); });
  }
  ~DebugMonitor() {
    if (thread_.joinable()) {
      win32::SetEvent(stop_.get());
      thread_.join();
    }
    if (view_) win32::UnmapViewOfFile(view_);
  }
  DebugMonitor(const DebugMonitor&) = delete;
  DebugMonitor& operator=(const DebugMonitor&) = delete;

 private:
  static constexpr win32::DWORD kSize = 4096;

  void Watch() {
    const win32::HANDLE events[2] = {data_ready_.get(), stop_.get()};
    win32::SetEvent(buffer_ready_.get());
    for (;;) {
      win32::DWORD which = win32::WaitForMultipleObjects(2, events, win32::FALSE, win32::INFINITE);
      // At the stop, a text already announced is still taken.
      if (which != win32::WAIT_OBJECT_0 &&
          win32::WaitForSingleObject(data_ready_.get(), 0) != win32::WAIT_OBJECT_0)
        return;
      win32::DWORD process = 0;
      std::memcpy(&process, view_, sizeof process);
      const char* text = view_ + sizeof process;
      const int length = static_cast<int>(::strnlen(text, kSize - sizeof process));
      std::u16string wide(static_cast<size_t>(length), u'\0');
      wide.resize(static_cast<size_t>(
          win32::MultiByteToWideChar(win32::CP_ACP, 0, text, length, wide.data(), length)));
      while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r')) wide.pop_back();
      std::fprintf(stderr, "debug: %u %s\n", process, ToUtf8(wide).c_str());
      std::fflush(stderr);
      win32::SetEvent(buffer_ready_.get());
      if (which != win32::WAIT_OBJECT_0) return;
    }
  }

  ScopedHandle buffer_ready_, data_ready_, stop_, mapping_;
  const char* view_ = nullptr;
  std::thread thread_;
};

// Waits until the job has no process left: the program and everything it started (what
// another user or the service manager starts is outside it, as on the stand-in).
void WaitForJobEmpty(win32::HANDLE port) {
  win32::DWORD message = 0;
  win32::ULONG_PTR key = 0;
  win32::LPOVERLAPPED data = nullptr;
  while (win32::GetQueuedCompletionStatus(port, &message, &key, &data, win32::INFINITE)) {
    if (message == win32::JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) return;
  }
}

int Run(const std::vector<std::string>& args) {
  bool wait_tree = false;
  size_t i = 1;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--wait-tree") {
      wait_tree = true;
    } else if (args[i] != "--elevated") {  // every program of the system's user is
      return Usage("run");
    }
  }
  if (i + 1 >= args.size()) return Usage("run");
  std::u16string line = win32::QuoteArgument(FromUtf8(args[i + 1]));
  for (size_t k = i + 2; k < args.size(); ++k)
    line += u" " + win32::QuoteArgument(FromUtf8(args[k]));

  ScopedHandle job(win32::CreateJobObjectW(nullptr, nullptr));
  ScopedHandle port(win32::CreateIoCompletionPort(win32::INVALID_HANDLE_VALUE, nullptr, 0, 1));
  win32::JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job.get(), port.get()};
  if (!job.get() || !port.get() ||
      !win32::SetInformationJobObject(job.get(), win32::JobObjectAssociateCompletionPortInformation,
                                      &association, sizeof association))
    return Fail(ErrorText("cannot make a job for the program"));
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win32::PROCESS_INFORMATION info{};
  if (!win32::CreateProcessW(nullptr, line.data(), nullptr, nullptr, win32::FALSE,
                             win32::CREATE_SUSPENDED, nullptr, nullptr, &startup, &info))
    return Fail(ErrorText("cannot start " + args[i + 1]));
  ScopedHandle process(info.hProcess), thread(info.hThread);
  if (!win32::AssignProcessToJobObject(job.get(), process.get())) {
    win32::TerminateProcess(process.get(), 1);
    return Fail(ErrorText("cannot put " + args[i + 1] + " in a job"));
  }
  DebugMonitor monitor;
  win32::ResumeThread(thread.get());
  win32::WaitForSingleObject(process.get(), win32::INFINITE);
  win32::DWORD code = 1;
  win32::GetExitCodeProcess(process.get(), &code);
  if (wait_tree) WaitForJobEmpty(port.get());
  return static_cast<int>(code & 0xFF);
}

// --- ps ----------------------------------------------------------------------------------

std::string TokenUserName(win32::HANDLE process, bool* elevated) {
  *elevated = false;
  win32::HANDLE token = nullptr;
  if (!win32::OpenProcessToken(process, win32::TOKEN_QUERY, &token)) return "-";
  ScopedHandle owned(token);
  alignas(8) unsigned char buffer[256];
  win32::DWORD length = 0;
  std::string name = "-";
  if (win32::GetTokenInformation(token, win32::TokenUser, buffer, sizeof buffer, &length)) {
    auto* user = reinterpret_cast<win32::TOKEN_USER*>(buffer);
    char16_t account[256], domain[256];
    win32::DWORD account_size = 256, domain_size = 256;
    int use = 0;
    if (win32::LookupAccountSidW(nullptr, user->User.Sid, account, &account_size, domain,
                                 &domain_size, &use))
      name = ToUtf8(account);
  }
  win32::TOKEN_ELEVATION elevation{};
  if (win32::GetTokenInformation(token, win32::TokenElevation, &elevation, sizeof elevation,
                                 &length))
    *elevated = elevation.TokenIsElevated != 0;
  return name;
}

int ListProcesses() {
  ScopedHandle snapshot(win32::CreateToolhelp32Snapshot(win32::TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == win32::INVALID_HANDLE_VALUE) {
    snapshot.release();
    return Fail(ErrorText("cannot list the processes"));
  }
  win32::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (bool more = win32::Process32FirstW(snapshot.get(), &entry); more;
       more = win32::Process32NextW(snapshot.get(), &entry)) {
    bool elevated = false;
    std::string user = "-";
    win32::HANDLE process = win32::OpenProcess(win32::PROCESS_QUERY_LIMITED_INFORMATION,
                                               win32::FALSE, entry.th32ProcessID);
    if (process) {
      user = TokenUserName(process, &elevated);
      win32::CloseHandle(process);
    }
    std::printf("%u\t%s\t%s\t%s\t\n", entry.th32ProcessID, ToUtf8(entry.szExeFile).c_str(),
                user.c_str(), elevated ? "elevated" : "-");
  }
  return kOk;
}

// The generic program under `name` in the system's stand-in folder, placed once.
bool PlaceGeneric(const std::u16string& name, std::u16string* image) {
  const std::u16string folder = u"C:\\ProgramData\\StandIns";
  win32::CreateDirectoryW(folder.c_str(), nullptr);
  *image = folder + u"\\" + name;
  if (win32::GetFileAttributesW(image->c_str()) != win32::INVALID_FILE_ATTRIBUTES) return true;
  const std::u16string generic = FromUtf8(ProgramDir()) + u"\\kxgeneric.exe";
  return win32::CopyFileW(generic.c_str(), image->c_str(), win32::TRUE);
}

int StartProcess(const std::vector<std::string>& args) {
  std::string image_name;
  std::vector<std::string> rest;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--user" && i + 1 < args.size()) {
      return Fail("a Wine machine has one user: every program runs as it");
    } else if (args[i] == "--elevated") {
      continue;
    } else if (args[i] == "--") {
      rest.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (image_name.empty()) {
      image_name = args[i];
    } else {
      return Usage("ps");
    }
  }
  if (image_name.empty()) return Usage("ps");
  std::u16string image = FromUtf8(image_name);
  if (image.find_first_of(u"\\/:") == std::u16string::npos && !PlaceGeneric(image, &image))
    return Fail(ErrorText("cannot place " + image_name));
  std::u16string line = win32::QuoteArgument(image);
  for (const std::string& a : rest) line += u" " + win32::QuoteArgument(FromUtf8(a));
  // It outlives the agent: no handle of the agent's output goes with it.
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win32::PROCESS_INFORMATION info{};
  if (!win32::CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, win32::FALSE,
                             win32::DETACHED_PROCESS, nullptr, nullptr, &startup, &info))
    return Fail(ErrorText("cannot start " + image_name));
  std::printf("%u\n", info.dwProcessId);
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
  return kOk;
}

int Ps(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("ps");
  if (args[0] == "list" && args.size() == 2) return ListProcesses();
  if (args[0] == "start") return StartProcess(args);
  if (args[0] != "kill" || args.size() != 3) return Usage("ps");
  win32::DWORD id = static_cast<win32::DWORD>(std::strtoul(args[2].c_str(), nullptr, 10));
  ScopedHandle process(win32::OpenProcess(
      win32::PROCESS_TERMINATE | win32::PROCESS_QUERY_LIMITED_INFORMATION, win32::FALSE, id));
  // A process that has ended may still be open somewhere; it is no live process.
  win32::DWORD code = 0;
  if (!process.get() || !win32::GetExitCodeProcess(process.get(), &code) ||
      code != win32::STILL_ACTIVE)
    return Fail("no live process " + args[2]);
  return win32::TerminateProcess(process.get(), 1) ? kOk : Fail("cannot end process " + args[2]);
}

// --- services, pending ---------------------------------------------------------------------

bool MarkedForDeletion(win32::SC_HANDLE service) {
  const win32::DWORD keep = win32::SERVICE_NO_CHANGE;
  return !win32::ChangeServiceConfigW(service, keep, keep, keep, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr) &&
         win32::GetLastError() == win32::ERROR_SERVICE_MARKED_FOR_DELETE;
}

int Services(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("services");
  ScopedServiceHandle manager(win32::OpenSCManagerW(
      nullptr, nullptr, win32::SC_MANAGER_CONNECT | win32::SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager.get()) return Fail(ErrorText("cannot open the service manager"));
  win32::DWORD needed = 0, count = 0, resume = 0;
  win32::EnumServicesStatusExW(manager.get(), win32::SC_ENUM_PROCESS_INFO, win32::SERVICE_WIN32,
                               win32::SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume,
                               nullptr);
  std::vector<win32::BYTE> list(needed + 1024);
  resume = 0;
  if (!win32::EnumServicesStatusExW(manager.get(), win32::SC_ENUM_PROCESS_INFO,
                                    win32::SERVICE_WIN32, win32::SERVICE_STATE_ALL, list.data(),
                                    static_cast<win32::DWORD>(list.size()), &needed, &count,
                                    &resume, nullptr))
    return Fail(ErrorText("cannot list the services"));
  auto* entries = reinterpret_cast<win32::ENUM_SERVICE_STATUS_PROCESSW*>(list.data());
  for (win32::DWORD i = 0; i < count; ++i) {
    ScopedServiceHandle service(
        win32::OpenServiceW(manager.get(), entries[i].lpServiceName,
                            win32::SERVICE_QUERY_CONFIG | win32::SERVICE_CHANGE_CONFIG));
    std::string image = "-";
    unsigned start_type = 0;
    bool marked = false;
    if (service.get()) {
      std::vector<win32::BYTE> config(8192);
      auto* c = reinterpret_cast<win32::QUERY_SERVICE_CONFIGW*>(config.data());
      if (win32::QueryServiceConfigW(service.get(), c, static_cast<win32::DWORD>(config.size()),
                                     &needed)) {
        image = c->lpBinaryPathName ? ToUtf8(c->lpBinaryPathName) : "";
        start_type = c->dwStartType;
      }
      marked = MarkedForDeletion(service.get());
    }
    std::printf("%s\t%s\t%s\t%u\t%s\n", ToUtf8(entries[i].lpServiceName).c_str(),
                ToUtf8(entries[i].lpDisplayName).c_str(), image.c_str(), start_type,
                marked ? "marked for deletion" : "-");
  }
  return kOk;
}

int Pending(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("pending");
  ScopedKey key;
  if (win32::RegOpenKeyExW(
          win32::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
          win32::KEY_QUERY_VALUE | win32::KEY_WOW64_64KEY, key.receive()) != win32::ERROR_SUCCESS)
    return kOk;
  win32::DWORD type = 0, size = 0;
  if (win32::RegQueryValueExW(key.get(), u"PendingFileRenameOperations", nullptr, &type, nullptr,
                              &size) != win32::ERROR_SUCCESS)
    return kOk;
  std::u16string units(size / 2 + 1, u'\0');
  win32::RegQueryValueExW(key.get(), u"PendingFileRenameOperations", nullptr, &type,
                          reinterpret_cast<win32::BYTE*>(units.data()), &size);
  units.resize(size / 2);
  for (const win32::PendingOperation& op : win32::ParsePendingOperations(units)) {
    if (op.target.empty()) {
      std::printf("delete %s\n", ToUtf8(op.source).c_str());
    } else {
      std::printf("move %s -> %s%s\n", ToUtf8(op.source).c_str(), ToUtf8(op.target).c_str(),
                  op.replace ? " (replace)" : "");
    }
  }
  return kOk;
}

// --- collect -----------------------------------------------------------------------------

unsigned long FileCrc(const std::u16string& path) {
  ScopedHandle file(win32::CreateFileW(
      path.c_str(), win32::GENERIC_READ,
      win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE, nullptr,
      win32::OPEN_EXISTING, 0, nullptr));
  if (file.get() == win32::INVALID_HANDLE_VALUE) {
    file.release();
    return 0;
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> buffer(1 << 16);
  win32::DWORD n = 0;
  while (win32::ReadFile(file.get(), buffer.data(), static_cast<win32::DWORD>(buffer.size()), &n,
                         nullptr) &&
         n > 0)
    crc = crc32(crc, buffer.data(), n);
  return crc;
}

void WalkFiles(const std::u16string& folder, SnapshotItems* items) {
  win32::WIN32_FIND_DATAW data;
  win32::HANDLE find = win32::FindFirstFileW((folder + u"\\*").c_str(), &data);
  if (find == win32::INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    const std::u16string path = folder + u"\\" + name;
    const std::string shown = ToUtf8(path);
    const win32::DWORD a = data.dwFileAttributes;
    if (a & win32::FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link: listed with its tag, never followed.
      (*items)[FileItemId(shown)] = {"link", shown, std::to_string(data.dwReserved0)};
    } else if (a & win32::FILE_ATTRIBUTE_DIRECTORY) {
      (*items)[FileItemId(shown)] = {"dir", shown, ""};
      WalkFiles(path, items);
    } else {
      const unsigned long long size =
          (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      (*items)[FileItemId(shown)] = {
          "file", shown,
          FileItemContent(size, FileCrc(path), (a & win32::FILE_ATTRIBUTE_READONLY) != 0)};
    }
  } while (win32::FindNextFileW(find, &data));
  win32::FindClose(find);
}

void WalkKeys(win32::HKEY key, const std::string& path, SnapshotItems* items) {
  AddKeyItem(path, items);
  for (const Kx::RegValue& v : Kx::RegValues(key))
    AddValueItem(path, v.name, v.type, v.data, items);
  for (const std::u16string& name : Kx::RegSubkeyNames(key)) {
    ScopedKey child;
    if (win32::RegOpenKeyExW(key, name.c_str(), 0, win32::KEY_READ | win32::KEY_WOW64_64KEY,
                             child.receive()) == win32::ERROR_SUCCESS)
      WalkKeys(child.get(), path + "\\" + ToUtf8(name), items);
  }
}

int Collect(const std::vector<std::string>& args) {
  SnapshotItems items;
  WalkFiles(u"C:", &items);
  WalkKeys(win32::HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", &items);
  WalkKeys(win32::HKEY_USERS, "HKEY_USERS", &items);
  std::string text;
  {
    std::ostringstream out;
    WriteItems(items, out);
    text = out.str();
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kOk;
}

// --- trust-ca ------------------------------------------------------------------------------

// Adds the certificate of a PEM file to the system's trusted roots.
int TrustCa(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("trust-ca");
  std::FILE* file = std::fopen(args[1].c_str(), "rb");
  if (!file) return Fail("cannot read " + args[1]);
  std::string pem;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) pem.append(chunk, n);
  std::fclose(file);
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  size_t from = pem.find(begin), to = pem.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from)
    return Fail(args[1] + " holds no certificate");
  std::string base64;
  for (char c : pem.substr(from + begin.size(), to - from - begin.size()))
    if (c != '\r' && c != '\n') base64 += c;
  const std::string der = Kx::Base64Decode(base64);
  if (der.empty()) return Fail(args[1] + " holds no certificate");
  win32::HCERTSTORE store = win32::CertOpenStore(win32::CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                 win32::CERT_SYSTEM_STORE_LOCAL_MACHINE, u"Root");
  if (!store) return Fail(ErrorText("cannot open the trusted roots"));
  const bool added = win32::CertAddEncodedCertificateToStore(
      store, win32::X509_ASN_ENCODING, reinterpret_cast<const win32::BYTE*>(der.data()),
      static_cast<win32::DWORD>(der.size()), win32::CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const std::string failure = added ? "" : ErrorText("cannot add " + args[1]);
  win32::CertCloseStore(store, 0);
  if (!added) return Fail(failure);
  // The user's view of the roots, as a program that checks certificates opens it: Wine makes
  // the user's store at its first opening, which Windows has from the start.
  if (win32::HCERTSTORE user = win32::CertOpenSystemStoreW(0, u"ROOT"))
    win32::CertCloseStore(user, 0);
  return kOk;
}

// --- session -------------------------------------------------------------------------------

// Holds the desktop (which the agent's start connected it to) until the session ends.
int Session(const std::vector<std::string>&) {
  win32::Sleep(win32::INFINITE);
  return kOk;
}

}  // namespace

const std::vector<AgentVerb>& AgentVerbs() {
  static const std::vector<AgentVerb> verbs = {
      {"install-product", VerbInstallProduct},
      {"reg", VerbReg},
      {"run", Run},
      {"ps", Ps},
      {"services", Services},
      {"pending", Pending},
      {"collect", Collect},
      {"trust-ca", TrustCa},
      {"session", Session},
  };
  return verbs;
}

}  // namespace kxmachine
