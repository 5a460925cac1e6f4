// The machine tool's verbs other than reg and install-product.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/kxmachine/snapshot.h"
#include "tools/kxmachine/tool.h"
#include "tools/kxmachine/wine_machine.h"
#include "tools/scoped_fd.h"
#include "win32/advapi32/services.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/process_spawn.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/desktop.h"
#include "win32/machine/machine.h"
#include "win32/machine/paths.h"
#include "win32/machine/pending.h"
#include "win32/machine/process_table.h"
#include "win32/machine/unicode.h"

namespace kxmachine {
namespace {

using win32::FromUtf8;
using win32::ToUtf8;

// True only for a path that stat reaches and that is a regular file; a directory or a missing path
// gives false.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The machine's own programs, built beside this tool.
std::vector<std::pair<std::u16string, std::string>> StandIns(bool x64) {
  // Each pair maps a Windows path inside the machine to a host file in the tool's directory. A
  // host file that is not built is left out, so the list can be shorter. explorer.exe is served by
  // kxgeneric.exe, and on x64 the same regsvr32.exe host file also serves the SysWOW64 path.
  std::string dir = ProgramDir();
  std::vector<std::pair<std::u16string, std::string>> programs;
  auto add = [&](const char16_t* windows_path, const std::string& file) {
    if (FileExists(dir + "/" + file)) programs.emplace_back(windows_path, dir + "/" + file);
  };
  add(u"C:\\Windows\\System32\\regsvr32.exe", "regsvr32.exe");
  add(u"C:\\Windows\\System32\\wbem\\WMIC.exe", "WMIC.exe");
  add(u"C:\\Windows\\explorer.exe", "kxgeneric.exe");
  if (x64) add(u"C:\\Windows\\SysWOW64\\regsvr32.exe", "regsvr32.exe");
  return programs;
}

// The image comes first, so it is the program's own first argument. Each argument is converted
// from UTF-8 and passed through QuoteArgument, and the pieces are joined by single spaces.
std::u16string JoinCommandLine(const std::u16string& image, const std::vector<std::string>& args) {
  std::u16string line = win32::QuoteArgument(image);
  for (const std::string& a : args) line += u" " + win32::QuoteArgument(FromUtf8(a));
  return line;
}

bool ResolveForRun(const std::string& program, std::u16string* image) {
  return win32::ResolveProgram(FromUtf8(program), image);
}

// Starts a program as the interactive user would, from the desktop. A program that outlives
// the tool gets no standard handles of it, so that nobody reading the tool's output waits
// for that program.
bool StartAsUser(const std::u16string& image, const std::u16string& command_line,
                 const std::string& user, bool elevated, bool detached,
                 win32::PROCESS_INFORMATION* info, std::string* error) {
  win32::Machine* machine = win32::CurrentMachine();
  win32::SpawnRequest request;
  kxtools::ScopedFd null_fd;
  // Every standard descriptor gets the same /dev/null descriptor. ScopedFd keeps it open until the
  // function returns, which is past the Spawn call that hands it on.
  if (detached) {
    null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    for (int& fd : request.std_fds) fd = null_fd.get();
  }
  request.image = image;
  request.command_line = command_line;
  // An empty user means the machine's interactive user.
  request.user = user.empty() ? machine->InteractiveUser() : user;
  request.elevated = elevated;
  // An image that asks for admin rights is raised to elevated only when the machine accepts
  // elevation; otherwise the start fails with a message. When elevation was already asked for,
  // this check is skipped.
  if (!elevated && win32::ImageRequiresAdmin(image)) {
    if (!machine->AcceptsElevation()) {
      *error = "the machine refused the elevation that " + ToUtf8(image) + " asks for";
      return false;
    }
    request.elevated = true;
  }
  // On failure, the error text carries GetLastError's number.
  if (!win32::Spawn(request, info)) {
    *error =
        "cannot start " + ToUtf8(image) + " (error " + std::to_string(win32::GetLastError()) + ")";
    return false;
  }
  return true;
}

// Reaps each ended child without blocking. The loop stops on 0 (children remain but none has
// ended) or on -1 (no children left).
void ReapOrphans() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Waits until no process started by `root`, directly or through others, is alive. A process
// started with another token (another user's, or another elevation) is not waited for, nor
// what it started: Windows makes it through a service, outside the starter's job.
void WaitForTree(win32::DWORD root) {
  // As the subreaper, every descendant that ends is reported to us (directly or once its
  // parent ended), so the check runs again at once; processes started on the tree's behalf
  // by others are seen within the poll's interval.
  sigset_t child_ended;
  // SIGCHLD is blocked so that sigtimedwait takes it synchronously. A SIGCHLD that arrives while
  // the tree is being walked stays pending and ends the next wait at once, instead of being lost.
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &child_ended, nullptr);
  // 5 ms, given in nanoseconds.
  const struct timespec interval = {0, 5 * 1000 * 1000};
  for (;;) {
    ReapOrphans();
    // The tree counts as gone once the root has no record left in the process table.
    std::optional<win32::proctable::Record> root_record = win32::proctable::Get(root);
    if (!root_record) return;
    // The walk is depth-first, with the frontier used as a stack. The set makes a child reached
    // twice be walked only once.
    std::set<win32::DWORD> tree = {root};
    std::vector<win32::proctable::Record> frontier = {*root_record};
    bool alive = false;
    while (!frontier.empty()) {
      const win32::proctable::Record parent = frontier.back();
      frontier.pop_back();
      for (const win32::proctable::Record& child : win32::proctable::ChildrenOf(parent.id)) {
        // A child with another user or another elevation is skipped, and because it is never
        // pushed, so is everything it started.
        if (child.user != parent.user || child.elevated != parent.elevated) continue;
        if (!tree.insert(child.id).second) continue;
        frontier.push_back(child);
        // Only descendants decide whether the tree is alive; the root itself only needs a record.
        if (win32::proctable::IsLive(child)) alive = true;
      }
    }
    // Otherwise the loop sleeps until a child ends or 5 ms pass, then checks again.
    if (!alive) return;
    ::sigtimedwait(&child_ended, nullptr, &interval);
  }
}

// The elevation column of ps list.
std::string Yes(bool b) { return b ? "elevated" : "-"; }

}  // namespace

