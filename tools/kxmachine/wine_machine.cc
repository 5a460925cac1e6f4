#include "tools/kxmachine/wine_machine.h"

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/kxmachine/tool.h"
#include "tools/scoped_fd.h"

#ifndef KX_WINDOWS_BIN_DIR
#define KX_WINDOWS_BIN_DIR ""
#endif

extern char** environ;

namespace kxmachine {
namespace {

namespace fs = std::filesystem;
using kxtools::ScopedFd;

constexpr char kFacts[] = "/machine.json";

bool ReadFacts(const std::string& dir, Json::Value* facts) {
  std::ifstream in(dir + kFacts, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return in.good() || in.eof() ? Kx::ParseJson(text, facts) && facts->isObject() : false;
}

bool WriteFacts(const std::string& dir, const Json::Value& facts, std::string* error) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  const std::string path = dir + kFacts, temporary = path + ".kxmachine";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Json::writeString(writer, facts) << "\n";
    if (!out) {
      *error = "cannot write " + temporary;
      return false;
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::string abs = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  return ec ? path : abs;
}

// A Linux path as the machine's Z: drive shows it.
std::string ZPath(const std::string& path) {
  std::string windows = "Z:" + Absolute(path);
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

// The environment of Wine's programs for the machine: this process's, with the prefix and
// without Wine's own diagnostics (unless the caller asked for them).
std::vector<std::string> WineEnvironment(const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("WINEPREFIX=", 0) == 0 || entry.rfind("WINEDLLOVERRIDES=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("WINEPREFIX=" + Absolute(dir));
  // No installer of Wine's Mono or Gecko asks to be run.
  env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  if (!std::getenv("WINEDEBUG")) env.push_back("WINEDEBUG=-all");
  return env;
}

// The machine's host names, as its network map routes them, in hosts-file form; empty when
// the map names none. False when a route cannot be a name: its port is not the one asked.
bool HostsOfMachine(const std::string& dir, std::string* hosts, std::string* error) {
  hosts->clear();
  Json::Value facts;
  if (!ReadFacts(dir, &facts)) return true;
  const Json::Value& routes = facts["network"]["routes"];
  if (!routes.isObject()) return true;
  std::string lines;
  for (const std::string& from : routes.getMemberNames()) {
    const std::string to = routes[from].asString();
    const size_t from_colon = from.rfind(':'), to_colon = to.rfind(':');
    if (from_colon == std::string::npos || to_colon == std::string::npos ||
        from.substr(from_colon) != to.substr(to_colon)) {
      *error = "the route " + from + " -> " + to + " changes the port: a name cannot say that";
      return false;
    }
    lines += to.substr(0, to_colon) + " " + from.substr(0, from_colon) + "\n";
  }
  if (!lines.empty()) *hosts = "127.0.0.1 localhost\n::1 localhost\n" + lines;
  return true;
}

struct Spawned {
  pid_t pid = -1;
  std::string error;
};

// Starts argv with the machine's environment, stdin from /dev/null and stdout and stderr on
// the given descriptors. With `hosts_file` the program sees that file as /etc/hosts, in a
// mount namespace of its own (and so does what it starts).
Spawned Spawn(const std::string& dir, const std::vector<std::string>& argv, int out_fd, int err_fd,
              const std::string& hosts_file) {
  std::vector<std::string> env_text = WineEnvironment(dir);
  std::vector<char*> env, args;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = argv;
  for (std::string& a : argv_text) args.push_back(a.data());
  args.push_back(nullptr);
  int report[2];
  Spawned spawned;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    spawned.error = "cannot make a pipe";
    return spawned;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    auto fail = [&](const std::string& why) {
      std::string text = why + ": " + std::strerror(errno);
      ssize_t written = ::write(report[1], text.data(), text.size());
      (void)written;
      ::_exit(127);
    };
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (!hosts_file.empty()) {
      if (::unshare(CLONE_NEWNS) != 0) fail("cannot give the machine its host names");
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        fail("cannot give the machine its host names");
    }
    ::execvpe(args[0], args.data(), env.data());
    fail(std::string("cannot start ") + args[0]);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    spawned.error = "cannot fork";
    return spawned;
  }
  char text[512];
  const ssize_t n = ::read(report[0], text, sizeof text);
  ::close(report[0]);
  if (n > 0) {
    spawned.error.assign(text, static_cast<size_t>(n));
    ::waitpid(pid, nullptr, 0);
    return spawned;
  }
  spawned.pid = pid;
  return spawned;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kFailure;
}

// Waits for the program, collecting what it writes on the two pipes until it has ended.
// Programs it started inside the machine (its services, a program left running) may hold
// the pipes for much longer: the end of the program ends the reading.
int WaitCollecting(pid_t pid, const int fds[2], std::string* sinks[2]) {
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  char buffer[1 << 16];
  int status = 0;
  for (bool ended = false;;) {
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    struct pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (!ended) ::poll(p, 2, 20);
    for (int i = 0; i < 2; ++i) {
      ssize_t n;
      while ((n = ::read(fds[i], buffer, sizeof buffer)) > 0)
        sinks[i]->append(buffer, static_cast<size_t>(n));
    }
    if (ended) return ExitCodeOf(status);
  }
}

void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Runs a program of Wine for the machine and waits for it. Its output goes to *out and its
// diagnostics to *err, or to the tool's own when null.
int RunWine(const std::string& dir, const std::vector<std::string>& argv, std::string* out,
            std::string* err, std::string* error, bool with_hosts = false) {
  std::string hosts, hosts_file;
  if (with_hosts) {
    if (!HostsOfMachine(dir, &hosts, error)) return kFailure;
    if (!hosts.empty()) {
      hosts_file = Absolute(dir) + "/kxmachine-hosts";
      std::ofstream file(hosts_file, std::ios::binary | std::ios::trunc);
      file << hosts;
      if (!file) {
        *error = "cannot write " + hosts_file;
        return kFailure;
      }
    }
  }
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1]})
      if (fd >= 0) ::close(fd);
    *error = "cannot make a pipe";
    return kFailure;
  }
  ScopedFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  ScopedFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  Spawned spawned = Spawn(dir, argv, out_write.get(), err_write.get(), hosts_file);
  out_write.reset();
  err_write.reset();
  if (spawned.pid < 0) {
    *error = spawned.error;
    return kFailure;
  }
  std::string out_text, err_text;
  const int fds[2] = {out_read.get(), err_read.get()};
  std::string* sinks[2] = {&out_text, &err_text};
  const int code = WaitCollecting(spawned.pid, fds, sinks);
  if (out) {
    *out = std::move(out_text);
  } else {
    std::fflush(stdout);
    WriteAll(1, out_text);
  }
  if (err) {
    *err = std::move(err_text);
  } else {
    WriteAll(2, err_text);
  }
  return code;
}

