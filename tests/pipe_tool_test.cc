// kxmachine pipe: two processes of the machine talking over a named pipe, watched from the
// shell as a person would.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/pipes.h"
#include "win32/kernel32/sync.h"

extern char** environ;

namespace {

// `kxmachine pipe DIR serve NAME` in the background, its output collected as it comes (the
// server prints every message: it must never wait for the test to read).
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
    collector_ = std::thread([this] { Collect(); });
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    collector_.join();  // the output ends with the server
    ::close(out_);
  }

  // Waits until `text` appeared `times` times in the output (true), the output ended or a
  // minute passed.
  bool WaitFor(const std::string& text, size_t times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      return Count(text) >= times || ended_;
    }) && Count(text) >= times;
  }
  // SIGTERM, then the exit code; -1 when the server did not end within a minute (it is
  // killed then).
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!kxtest::WaitForChild(pid_, std::chrono::minutes(1), &status)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status = -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // How often `text` appeared in the output so far.
  size_t Seen(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Count(text);
  }
  // The most memory the server ever had resident, in KiB (VmHWM); -1 if unknown.
  long PeakResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

 private:
  void Collect() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      ssize_t n = out_ < 0 ? 0 : ::read(out_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      output_.append(buffer.data(), static_cast<size_t>(n));
      changed_.notify_all();
    }
  }
  size_t Count(const std::string& text) const {
    size_t count = 0;
    for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1))
      ++count;
    return count;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  std::thread collector_;
};

// A client of the pipe written by hand, as a hostile program would: it connects, does the
// handshake or not, and writes what it likes without waiting for any write to be taken.
class RawClient {
 public:
  explicit RawClient(const std::string& name) {
    const std::u16string full = Kx::ToUtf16("\\\\.\\pipe\\" + name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      pipe_ =
          win32::CreateFileW(full.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                             win32::OPEN_EXISTING, win32::FILE_FLAG_OVERLAPPED, nullptr);
      if (pipe_ != win32::INVALID_HANDLE_VALUE) break;
      win32::WaitNamedPipeW(full.c_str(), 500);
    }
    event_ = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr);
  }
  ~RawClient() {
    // Closing ends the writes still waiting; their memory is theirs until then.
    if (ok()) win32::CloseHandle(pipe_);
    for (const auto& write : writes_)
      while (!win32::HasOverlappedIoCompleted(&write->overlapped)) win32::Sleep(1);
    win32::CloseHandle(event_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return pipe_ != win32::INVALID_HANDLE_VALUE; }

  // Sends the client's block and reads the server's; the connection id it holds.
  std::string Handshake() {
    const std::u16string tag = u"hostile-1-0";
    std::string block(1024, '\0');
    for (size_t i = 0; i < tag.size(); ++i) block[2 * i] = static_cast<char>(tag[i]);
    Post(block);
    char reply[1024];
    win32::OVERLAPPED overlapped = {};
    overlapped.hEvent = event_;
    win32::DWORD read = 0;
    if (!win32::ReadFile(pipe_, reply, sizeof(reply), nullptr, &overlapped) &&
        win32::GetLastError() != win32::ERROR_IO_PENDING)
      return std::string();
    if (win32::WaitForSingleObject(event_, 60000) != win32::WAIT_OBJECT_0) {
      win32::CancelIoEx(pipe_, &overlapped);
      win32::GetOverlappedResult(pipe_, &overlapped, &read, win32::TRUE);
      return std::string();
    }
    if (!win32::GetOverlappedResult(pipe_, &overlapped, &read, win32::TRUE) || read != 1024)
      return std::string();
    std::u16string id;
    for (size_t i = 0; i + 1 < sizeof(reply); i += 2) {
      char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(reply[i]) |
                                            static_cast<unsigned char>(reply[i + 1]) << 8);
      if (unit == 0) break;
      id.push_back(unit);
    }
    return Kx::ToUtf8(id);
  }

  // One pipe write, left to complete whenever the server takes it.
  void Post(const std::string& bytes) {
    auto write = std::make_unique<Write>();
    write->bytes = bytes;
    win32::WriteFile(pipe_, write->bytes.data(), static_cast<win32::DWORD>(bytes.size()), nullptr,
                     &write->overlapped);
    writes_.push_back(std::move(write));
  }
  void PostLength(uint32_t length) {
    Post(std::string({static_cast<char>(length), static_cast<char>(length >> 8),
                      static_cast<char>(length >> 16), static_cast<char>(length >> 24)}));
  }

 private:
  struct Write {
    win32::OVERLAPPED overlapped = {};
    std::string bytes;
  };
  win32::HANDLE pipe_ = win32::INVALID_HANDLE_VALUE;
  win32::HANDLE event_ = nullptr;
  std::vector<std::unique_ptr<Write>> writes_;
};