// args[0] is the machine's directory. A --wine anywhere after it hands all the arguments to
// CreateWineMachine before anything else is checked, so the Wine options are never rejected here.
// Otherwise only --arch followed by a value is accepted.
int VerbCreate(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("create");
  win32::MachineSetup setup;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--wine") return CreateWineMachine(args);
  }
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--arch" && i + 1 < args.size()) {
      setup.arch = args[++i];
    } else {
      return Usage("create");
    }
  }
  // Only x64 or x86 passes.
  if (setup.arch != "x64" && setup.arch != "x86") return Usage("create");
  setup.programs = StandIns(setup.arch == "x64");
  std::string error;
  if (!win32::CreateMachine(args[0], setup, &error)) return Fail(error);
  return kOk;
}

// Arguments are: machine, any of --wait-tree and --elevated, then "--", the program and its
// arguments. Example: {"m","--wait-tree","--","cmd.exe","/c","x"} stops the loop at i=2, so the
// program is args[3]="cmd.exe" and rest is {"/c","x"}.
int VerbRun(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("run");
  bool wait_tree = false, elevated = false;
  size_t i = 1;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--wait-tree")
      wait_tree = true;
    else if (args[i] == "--elevated")
      elevated = true;
    else
      return Usage("run");
  }
  // Without "--" the loop ends with i equal to the size. A "--" with nothing after it also fails
  // here.
  if (i + 1 >= args.size()) return Usage("run");
  if (!OpenMachine(args[0])) return Fail(args[0] + " is not a machine");
  std::u16string image;
  if (!ResolveForRun(args[i + 1], &image))
    return Fail("no program " + args[i + 1] + " in the machine");
  // Orphans of the program (its restarted copies) become ours, so nothing stays a zombie.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The program's arguments start two places past "--".
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 2, args.end());
  win32::PROCESS_INFORMATION info{};
  std::string error;
  if (!StartAsUser(image, JoinCommandLine(image, rest), "", elevated, false, &info, &error))
    return Fail(error);
  // Blocks until the program itself ends. code starts at 1, so that value stands if
  // GetExitCodeProcess leaves it untouched.
  win32::WaitForSingleObject(info.hProcess, win32::INFINITE);
  win32::DWORD code = 1;
  win32::GetExitCodeProcess(info.hProcess, &code);
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
  // The handles are already closed; the tree is found from the process id through the process
  // table.
  if (wait_tree) WaitForTree(info.dwProcessId);
  // Only the low byte survives as the host exit status; for example, 0xC000013A becomes 0x3A,
  // which is 58.
  return static_cast<int>(code & 0xFF);
}