std::string AgentPath(const std::string& dir) {
  Json::Value facts;
  if (!ReadFacts(dir, &facts)) return {};
  return facts["programs"].asString() + "/kxmachine.exe";
}

// The prefix's server runs on its own, holding none of the tool's output open, until the
// machine is stopped (wineserver -k) or restarted. A session that starts gets the agent's
// session process, which holds the desktop for it as a user's shell does: Wine closes a
// desktop that no process uses and starts it again (writing new display keys) when the
// next program needs one.
bool EnsureServer(const std::string& dir, std::string* error) {
  std::string ignored;
  const int code = RunWine(dir, {"wineserver", "-p"}, &ignored, &ignored, error);
  if (!error->empty()) return false;
  if (code != kOk) return true;  // 2: the session runs already
  ScopedFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Spawned session =
      Spawn(dir, {"wine", AgentPath(dir), "session"}, null_fd.get(), null_fd.get(), "");
  if (session.pid < 0) {
    *error = session.error;
    return false;
  }
  return true;
}

// --- run, reboot, log, serve ---------------------------------------------------------------

int WineRun(const std::vector<std::string>& args) {
  std::string error;
  if (!EnsureServer(args[0], &error)) return Fail(error);
  std::vector<std::string> argv = {"wine", AgentPath(args[0]), "run"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The programs' debug texts (and Wine's diagnostics, when WINEDEBUG asks for them) go to
  // the machine's log.
  std::string diagnostics;
  const int code = RunWine(args[0], argv, nullptr, &diagnostics, &error, true);
  std::ofstream(Absolute(args[0]) + "/kxmachine-wine.log", std::ios::binary | std::ios::app)
      << diagnostics;
  if (!error.empty()) return Fail(error);
  return code;
}