// One round trip of `kxmachine pipe send`: true when the message came back.
bool Answered(const std::string& machine, const std::string& name, const std::string& text) {
  kxtest::ToolResult sent = kxtest::Kxmachine({"pipe", machine, "send", name, text});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  return sent.out.find("reply: " + text + "\n") != std::string::npos;
}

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

TEST(PipeTool, ClientsThatNeverReadNeitherStopTheServerNorItsEnd) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  Server server(machine.root(), "chat");
  ASSERT_TRUE(server.WaitFor("serving \\\\.\\pipe\\chat\n")) << server.output();
  // As many as the server has workers: each sends 2 MiB to be echoed and reads nothing.
  std::vector<std::unique_ptr<RawClient>> deaf;
  std::vector<std::string> ids;
  const std::string body(64 * 1024, 'd');
  for (int i = 0; i < 2; ++i) {
    deaf.push_back(std::make_unique<RawClient>("chat"));
    ASSERT_TRUE(deaf.back()->ok());
    ids.push_back(deaf.back()->Handshake());
    ASSERT_FALSE(ids.back().empty());
    for (int frame = 0; frame < 32; ++frame) {
      deaf.back()->PostLength(static_cast<uint32_t>(body.size()));
      deaf.back()->Post(body);
    }
  }
  ASSERT_TRUE(server.WaitFor("message " + ids[0] + ": ")) << server.output();
  ASSERT_TRUE(server.WaitFor("message " + ids[1] + ": ")) << server.output();
  // A client that reads is answered meanwhile.
  EXPECT_TRUE(Answered(machine.root(), "chat", "hello"));
  // Those that never read are let go once their answers wait beyond the server's limit.
  for (const std::string& id : ids) EXPECT_TRUE(server.WaitFor("disconnected " + id + "\n")) << id;
  // And the server ends on SIGTERM.
  EXPECT_EQ(server.Stop(), 0);
}

TEST(PipeTool, ClientsThatNeverSpeakLockNobodyOut) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  Server server(machine.root(), "chat");
  ASSERT_TRUE(server.WaitFor("serving \\\\.\\pipe\\chat\n")) << server.output();
  // Two clients connect and say nothing, one after the other.
  RawClient first("chat");
  RawClient second("chat");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // A third is answered while both still have their time for the handshake.
  EXPECT_TRUE(Answered(machine.root(), "chat", "hello"));
  EXPECT_EQ(server.Seen("disconnected \n"), 0u) << server.output();
  // Then their handshake time runs out: they leave, without an id.
  EXPECT_TRUE(server.WaitFor("disconnected \n", 2)) << server.output();
  EXPECT_EQ(server.Stop(), 0);
}

TEST(PipeTool, FramesAnnouncedButNotSentTakeNoMemory) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  Server server(machine.root(), "chat");
  ASSERT_TRUE(server.WaitFor("serving \\\\.\\pipe\\chat\n")) << server.output();
  // Twenty clients each announce a frame of 64 MiB (the most a frame may have), and send
  // none of it.
  std::vector<std::string> ids;
  {
    std::vector<std::unique_ptr<RawClient>> announcers;
    for (int i = 0; i < 20; ++i) {
      announcers.push_back(std::make_unique<RawClient>("chat"));
      ASSERT_TRUE(announcers.back()->ok());
      ids.push_back(announcers.back()->Handshake());
      ASSERT_FALSE(ids.back().empty());
      announcers.back()->PostLength(64u * 1024 * 1024);
    }
    EXPECT_TRUE(Answered(machine.root(), "chat", "hello"));
  }
  // Each one's length was read before its end was noticed.
  for (const std::string& id : ids) ASSERT_TRUE(server.WaitFor("disconnected " + id + "\n")) << id;
  const long peak = server.PeakResidentKiB();
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 256 * 1024) << "KiB at most resident";
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