// args[0] is list, kill or start; args[1] is the machine.
int VerbPs(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("ps");
  const std::string& what = args[0];
  if (!OpenMachine(args[1])) return Fail(args[1] + " is not a machine");
  if (what == "list") {
    // One tab-separated line per live process: id, image name, user, elevation and command line.
    for (const win32::proctable::Record& r : win32::proctable::Live())
      std::printf("%u\t%s\t%s\t%s\t%s\n", r.id, ToUtf8(r.image_name).c_str(), r.user.c_str(),
                  Yes(r.elevated).c_str(), ToUtf8(r.command_line).c_str());
    return kOk;
  }
  if (what == "kill") {
    if (args.size() != 3) return Usage("ps");
    win32::DWORD id = static_cast<win32::DWORD>(std::strtoul(args[2].c_str(), nullptr, 10));
    win32::HANDLE process = win32::OpenProcess(win32::PROCESS_TERMINATE, win32::FALSE, id);
    if (!process) return Fail("no live process " + args[2]);
    // The ended process exits with 1.
    bool ok = win32::TerminateProcess(process, 1);
    win32::CloseHandle(process);
    return ok ? kOk : Fail("cannot end process " + args[2]);
  }
  if (what != "start") return Usage("ps");
  std::string user, image_name;
  bool elevated = false;
  std::vector<std::string> rest;
  // --user takes a name, --elevated sets elevation, and the first other argument is the image.
  // "--" ends the options and passes everything after it to the program. A second bare argument
  // gives usage.
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--user" && i + 1 < args.size()) {
      user = args[++i];
    } else if (args[i] == "--elevated") {
      elevated = true;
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
  win32::Machine* machine = win32::CurrentMachine();
  // A named user must have a SID on the machine.
  if (!user.empty() && machine->UserSid(user).empty())
    return Fail("no user " + user + " on the machine");
  std::u16string image;
  if (!win32::ResolveProgram(FromUtf8(image_name), &image)) {
    // Not a program of the machine: the generic stand-in under that name.
    std::u16string name = FromUtf8(image_name);
    if (name.find_first_of(u"\\/:") != std::u16string::npos)
      return Fail("no program " + image_name);
    std::string generic = ProgramDir() + "/kxgeneric.exe";
    if (!FileExists(generic)) return Fail("the generic stand-in program is not built");
    image = u"C:\\ProgramData\\StandIns\\" + name;
    std::string host;
    if (!win32::HostPathOf(image, &host, nullptr)) return Fail("cannot place " + image_name);
    // Only this one directory level is made. mkdir's result is ignored, so a directory that
    // already exists is fine.
    std::string dir = host.substr(0, host.rfind('/'));
    ::mkdir(dir.c_str(), 0777);
    if (!FileExists(host) &&
        !win32::CopyFileW(FromUtf8("Z:" + generic).c_str(), image.c_str(), win32::TRUE))
      return Fail("cannot place " + image_name);
  }
  win32::PROCESS_INFORMATION info{};
  std::string error;
  // Started detached, with the machine's /dev/null as its standard handles. The printed id is what
  // ps kill takes.
  if (!StartAsUser(image, JoinCommandLine(image, rest), user, elevated, true, &info, &error))
    return Fail(error);
  std::printf("%u\n", info.dwProcessId);
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
  return kOk;
}

// One line per service: name, display name, image path, start type as a number, and the deletion
// mark.
int VerbServices(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("services");
  if (!OpenMachine(args[0])) return Fail(args[0] + " is not a machine");
  for (const win32::ServiceRecord& s : win32::ListServices())
    std::printf("%s\t%s\t%s\t%u\t%s\n", ToUtf8(s.name).c_str(), ToUtf8(s.display_name).c_str(),
                ToUtf8(s.image_path).c_str(), s.start_type,
                s.marked_for_delete ? "marked for deletion" : "-");
  return kOk;
}

// An operation with an empty target is a delete; otherwise it is a move, marked "(replace)" when
// it may overwrite.
int VerbPending(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("pending");
  if (!OpenMachine(args[0])) return Fail(args[0] + " is not a machine");
  for (const win32::PendingOperation& op : win32::ReadPendingOperations()) {
    if (op.target.empty()) {
      std::printf("delete %s\n", ToUtf8(op.source).c_str());
    } else {
      std::printf("move %s -> %s%s\n", ToUtf8(op.source).c_str(), ToUtf8(op.target).c_str(),
                  op.replace ? " (replace)" : "");
    }
  }
  return kOk;
}

// What a process ended by a restart exits with; the host keeps the low byte.
constexpr win32::DWORD STATUS_CONTROL_C_EXIT = 0xC000013A;