// Ends every process of the machine and waits for its server to be gone: the next session
// must not reach a server that is still ending.
void StopServer(const std::string& dir) {
  std::string error, ignored;
  RunWine(dir, {"wineserver", "-k"}, &ignored, &ignored, &error);
  RunWine(dir, {"wineserver", "-w"}, &ignored, &ignored, &error);
}

int WineReboot(const std::string& dir) {
  std::string error, ignored;
  // Every process ends, as at a restart; Wine's restart carries out the pending file
  // operations and starts the services again.
  StopServer(dir);
  if (!EnsureServer(dir, &error)) return Fail(error);
  if (RunWine(dir, {"wineboot", "-r"}, &ignored, &ignored, &error) != kOk)
    return Fail("wineboot -r failed" + (error.empty() ? "" : ": " + error));
  return kOk;
}

int WineLog(const std::string& dir) {
  // The debug texts of the programs run, as the agent's debug monitor took them
  // ("debug: <process id> <text>"), and whatever Wine itself printed.
  std::ifstream in(Absolute(dir) + "/kxmachine-wine.log", std::ios::binary);
  for (std::string line; std::getline(in, line);) std::printf("%s\n", line.c_str());
  return kOk;
}

int WineServe(const std::vector<std::string>& args) {
  const std::string dir = args[0];
  const std::string server = ProgramDir() + "/kxserve";
  // The services listen where the machine's names take it: port 443 of a loopback address
  // of their own.
  std::random_device random;
  std::string error;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string address = "127." + std::to_string(64 + random() % 128) + "." +
                                std::to_string(random() % 256) + "." +
                                std::to_string(1 + random() % 254);
    std::vector<std::string> argv = {server,  "--machine", dir,  "--address",
                                     address, "--port",    "443"};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail("cannot make a pipe");
    ScopedFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    Spawned spawned = Spawn(dir, argv, write_end.get(), 2, "");
    write_end.reset();
    if (spawned.pid < 0) return Fail(spawned.error);
    std::string line;
    char c;
    while (::read(read_end.get(), &c, 1) == 1 && c != '\n') line += c;
    if (line != "ready") {
      int status = 0;
      ::waitpid(spawned.pid, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return kUsage;
      continue;  // the address was taken: another one
    }
    // The services' CA becomes one of the system's trusted roots.
    Json::Value facts;
    std::string out;
    if (!ReadFacts(dir, &facts) ||
        RunAgent(dir, {"trust-ca", dir, ZPath(facts["network"]["ca_file"].asString())}, &out,
                 &error) != kOk) {
      ::kill(spawned.pid, SIGTERM);
      ::waitpid(spawned.pid, nullptr, 0);
      return Fail("cannot make the machine trust the services' CA " + error);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Stops with the services: a signal to the tool goes to them.
    static pid_t served = spawned.pid;
    ::signal(SIGTERM, [](int) { ::kill(served, SIGTERM); });
    ::signal(SIGINT, [](int) { ::kill(served, SIGTERM); });
    int status = 0;
    while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCodeOf(status);
  }
  return Fail("the services found no free loopback address");
}

}  // namespace

bool IsWineMachine(const std::string& dir) {
  Json::Value facts;
  return ReadFacts(dir, &facts) && facts["kind"].asString() == "wine";
}

int RunAgent(const std::string& dir, const std::vector<std::string>& args, std::string* out,
             std::string* error) {
  if (!EnsureServer(dir, error)) return kFailure;
  const std::string agent = AgentPath(dir);
  if (::access(agent.c_str(), R_OK) != 0) {
    *error = agent + " is not built (the Windows build)";
    return kFailure;
  }
  std::vector<std::string> argv = {"wine", agent};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunWine(dir, argv, out, nullptr, error);
}

bool WineMachineOfVerb(const std::string& verb, const std::vector<std::string>& args,
                       std::string* dir) {
  // snapshot and diff read a Wine machine themselves, through the agent.
  if (verb == "create" || verb == "snapshot" || verb == "diff" || args.empty()) return false;
  // ps and reg name what they do first, then the machine.
  const size_t at = verb == "ps" || verb == "reg" ? 1 : 0;
  if (args.size() <= at || !IsWineMachine(args[at])) return false;
  *dir = args[at];
  return true;
}

