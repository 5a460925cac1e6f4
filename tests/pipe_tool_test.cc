// kxmachine pipe: two processes of the machine talking over a named pipe, watched from the
// shell as a person would.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"

extern char** environ;

namespace {

// `kxmachine pipe DIR serve NAME` in the background, its output collected.
class Server {
 public:
  Server(const std::string& machine, const std::string& name) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::string program = kxtest::BinDir() + "/kxmachine";
    std::vector<std::string> args = {program, "pipe", machine, "serve", name};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Reads output until `text` appears (true) or a minute passes.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (output_.find(text) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return false;
      struct pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(out_, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

TEST(PipeTool, TwoProcessesTalk) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  Server server(machine.root(), "chat");
  ASSERT_TRUE(server.WaitFor("serving \\\\.\\pipe\\chat\n")) << server.output();

  kxtest::ToolResult sent =
      kxtest::Kxmachine({"pipe", machine.root(), "send", "Chat", "hello", "second message"});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  std::vector<std::string> lines = kxtest::Lines(sent.out);
  ASSERT_EQ(lines.size(), 3u) << sent.out;
  ASSERT_EQ(lines[0].rfind("connected ", 0), 0u);
  const std::string id = lines[0].substr(10);
  EXPECT_EQ(lines[1], "reply: hello");
  EXPECT_EQ(lines[2], "reply: second message");

  ASSERT_TRUE(server.WaitFor("disconnected " + id + "\n")) << server.output();
  EXPECT_NE(server.output().find("connected " + id + "\nmessage " + id + ": hello\nmessage " + id +
                                 ": second message\n"),
            std::string::npos)
      << server.output();
  EXPECT_EQ(server.Stop(), 0);
}

TEST(PipeTool, SendingWithoutAServerFails) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  kxtest::ToolResult sent = kxtest::Kxmachine({"pipe", machine.root(), "send", "nobody", "x"});
  EXPECT_EQ(sent.exit_code, 1);
  EXPECT_EQ(sent.out, "");
  EXPECT_NE(sent.err.find("cannot connect to pipe nobody"), std::string::npos) << sent.err;
  EXPECT_EQ(kxtest::Kxmachine({"pipe", machine.root(), "send", "nobody"}).exit_code, 2);
}

}  // namespace
