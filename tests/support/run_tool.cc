#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/support/test_machine.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace kxtest {

bool WaitForChild(pid_t pid, std::chrono::milliseconds limit, int* status) {
  if (pid <= 0) return false;  // waitpid would take any child
  // The process's descriptor becomes readable when it ends (a zombie counts as ended).
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (n >= 0 || errno != EINTR) break;
    }
    ::close(fd);
  }
  pid_t ended;
  do {
    ended = ::waitpid(pid, status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  return ended == pid;
}

namespace {

std::string ProgramPath(const std::string& program) {
  return program.find('/') == std::string::npos ? BinDir() + "/" + program : program;
}

// Starts `path` with its standard output (and error, unless `err_fd` is -1) on the given
// descriptors; the pid, or -1.
pid_t Spawn(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int out_fd, int err_fd) {
  std::vector<std::string> argv_text = {path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Programs run headless unless the test gives them a display: the tester's own DISPLAY
  // must not decide which backend a test sees.
  std::vector<std::string> env_text = env;
  const bool on_screen = std::any_of(
      env.begin(), env.end(), [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
  if (on_screen && std::getenv("TSAN_OPTIONS"))
    env_text.push_back("TSAN_OPTIONS=" + OnScreenTsanOptions());
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) == 0) continue;
    if (on_screen && std::strncmp(*e, "TSAN_OPTIONS=", 13) == 0) continue;
    env_text.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  ToolResult result;
  std::string path = ProgramPath(program);
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  pid_t pid = Spawn(path, args, env, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = "cannot start " + path;
    return result;
  }
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  pid_ = Spawn(ProgramPath(program), args, env, out_pipe[1], -1);
  ::close(out_pipe[1]);
  if (pid_ > 0) {
    out_ = out_pipe[0];
  } else {
    ::close(out_pipe[0]);
  }
}

bool BackgroundProgram::ReadLine(std::chrono::milliseconds limit, std::string* line) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd p = {out_, POLLIN, 0};
    int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
  line->assign(pending_, 0, end);
  pending_.erase(0, end + 1);
  return true;
}

int BackgroundProgram::Stop(std::chrono::milliseconds limit) {
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  pending_.clear();
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = -1;
  // A program that does not end within the limit is killed, so that a test never hangs.
  if (!WaitForChild(pid_, limit, &status)) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status = -1;
  }
  pid_ = -1;
  return status;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace kxtest