int RunWineVerb(const std::string& verb, const std::vector<std::string>& args) {
  std::string dir;
  WineMachineOfVerb(verb, args, &dir);
  std::string error;
  if (verb == "run") return args.size() < 3 ? Usage("run") : WineRun(args);
  if (verb == "reboot") return args.size() != 1 ? Usage("reboot") : WineReboot(dir);
  if (verb == "log") return args.size() != 1 ? Usage("log") : WineLog(dir);
  if (verb == "serve") return WineServe(args);
  std::vector<std::string> agent_args = {verb};
  agent_args.insert(agent_args.end(), args.begin(), args.end());
  if (verb == "reg" && args.size() >= 3 && args[0] == "import") {
    agent_args[3] = ZPath(args[2]);
  } else if (verb == "reg" && args.size() == 4 && args[0] == "export") {
    agent_args[4] = ZPath(args[3]);
  } else if (verb != "reg" && verb != "ps" && verb != "services" && verb != "pending" &&
             verb != "install-product") {
    return Fail(verb + " does not work on a Wine machine yet");
  }
  const int code = RunAgent(dir, agent_args, nullptr, &error);
  if (!error.empty()) return Fail(error);
  return code;
}

int CreateWineMachine(const std::vector<std::string>& args) {
  const std::string dir = args[0];
  std::string from, programs = KX_WINDOWS_BIN_DIR;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--wine") continue;
    if (args[i] == "--from" && i + 1 < args.size()) {
      from = args[++i];
    } else if (args[i] == "--programs" && i + 1 < args.size()) {
      programs = args[++i];
    } else {
      return Usage("create");
    }
  }
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) return Fail(dir + " exists and is not empty");
  if (programs.empty() || ::access((programs + "/kxmachine.exe").c_str(), R_OK) != 0)
    return Fail("no Windows build in " + (programs.empty() ? "?" : programs) +
                " (--programs names it)");
  std::string error, ignored;
  if (!from.empty()) {
    // A booted prefix, copied whole: Wine rewrites its registry files by replacing them, but
    // other files of the system may be written in place.
    if (!fs::exists(from + "/system.reg", ec)) return Fail(from + " is not a booted Wine prefix");
    fs::remove(dir, ec);
    if (RunWine(from, {"cp", "-a", "--", from, dir}, &ignored, &ignored, &error) != kOk)
      return Fail("cannot copy " + from + " to " + dir);
  } else {
    fs::create_directories(dir, ec);
    // No display is needed to boot.
    ::unsetenv("DISPLAY");
    if (RunWine(dir, {"wineboot", "-i"}, &ignored, &ignored, &error) != kOk)
      return Fail("wineboot failed in " + dir + (error.empty() ? "" : ": " + error));
  }
  Json::Value facts;
  ReadFacts(dir, &facts);
  if (!facts.isObject()) facts = Json::Value(Json::objectValue);
  facts["kind"] = "wine";
  facts["programs"] = Absolute(programs);
  facts.removeMember("network");
  if (!WriteFacts(dir, facts, &error)) return Fail(error);
  if (!from.empty()) return kOk;
  // As a Chinese Windows has it: the face the product asks for, the dialog faces linked to
  // the CJK font, and no crash dialog waiting for a click.
  std::string reg =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"
      "\"微软雅黑\"=\"WenQuanYi Micro Hei\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"
      "\"ShowCrashDialog\"=dword:00000000\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\"
      "SystemLink]\r\n";
  for (const char* face :
       {"Tahoma", "Microsoft Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Segoe UI"}) {
    reg += std::string("\"") + face + "\"=hex(7):";
    // REG_MULTI_SZ "wqy-microhei.ttc,WenQuanYi Micro Hei" as UTF-16LE, closed by two NULs.
    const std::string link = "wqy-microhei.ttc,WenQuanYi Micro Hei";
    for (char c : link) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02x,00,", static_cast<unsigned char>(c));
      reg += hex;
    }
    reg += "00,00,00,00\r\n";
  }
  const std::string reg_file = Absolute(dir) + "/kxmachine-setup.reg";
  {
    std::ofstream out(reg_file, std::ios::binary | std::ios::trunc);
    out << reg;
  }
  const int code = RunAgent(dir, {"reg", "import", dir, ZPath(reg_file)}, &ignored, &error);
  ::unlink(reg_file.c_str());
  if (code != kOk) return Fail("cannot set the machine up " + error + ignored);
  StopServer(dir);
  return kOk;
}

}  // namespace kxmachine