// The steps run in order: end every live process, wait for each to go, apply the pending file
// operations, clear them, remove services marked for deletion, then start explorer.
int VerbReboot(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("reboot");
  if (!OpenMachine(args[0])) return Fail(args[0] + " is not a machine");
  for (const win32::proctable::Record& r : win32::proctable::Live()) {
    // The exit code is recorded before SIGKILL, as the low byte 0x3A.
    win32::proctable::SetExitCode(r.id, STATUS_CONTROL_C_EXIT & 0xFF);
    ::kill(static_cast<pid_t>(r.host_pid), SIGKILL);
  }
  // Each process gets at most 200 × 10 ms = 2 s. After that the reboot goes on regardless.
  for (const win32::proctable::Record& r : win32::proctable::Live()) {
    // Wait for the ended processes to be gone before their files are touched.
    for (int i = 0; i < 200 && win32::proctable::IsLive(r); ++i) ::usleep(10 * 1000);
  }
  for (const win32::PendingOperation& op : win32::ReadPendingOperations()) {
    std::string source, target;
    // An operation whose path has no host counterpart is skipped.
    if (!win32::HostPathOf(op.source, &source, nullptr)) continue;
    if (op.target.empty()) {
      struct stat st;
      // lstat makes a symlink be removed itself rather than its target. rmdir removes only an
      // empty directory.
      if (::lstat(source.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        ::rmdir(source.c_str());
      else
        ::unlink(source.c_str());
    } else if (win32::HostPathOf(op.target, &target, nullptr)) {
      // Without replace, the move happens only when nothing exists at the target, since rename
      // would otherwise overwrite it.
      if (op.replace || ::access(target.c_str(), F_OK) != 0)
        ::rename(source.c_str(), target.c_str());
    }
  }
  // The operations are cleared even when some were skipped or failed.
  win32::ClearPendingOperations();
  win32::RemoveMarkedServices(true);
  std::u16string explorer = u"C:\\Windows\\explorer.exe";
  // Explorer starts only if it exists, detached, not elevated, as the interactive user.
  if (win32::GetFileAttributesW(explorer.c_str()) != win32::INVALID_FILE_ATTRIBUTES) {
    win32::PROCESS_INFORMATION info{};
    std::string error;
    if (!StartAsUser(explorer, win32::QuoteArgument(explorer), "", false, true, &info, &error))
      return Fail(error);
    win32::CloseHandle(info.hProcess);
    win32::CloseHandle(info.hThread);
  }
  return kOk;
}

// Opens its own Machine to find the desktop log under its root. Each entry prints as "image kind:"
// followed by fields that depend on the kind.
int VerbLog(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("log");
  std::unique_ptr<win32::Machine> machine = win32::Machine::Open(args[0]);
  if (!machine) return Fail(args[0] + " is not a machine");
  for (const Json::Value& e : win32::ReadDesktopLog(machine->root())) {
    std::string kind = e["kind"].asString();
    std::string line = e["image"].asString() + " " + kind + ":";
    if (kind == "message_box") {
      line += " [" + e["caption"].asString() + "] " + e["text"].asString();
    } else if (kind == "shell_execute") {
      line += " " + e["verb"].asString() + " " + e["file"].asString() + " " +
              e["parameters"].asString();
      // A failed shell_execute adds its error number.
      line += e["ok"].asBool() ? "" : " (failed: " + std::to_string(e["error"].asUInt()) + ")";
    } else if (kind == "window_message") {
      line += " " + std::to_string(e["message"].asUInt()) + " to window " +
              std::to_string(e["window"].asUInt64());
    } else if (e.isMember("text")) {
      // Other kinds print text if present, otherwise command_line, otherwise nothing after the
      // colon.
      line += " " + e["text"].asString();
    } else if (e.isMember("command_line")) {
      line += " " + e["command_line"].asString();
    }
    std::printf("%s\n", line.c_str());
  }
  return kOk;
}

int VerbSnapshot(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("snapshot");
  std::string error;
  // args are passed to TakeSnapshot in the order given.
  if (!TakeSnapshot(args[0], args[1], &error)) return Fail(error);
  return kOk;
}

int VerbDiff(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("diff");
  std::vector<std::string> changes;
  std::string error;
  if (!DiffSnapshot(args[0], args[1], &changes, &error)) return Fail(error);
  // One change per line.
  for (const std::string& c : changes) std::printf("%s\n", c.c_str());
  return kOk;
}

// Replaces this process with kxserve, passing "--machine" with the directory and then the
// remaining arguments unchanged.
int VerbServe(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("serve");
  std::string server = ProgramDir() + "/kxserve";
  if (!FileExists(server)) return Fail("the services program is not built");
  std::vector<std::string> argv_text = {server, "--machine", args[0]};
  argv_text.insert(argv_text.end(), args.begin() + 1, args.end());
  std::vector<char*> argv;
  // The pointers point into argv_text, which stays alive until execv.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(server.c_str(), argv.data());
  // Reached only when execv fails, since a successful execv does not return.
  return Fail("cannot start " + server + ": " + std::strerror(errno));
}

}  // namespace kxmachine
