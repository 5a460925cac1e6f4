// The named-pipe server and client, each end in its own process where two ends meet: the
// server runs in the test, the clients in a copy of this program started as a peer.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/strings.h"
#include "tests/support/poll.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "web/name_pipe_client.h"
#include "web/name_pipe_server.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/pipes.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/machine/machine.h"

extern char** environ;

namespace Kx {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kPeerVariable[] = "KX_PIPE_PEER";
constexpr auto kGenerous = std::chrono::seconds(180);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ---- The server side's view ------------------------------------------------------------

class RecordingServer : public KxNamePipeServerDelegate {
 public:
  void OnConnected(KxNamePipeServer*, const std::u16string& id) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    connected_.push_back(id);
    changed_.notify_all();
  }
  void OnDisconnected(KxNamePipeServer*, const std::u16string& id) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    disconnected_.push_back(id);
    changed_.notify_all();
  }
  void OnMessage(KxNamePipeServer* server, const std::u16string& id, const void* data,
                 uint32_t length) override {
    if (echo_) server->SendTo(id, data, length);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++messages_[id];
    if (keep_) received_.emplace_back(id, std::string(static_cast<const char*>(data), length));
    changed_.notify_all();
  }

  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return changed_.wait_for(lock, kGenerous, [&] { return predicate(); });
  }
  std::vector<std::u16string> connected() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connected_;
  }
  std::vector<std::u16string> disconnected() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return disconnected_;
  }
  std::vector<std::pair<std::u16string, std::string>> received() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return received_;
  }
  size_t connected_count() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connected_.size();
  }
  size_t disconnected_count() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return disconnected_.size();
  }
  size_t messages_total() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    size_t total = 0;
    for (const auto& entry : messages_) total += entry.second;
    return total;
  }

  bool echo_ = false;
  bool keep_ = true;

 private:
  // Recursive: the predicates of WaitFor read through the locking accessors.
  std::recursive_mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::u16string> connected_;
  std::vector<std::u16string> disconnected_;
  std::map<std::u16string, size_t> messages_;
  std::vector<std::pair<std::u16string, std::string>> received_;
};

// ---- Peer processes --------------------------------------------------------------------

// This test program started again as a peer: its requests on standard input, its reports
// ("KXPEER ...") on standard output.
class Peer {
 public:
  Peer(const std::string& machine, const std::string& mode, const std::string& arguments) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (strncmp(*e, "GTEST_", 6) == 0 || strncmp(*e, "KX_MACHINE=", 11) == 0 ||
          strncmp(*e, kPeerVariable, strlen(kPeerVariable)) == 0)
        continue;
      env.push_back(*e);
    }
    env.push_back("KX_MACHINE=" + machine);
    env.push_back(std::string(kPeerVariable) + "=" + mode + " " + arguments);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=PipePeer.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next report, without "KXPEER "; empty when the peer ended or the time ran out.
  std::string Report(std::chrono::seconds limit = kGenerous) {
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
      size_t at = output_.find("KXPEER ");
      if (at != std::string::npos) {
        size_t end = output_.find('\n', at);
        if (end != std::string::npos) {
          std::string line = output_.substr(at + 7, end - at - 7);
          output_.erase(0, end + 1);
          return line;
        }
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count());
      if (left <= 0) return std::string();
      struct pollfd p = {from_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(from_, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::string();
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
  void Tell(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The peer's exit code; -1 when it did not end in time (it is killed then).
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (!kxtest::WaitForChild(pid_, kGenerous, &status)) {
      ADD_FAILURE() << "peer " << pid_ << " still running; its output: " << output_;
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string output_;
};

// "key=value" fields of a report.
std::map<std::string, std::string> Fields(const std::string& report) {
  std::map<std::string, std::string> fields;
  std::istringstream in(report);
  std::string word;
  while (in >> word) {
    size_t eq = word.find('=');
    if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

// ---- What the peer does ----------------------------------------------------------------

void Say(const std::string& text) {
  std::printf("KXPEER %s\n", text.c_str());
  std::fflush(stdout);
}

std::string Listen() {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line.push_back(c);
  }
}

// "<program name in lower case>-<process id>-", as this process sees itself.
std::string ExpectedTagPrefix() {
  std::string name = ToUtf8(GetCurrentProcessName());
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name + "-" + std::to_string(win32::GetCurrentProcessId()) + "-";
}

class CountingClient : public KxNamePipeClientDelegate {
 public:
  void OnConnected(KxNamePipeClient*) override { ++connected; }
  void OnDisconnected(KxNamePipeClient*) override { ++disconnected; }
  void OnMessage(KxNamePipeClient*, const void* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.emplace_back(static_cast<const char*>(data), length);
  }
  std::atomic<int> connected{0};
  std::atomic<int> disconnected{0};
  std::mutex mutex;
  std::vector<std::string> messages;
};

// Message k of client c in the load: its size (1 byte to 256 KiB, spread evenly over the
// powers of two) and bytes follow from the seed alone, so both sides can check them.
std::string LoadMessage(uint64_t seed, int client, int k) {
  std::mt19937_64 random(seed ^ (static_cast<uint64_t>(client) << 32) ^ static_cast<uint64_t>(k));
  const double exponent = std::uniform_real_distribution<double>(0.0, 18.0)(random);
  size_t size = static_cast<size_t>(std::exp2(exponent));
  size = std::min<size_t>(std::max<size_t>(size, 1), 256 * 1024);
  std::string bytes(size, '\0');
  uint64_t word = random();
  for (size_t i = 0; i < size; ++i) {
    if (i % 8 == 0) word = word * 6364136223846793005ULL + 1442695040888963407ULL;
    bytes[i] = static_cast<char>(word >> (8 * (i % 8)));
  }
  return bytes;
}

class LoadClient : public KxNamePipeClientDelegate {
 public:
  LoadClient(uint64_t seed, int index, int messages)
      : seed_(seed), index_(index), messages_(messages) {}
  void OnConnected(KxNamePipeClient*) override {}
  void OnDisconnected(KxNamePipeClient*) override {}
  void OnMessage(KxNamePipeClient*, const void* data, uint32_t length) override {
    int k = received_.load();
    std::string want = LoadMessage(seed_, index_, k);
    if (k >= messages_ || want.size() != length || std::memcmp(want.data(), data, length) != 0)
      ++bad_;
    received_ = k + 1;
  }
  int received() const { return received_; }
  int bad() const { return bad_; }

 private:
  uint64_t seed_;
  int index_;
  int messages_;
  std::atomic<int> received_{0};
  std::atomic<int> bad_{0};
};

// A raw client of the pipe: the handshake by hand, or not at all.
win32::HANDLE RawOpen(const std::u16string& name) {
  return win32::CreateFileW(PipeFullName(name).c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE,
                            0, nullptr, win32::OPEN_EXISTING, 0, nullptr);
}

bool RawWrite(win32::HANDLE pipe, const void* data, win32::DWORD size) {
  win32::DWORD written = 0;
  return win32::WriteFile(pipe, data, size, &written, nullptr) && written == size;
}

bool RawHandshake(win32::HANDLE pipe, std::u16string* id = nullptr) {
  std::string block = MakeHandshakeBlock(u"hostile-1-0");
  if (!RawWrite(pipe, block.data(), kPipeHandshakeSize)) return false;
  char reply[kPipeHandshakeSize];
  win32::DWORD read = 0;
  if (!win32::ReadFile(pipe, reply, sizeof(reply), &read, nullptr) || read != sizeof(reply))
    return false;
  if (id) *id = HandshakeText(reply, sizeof(reply));
  return true;
}

bool RawFrame(win32::HANDLE pipe, const std::string& body) {
  const uint32_t length = static_cast<uint32_t>(body.size());
  const unsigned char header[4] = {
      static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  return RawWrite(pipe, header, 4) && RawWrite(pipe, body.data(), length);
}

void RunHostile(const std::u16string& name, const std::string& kind) {
  if (kind == "garbage") {
    win32::HANDLE pipe = RawOpen(name);
    std::mt19937 random(7);
    std::string noise(300, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    Say(std::string("garbage sent=") + (RawWrite(pipe, noise.data(), 300) ? "1" : "0"));
    char reply[16];
    win32::DWORD read = 0;
    bool got = win32::ReadFile(pipe, reply, sizeof(reply), &read, nullptr);
    Say("garbage answer=" + std::to_string(got ? read : 0) +
        " error=" + std::to_string(got ? 0 : win32::GetLastError()));
    win32::CloseHandle(pipe);
  } else if (kind == "huge" || kind == "short" || kind == "midframe") {
    win32::HANDLE pipe = RawOpen(name);
    bool ok = pipe != win32::INVALID_HANDLE_VALUE && RawHandshake(pipe);
    const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char ten[4] = {10, 0, 0, 0};
    // The server may end the connection after the length already, failing the next write.
    if (kind == "huge") {
      ok = ok && RawWrite(pipe, huge, 4);
      RawWrite(pipe, "abcd", 4);
    } else {
      ok = ok && RawWrite(pipe, ten, 4);
      RawWrite(pipe, "abcde", 5);
    }
    Say(std::string("framed ok=") + (ok ? "1" : "0"));
    if (kind != "midframe") {
      // The server ends the connection: the read sees the pipe broken.
      char reply[16];
      win32::DWORD read = 0;
      bool got = win32::ReadFile(pipe, reply, sizeof(reply), &read, nullptr);
      Say("after error=" + std::to_string(got ? 0 : win32::GetLastError()));
    }
    win32::CloseHandle(pipe);
  } else if (kind == "deaf") {
    // Sends frames and reads nothing, not even what the server answers, until the server
    // hangs up.
    win32::HANDLE pipe = RawOpen(name);
    std::u16string id;
    bool ok = pipe != win32::INVALID_HANDLE_VALUE && RawHandshake(pipe, &id);
    Say(std::string("deaf ok=") + (ok ? "1" : "0") + " id=" + ToUtf8(id));
    const std::string body(64 * 1024, 'd');
    int frames = 0;
    while (ok && RawFrame(pipe, body)) ++frames;
    Say("deaf ended frames=" + std::to_string(frames) +
        " error=" + std::to_string(win32::GetLastError()));
    Listen();
    win32::CloseHandle(pipe);
  } else if (kind == "empty") {
    // A frame of length 0 (with its empty body) between two others.
    win32::HANDLE pipe = RawOpen(name);
    bool ok = pipe != win32::INVALID_HANDLE_VALUE && RawHandshake(pipe) && RawFrame(pipe, "one") &&
              RawFrame(pipe, "") && RawFrame(pipe, "two");
    Say(std::string("empty ok=") + (ok ? "1" : "0"));
    Listen();
    win32::CloseHandle(pipe);
  } else if (kind == "abandon") {
    int opened = 0;
    for (int i = 0; i < 1000; ++i) {
      win32::HANDLE pipe = win32::INVALID_HANDLE_VALUE;
      for (int attempt = 0; attempt < 50 && pipe == win32::INVALID_HANDLE_VALUE; ++attempt) {
        pipe = RawOpen(name);
        if (pipe == win32::INVALID_HANDLE_VALUE)
          win32::WaitNamedPipeW(PipeFullName(name).c_str(), 500);
      }
      if (pipe == win32::INVALID_HANDLE_VALUE) continue;
      ++opened;
      if (i % 3 == 1) RawWrite(pipe, "half", 4);  // part of a handshake
      win32::CloseHandle(pipe);
    }
    Say("abandoned opened=" + std::to_string(opened));
  }
}

TEST(PipePeer, Run) {
  const char* request = ::getenv(kPeerVariable);
  if (!request) GTEST_SKIP() << "a peer process of the named-pipe tests";
  std::istringstream in(request);
  std::string mode, name_text;
  in >> mode >> name_text;
  const std::u16string name = ToUtf16(name_text);
  if (mode == "clients") {
    int count = 0;
    in >> count;
    CountingClient delegate;
    std::vector<std::shared_ptr<KxNamePipeClient>> clients;
    for (int i = 0; i < count; ++i) {
      auto client = std::make_shared<KxNamePipeClient>(name, &delegate);
      auto start = steady_clock::now();
      bool started = client->Start();
      long ms = static_cast<long>(
          std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count());
      Say("client index=" + std::to_string(i) + " started=" + (started ? "1" : "0") +
          " ms=" + std::to_string(ms) + " tag=" + ToUtf8(client->tag()) +
          " expected_prefix=" + ExpectedTagPrefix() + " id=" + ToUtf8(client->connection_id()) +
          " events=" + std::to_string(delegate.connected + delegate.disconnected));
      clients.push_back(std::move(client));
    }
    for (;;) {
      std::istringstream command(Listen());
      std::string verb;
      command >> verb;
      if (verb == "send") {
        int index = 0;
        std::string text;
        command >> index >> text;
        bool empty_refused = !clients[index]->Send("x", 0) && !clients[index]->Send(nullptr, 3);
        bool sent = clients[index]->Send(text.data(), static_cast<uint32_t>(text.size()));
        Say(std::string("sent ok=") + (sent ? "1" : "0") +
            " empty_refused=" + (empty_refused ? "1" : "0"));
      } else if (verb == "wait-messages") {
        size_t want = 0;
        int seconds = static_cast<int>(kGenerous.count());
        command >> want >> seconds;
        kxtest::PollFor(
            [&] {
              std::lock_guard<std::mutex> lock(delegate.mutex);
              return delegate.messages.size() >= want;
            },
            std::chrono::seconds(seconds), milliseconds(5));
        std::string all;
        {
          std::lock_guard<std::mutex> lock(delegate.mutex);
          for (const std::string& m : delegate.messages) all += m + ",";
        }
        Say("messages list=" + all);
      } else if (verb == "wait-ended") {
        kxtest::PollFor([&] { return delegate.disconnected >= count; }, kGenerous, milliseconds(5));
        bool any_running = false;
        for (auto& client : clients) any_running = any_running || client->IsConnected();
        Say("ended disconnected=" + std::to_string(delegate.disconnected) +
            " connected_now=" + (any_running ? "1" : "0"));
      } else {
        for (auto& client : clients) client->Stop();
        Say("stopped disconnected=" + std::to_string(delegate.disconnected));
        return;
      }
    }
  } else if (mode == "load") {
    int first = 0, count = 0, messages = 0;
    uint64_t seed = 0;
    in >> first >> count >> messages >> seed;
    std::vector<std::unique_ptr<LoadClient>> delegates;
    std::vector<std::shared_ptr<KxNamePipeClient>> clients;
    int started = 0;
    for (int i = 0; i < count; ++i) {
      delegates.push_back(std::make_unique<LoadClient>(seed, first + i, messages));
      clients.push_back(std::make_shared<KxNamePipeClient>(name, delegates.back().get()));
      if (clients.back()->Start()) ++started;
    }
    Say("ready started=" + std::to_string(started));
    Listen();  // "go"
    constexpr int kSenders = 4;
    std::atomic<int> send_failures{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int k = 0; k < messages; ++k) {
          for (int i = s; i < count; i += kSenders) {
            std::string bytes = LoadMessage(seed, first + i, k);
            if (!clients[i]->Send(bytes.data(), static_cast<uint32_t>(bytes.size())))
              ++send_failures;
          }
        }
      });
    }
    for (std::thread& t : senders) t.join();
    kxtest::PollFor(
        [&] {
          for (auto& d : delegates)
            if (d->received() < messages && d->bad() == 0) return false;
          return true;
        },
        std::chrono::minutes(10), milliseconds(10));
    int bad = 0, short_count = 0;
    for (auto& d : delegates) {
      bad += d->bad();
      if (d->received() != messages) ++short_count;
    }
    Say("done bad=" + std::to_string(bad) + " short=" + std::to_string(short_count) +
        " send_failures=" + std::to_string(send_failures.load()));
    Listen();  // "stop"
    for (auto& client : clients) client->Stop();
    Say("stopped");
  } else if (mode == "flood") {
    // One client sends frames of 64 KiB to a server that reads none, timing out after the
    // given milliseconds without progress.
    int frames = 0, limit_ms = 0;
    in >> frames >> limit_ms;
    CountingClient delegate;
    auto client = std::make_shared<KxNamePipeClient>(name, &delegate);
    client->set_write_time_limit(static_cast<uint32_t>(limit_ms));
    bool started = client->Start();
    const std::string body(64 * 1024, 'f');
    int sent = 0, failed = 0;
    for (int i = 0; started && i < frames; ++i) {
      if (client->Send(body.data(), static_cast<uint32_t>(body.size())))
        ++sent;
      else
        ++failed;
    }
    Say(std::string("flood started=") + (started ? "1" : "0") + " sent=" + std::to_string(sent) +
        " failed=" + std::to_string(failed));
    kxtest::PollFor([&] { return delegate.disconnected > 0; }, kGenerous, milliseconds(5));
    Say("flood disconnected=" + std::to_string(delegate.disconnected.load()) +
        " connected_now=" + (client->IsConnected() ? "1" : "0"));
    client->Stop();
  } else if (mode == "hostile") {
    std::string kind;
    in >> kind;
    RunHostile(name, kind);
  } else if (mode == "retry") {
    // Starts one client when told, and reports once Start has returned.
    CountingClient delegate;
    auto client = std::make_shared<KxNamePipeClient>(name, &delegate);
    Listen();  // "go"
    Say("starting");
    bool started = client->Start();
    // OnConnected comes on the reader thread, possibly after Start returned.
    if (started)
      kxtest::PollFor([&] { return delegate.connected > 0; }, kGenerous, milliseconds(1));
    Say(std::string("retried started=") + (started ? "1" : "0") + " connected_events=" +
        std::to_string(delegate.connected.load()) + " id=" + ToUtf8(client->connection_id()));
    Listen();  // "stop"
    client->Stop();
    Say("stopped disconnected=" + std::to_string(delegate.disconnected.load()));
  } else if (mode == "busy") {
    CountingClient delegate;
    auto client = std::make_shared<KxNamePipeClient>(name, &delegate);
    auto start = steady_clock::now();
    bool started = client->Start();
    long ms = static_cast<long>(
        std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count());
    Say(std::string("busy started=") + (started ? "1" : "0") + " ms=" + std::to_string(ms) +
        " connected_events=" + std::to_string(delegate.connected.load()));
    client->Stop();
  }
}

// Runs `work` on a thread of its own, so that a call that hangs fails the test instead of
// blocking it. The thread is joined when the runner goes: the test unblocks it first.
class Bounded {
 public:
  explicit Bounded(std::function<void()> work)
      : thread_([this, work] {
          work();
          std::lock_guard<std::mutex> lock(mutex_);
          done_ = true;
          changed_.notify_all();
        }) {}
  ~Bounded() { thread_.join(); }
  bool Finished(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// ---- The tests -------------------------------------------------------------------------

class NamePipeTest : public ::testing::Test {
 protected:
  Peer* StartPeer(const std::string& mode, const std::string& arguments) {
    peers_.push_back(std::make_unique<Peer>(machine_.root(), mode, arguments));
    return peers_.back().get();
  }
  kxtest::TestMachine machine_;
  std::vector<std::unique_ptr<Peer>> peers_;
};

TEST_F(NamePipeTest, ClientWithoutServerFailsAtOnceWithoutEvents) {
  Peer* peer = StartPeer("clients", "nobody 1");
  auto fields = Fields(peer->Report());
  EXPECT_EQ(fields["started"], "0");
  EXPECT_EQ(fields["events"], "0");
  EXPECT_LT(std::stol(fields["ms"]), 1000);
  peer->Tell("stop");
  EXPECT_EQ(Fields(peer->Report())["disconnected"], "0");
}

TEST_F(NamePipeTest, TagsCountPerProcessAndIdsAreTheServers) {
  RecordingServer delegate;
  KxNamePipeServer server(u"talk", 2, &delegate);
  ASSERT_TRUE(server.Start());
  Peer* peer = StartPeer("clients", "talk 2");
  auto first = Fields(peer->Report());
  auto second = Fields(peer->Report());
  ASSERT_EQ(first["started"], "1");
  ASSERT_EQ(second["started"], "1");
  // "<program in lower case>-<process id>-<counter>"
  const std::string tag = first["tag"];
  ASSERT_GE(tag.size(), 4u);
  EXPECT_EQ(tag.substr(tag.size() - 2), "-0");
  EXPECT_EQ(second["tag"].substr(second["tag"].size() - 2), "-1");
  EXPECT_EQ(tag, first["expected_prefix"] + "0");
  EXPECT_EQ(second["tag"], first["expected_prefix"] + "1");

  ASSERT_TRUE(delegate.WaitFor([&] { return delegate.connected_count() == 2; }));
  std::vector<std::u16string> ids = delegate.connected();
  EXPECT_EQ(ToUtf8(ids[0]), first["id"]);
  EXPECT_EQ(ToUtf8(ids[1]), second["id"]);
  const std::string pid = std::to_string(win32::GetCurrentProcessId());
  EXPECT_EQ(first["id"].substr(0, pid.size() + 1), pid + "-");  // "%d-%p-%p" of the server
  EXPECT_EQ(first["id"].size(), pid.size() + 2 * 17);
  EXPECT_NE(first["id"].find(tag), 0u);

  // Empty sends are refused on both sides and nothing reaches the other end.
  EXPECT_FALSE(server.SendTo(ids[0], "x", 0));
  EXPECT_FALSE(server.SendTo(ids[0], nullptr, 4));
  EXPECT_FALSE(server.SendTo(u"no such id", "x", 1));
  ASSERT_TRUE(server.SendTo(ids[0], "hello", 5));
  peer->Tell("send 0 ping");
  auto sent = Fields(peer->Report());
  EXPECT_EQ(sent["ok"], "1");
  EXPECT_EQ(sent["empty_refused"], "1");
  ASSERT_TRUE(delegate.WaitFor([&] { return delegate.received().size() == 1; }));
  EXPECT_EQ(delegate.received()[0].first, ids[0]);
  EXPECT_EQ(delegate.received()[0].second, "ping");
  peer->Tell("wait-messages 1");
  EXPECT_EQ(Fields(peer->Report())["list"], "hello,");
  server.Broadcast("all", 3);
  server.Broadcast("", 0);
  // Both clients of the peer report to one delegate: each gets the broadcast.
  peer->Tell("wait-messages 3");
  EXPECT_EQ(Fields(peer->Report())["list"], "hello,all,all,");

  peer->Tell("stop");
  EXPECT_EQ(Fields(peer->Report())["disconnected"], "2");
  ASSERT_TRUE(delegate.WaitFor([&] { return delegate.disconnected_count() == 2; }));
  EXPECT_TRUE(delegate.WaitFor([&] { return server.ConnectionCount() == 0; }));
  EXPECT_TRUE(server.Stop());
  EXPECT_FALSE(server.Stop());
}

TEST_F(NamePipeTest, StopEndsEveryConnectionWithoutDisconnectEvents) {
  RecordingServer delegate;
  KxNamePipeServer server(u"stopping", 3, &delegate);
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(server.Start());
  Peer* peer = StartPeer("clients", "stopping 2");
  ASSERT_EQ(Fields(peer->Report())["started"], "1");
  ASSERT_EQ(Fields(peer->Report())["started"], "1");
  ASSERT_TRUE(delegate.WaitFor([&] { return delegate.connected_count() == 2; }));
  ASSERT_TRUE(server.Stop());
  EXPECT_FALSE(server.IsStarted());
  EXPECT_EQ(delegate.disconnected_count(), 0u);
  peer->Tell("wait-ended");
  auto ended = Fields(peer->Report());
  EXPECT_EQ(ended["disconnected"], "2");
  EXPECT_EQ(ended["connected_now"], "0");
  // A stopped server can start again and serve.
  ASSERT_TRUE(server.Start());
  Peer* again = StartPeer("clients", "stopping 1");
  EXPECT_EQ(Fields(again->Report())["started"], "1");
  again->Tell("stop");
  again->Report();
  peer->Tell("stop");
  peer->Report();
}

TEST_F(NamePipeTest, FailedHandshakeAfterTheTableReportsTheIdSoFar) {
  RecordingServer delegate;
  KxNamePipeServer server(u"shy", 2, &delegate);
  ASSERT_TRUE(server.Start());
  Peer* peer = StartPeer("hostile", "shy garbage");
  EXPECT_EQ(Fields(peer->Report())["sent"], "1");
  auto answer = Fields(peer->Report());
  EXPECT_EQ(answer["answer"], "0");
  // The server disconnected its end.
  EXPECT_EQ(answer["error"], std::to_string(win32::ERROR_PIPE_NOT_CONNECTED));
  ASSERT_TRUE(delegate.WaitFor([&] { return delegate.disconnected_count() == 1; }));
  EXPECT_EQ(delegate.disconnected()[0], u"");  // the client block was never read whole
  EXPECT_EQ(delegate.connected_count(), 0u);
  EXPECT_EQ(peer->Wait(), 0);
}

TEST_F(NamePipeTest, ShortBodiesAndOversizedLengthsEndTheConnection) {
  RecordingServer delegate;
  KxNamePipeServer server(u"strict", 2, &delegate);
  ASSERT_TRUE(server.Start());
  for (const char* kind : {"short", "huge"}) {
    size_t before = delegate.disconnected_count();
    Peer* peer = StartPeer("hostile", std::string("strict ") + kind);
    EXPECT_EQ(Fields(peer->Report())["ok"], "1") << kind;
    // The server ended the connection: disconnected, or closed before the notice was read.
    const std::string error = Fields(peer->Report())["error"];
    EXPECT_TRUE(error == std::to_string(win32::ERROR_PIPE_NOT_CONNECTED) ||
                error == std::to_string(win32::ERROR_BROKEN_PIPE))
        << kind << " " << error;
    ASSERT_TRUE(delegate.WaitFor([&] { return delegate.disconnected_count() == before + 1; }));
    EXPECT_EQ(peer->Wait(), 0);
  }
  EXPECT_EQ(delegate.messages_total(), 0u);
  EXPECT_TRUE(delegate.WaitFor([&] { return server.ConnectionCount() == 0; }));
}

TEST_F(NamePipeTest, BusyServerMakesStartGiveUpAfterFiveSeconds) {
  // An instance nobody else may take keeps the name busy.
  win32::HANDLE held =
      win32::CreateNamedPipeW(PipeFullName(u"crowded").c_str(), win32::PIPE_ACCESS_DUPLEX,
                              win32::PIPE_TYPE_MESSAGE | win32::PIPE_READMODE_MESSAGE,
                              win32::PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(held, win32::INVALID_HANDLE_VALUE);
  win32::HANDLE occupant = RawOpen(u"crowded");
  ASSERT_NE(occupant, win32::INVALID_HANDLE_VALUE);

  Peer* gives_up = StartPeer("busy", "crowded");
  auto fields = Fields(gives_up->Report());
  EXPECT_EQ(fields["started"], "0");
  EXPECT_EQ(fields["connected_events"], "0");
  EXPECT_GE(std::stol(fields["ms"]), 4500);
  EXPECT_LT(std::stol(fields["ms"]), 8000);

  win32::CloseHandle(occupant);
  win32::CloseHandle(held);
}

TEST_F(NamePipeTest, BusyServerIsRetriedUntilAnInstanceFreesUp) {
  // The name's only instance has its client: every client is turned away as busy meanwhile.
  win32::HANDLE held =
      win32::CreateNamedPipeW(PipeFullName(u"queue").c_str(), win32::PIPE_ACCESS_DUPLEX,
                              win32::PIPE_TYPE_MESSAGE | win32::PIPE_READMODE_MESSAGE,
                              win32::PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(held, win32::INVALID_HANDLE_VALUE);
  win32::HANDLE occupant = RawOpen(u"queue");
  ASSERT_NE(occupant, win32::INVALID_HANDLE_VALUE);
  Peer* peer = StartPeer("retry", "queue");
  peer->Tell("go");
  ASSERT_EQ(peer->Report(), "starting");
  // The client's Start is under way while the name is still busy.
  win32::SetLastError(0);
  EXPECT_EQ(RawOpen(u"queue"), win32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_PIPE_BUSY);
  // A server starts listening on the name; the waiting client gets through to it.
  RecordingServer delegate;
  KxNamePipeServer server(u"queue", 1, &delegate);
  ASSERT_TRUE(server.Start());
  auto fields = Fields(peer->Report());
  EXPECT_EQ(fields["started"], "1");
  EXPECT_EQ(fields["connected_events"], "1");
  ASSERT_TRUE(delegate.WaitFor([&] { return delegate.connected_count() == 1; }));
  EXPECT_EQ(ToUtf8(delegate.connected()[0]), fields["id"]);

  peer->Tell("stop");
  EXPECT_EQ(Fields(peer->Report())["disconnected"], "1");
  // A connection leaves the table just before its OnDisconnected runs: wait for both.
  EXPECT_TRUE(delegate.WaitFor([&] { return server.ConnectionCount() == 0; }));
  EXPECT_TRUE(delegate.WaitFor([&] { return delegate.disconnected_count() == 1; }));
  EXPECT_TRUE(server.Stop());
  win32::CloseHandle(occupant);
  win32::CloseHandle(held);
}

TEST_F(NamePipeTest, HostilePeersDoNotDisturbWellBehavedClients) {
  RecordingServer delegate;
  delegate.echo_ = true;
  delegate.keep_ = false;
  KxNamePipeServer server(u"rough", 4, &delegate);
  ASSERT_TRUE(server.Start());
  Peer* good = StartPeer("clients", "rough 1");
  ASSERT_EQ(Fields(good->Report())["started"], "1");
  const long rss_before = [] {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f && std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    if (f) std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
  }();
  std::vector<Peer*> hostile;
  for (const char* kind : {"garbage", "huge", "midframe", "abandon"})
    hostile.push_back(StartPeer("hostile", std::string("rough ") + kind));
  int sent = 0;
  for (int round = 0; round < 20; ++round) {
    good->Tell("send 0 round" + std::to_string(round));
    if (Fields(good->Report())["ok"] == "1") ++sent;
  }
  for (Peer* peer : hostile) EXPECT_EQ(peer->Wait(), 0);
  good->Tell("wait-messages 20");
  std::string expected;
  for (int round = 0; round < 20; ++round) expected += "round" + std::to_string(round) + ",";
  EXPECT_EQ(Fields(good->Report())["list"], expected);
  EXPECT_EQ(sent, 20);
  // Only the good client is left; memory did not follow the 4 GiB length.
  EXPECT_TRUE(delegate.WaitFor([&] { return server.ConnectionCount() == 1; }));
  const long rss_after = [] {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f && std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    if (f) std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
  }();
  EXPECT_LT(rss_after - rss_before, 256L * 1024 * 1024);
  good->Tell("stop");
  good->Report();
  EXPECT_TRUE(delegate.WaitFor([&] { return server.ConnectionCount() == 0; }));
}

TEST_F(NamePipeTest, LoadOfTwoHundredClientsInFourProcesses) {
  constexpr int kProcesses = 4;
  constexpr int kClientsEach = 50;
  // Sanitizer builds run every check with a tenth of the messages to stay within minutes.
  const int messages = kSanitized ? 100 : 1000;
  const uint64_t seed = 20261211;
  RecordingServer delegate;
  delegate.echo_ = true;
  delegate.keep_ = false;
  KxNamePipeServer server(u"load", 4, &delegate);
  ASSERT_TRUE(server.Start());
  std::vector<Peer*> peers;
  for (int p = 0; p < kProcesses; ++p) {
    peers.push_back(StartPeer("load", "load " + std::to_string(p * kClientsEach) + " " +
                                          std::to_string(kClientsEach) + " " +
                                          std::to_string(messages) + " " + std::to_string(seed)));
  }
  for (Peer* peer : peers)
    ASSERT_EQ(Fields(peer->Report())["started"], std::to_string(kClientsEach));
  ASSERT_EQ(server.ConnectionCount(), static_cast<size_t>(kProcesses * kClientsEach));
  for (Peer* peer : peers) peer->Tell("go");
  for (Peer* peer : peers) {
    auto done = Fields(peer->Report());
    EXPECT_EQ(done["bad"], "0");
    EXPECT_EQ(done["short"], "0");
    EXPECT_EQ(done["send_failures"], "0");
  }
  EXPECT_EQ(delegate.messages_total(), static_cast<size_t>(kProcesses * kClientsEach * messages));
  for (Peer* peer : peers) peer->Tell("stop");
  for (Peer* peer : peers) EXPECT_EQ(peer->Report(), "stopped");
  const size_t clients = kProcesses * kClientsEach;
  EXPECT_TRUE(delegate.WaitFor([&] { return server.ConnectionCount() == 0; }));
  EXPECT_TRUE(delegate.WaitFor([&] { return delegate.disconnected_count() >= clients; }));
  EXPECT_EQ(delegate.disconnected_count(), clients);
}

TEST_F(NamePipeTest, PeersThatNeverReadHoldNoSenderWorkerOrStop) {
  RecordingServer delegate;
  delegate.echo_ = true;
  delegate.keep_ = false;
  KxNamePipeServer server(u"deaf", 2, &delegate);
  server.set_write_time_limit(2000);
  ASSERT_TRUE(server.Start());
  // Two peers send frames and read nothing, not even the answers: with two workers, a
  // worker waiting on each would leave nobody to serve.
  std::vector<Peer*> deaf;
  std::vector<std::u16string> deaf_ids;
  for (int i = 0; i < 2; ++i) {
    deaf.push_back(StartPeer("hostile", "deaf deaf"));
    auto fields = Fields(deaf.back()->Report());
    ASSERT_EQ(fields["ok"], "1");
    deaf_ids.push_back(ToUtf16(fields["id"]));
  }
  ASSERT_TRUE(delegate.WaitFor([&] { return delegate.messages_total() >= 2; }));

  // Sending to them returns at once, whatever waits on them already.
  Bounded sends([&] {
    const std::string body(64 * 1024, 's');
    for (int i = 0; i < 32; ++i)
      for (const std::u16string& id : deaf_ids)
        server.SendTo(id, body.data(), static_cast<uint32_t>(body.size()));
    server.Broadcast("all", 3);
  });
  if (!sends.Finished(std::chrono::seconds(30))) {
    ADD_FAILURE() << "SendTo or Broadcast waits on a peer that never reads";
    for (Peer* peer : deaf) peer->Kill();
  }

  // A client that reads is served meanwhile.
  Peer* good = StartPeer("clients", "deaf 1");
  EXPECT_EQ(Fields(good->Report())["started"], "1");
  good->Tell("send 0 hello");
  good->Report();
  good->Tell("wait-messages 1 30");
  EXPECT_EQ(Fields(good->Report())["list"], "hello,");

  // The peers that never read are let go once their writes wait beyond the limit.
  EXPECT_TRUE(delegate.WaitFor([&] { return delegate.disconnected_count() >= 2; }));
  std::vector<std::u16string> gone = delegate.disconnected();
  std::sort(gone.begin(), gone.end());
  std::sort(deaf_ids.begin(), deaf_ids.end());
  EXPECT_EQ(gone, deaf_ids);
  for (Peer* peer : deaf) {
    // Disconnected; or gone, when the notice found the pipe full.
    const std::string error = Fields(peer->Report(std::chrono::seconds(30)))["error"];
    EXPECT_TRUE(error == std::to_string(win32::ERROR_PIPE_NOT_CONNECTED) ||
                error == std::to_string(win32::ERROR_NO_DATA))
        << error;
  }

  // Stop returns while the good client is still connected, and says nothing of it.
  Bounded stop([&] { EXPECT_TRUE(server.Stop()); });
  if (!stop.Finished(std::chrono::seconds(30))) {
    ADD_FAILURE() << "Stop waits on a peer";
    for (Peer* peer : deaf) peer->Kill();
  }
  EXPECT_EQ(delegate.disconnected_count(), 2u);
  good->Tell("wait-ended");
  EXPECT_EQ(Fields(good->Report())["disconnected"], "1");
  good->Tell("stop");
  good->Report();
}

TEST_F(NamePipeTest, ServerThatNeverReadsHoldsNoSendAndEndsTheClient) {
  // A bare instance does the handshake by hand and then reads nothing.
  win32::HANDLE mute = win32::CreateNamedPipeW(
      PipeFullName(u"mute").c_str(), win32::PIPE_ACCESS_DUPLEX | win32::FILE_FLAG_OVERLAPPED,
      win32::PIPE_TYPE_MESSAGE | win32::PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(mute, win32::INVALID_HANDLE_VALUE);
  win32::HANDLE event = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr);
  win32::OVERLAPPED overlapped = {};
  overlapped.hEvent = event;
  EXPECT_FALSE(win32::ConnectNamedPipe(mute, &overlapped));
  ASSERT_EQ(win32::GetLastError(), win32::ERROR_IO_PENDING);
  Peer* peer = StartPeer("flood", "mute 200 1000");
  ASSERT_EQ(win32::WaitForSingleObject(event, 60000), win32::WAIT_OBJECT_0);
  char block[kPipeHandshakeSize];
  win32::DWORD done = 0;
  ASSERT_TRUE(win32::ReadFile(mute, block, sizeof(block), &done, &overlapped) ||
              win32::GetLastError() == win32::ERROR_IO_PENDING);
  ASSERT_TRUE(win32::GetOverlappedResult(mute, &overlapped, &done, win32::TRUE));
  const std::string reply = MakeHandshakeBlock(u"mute-id");
  ASSERT_TRUE(win32::WriteFile(mute, reply.data(), kPipeHandshakeSize, &done, &overlapped) ||
              win32::GetLastError() == win32::ERROR_IO_PENDING);
  ASSERT_TRUE(win32::GetOverlappedResult(mute, &overlapped, &done, win32::TRUE));

  // 200 frames of 64 KiB: far more than the pipe holds. Sending stops once the server has
  // taken nothing for a second, and the client ends.
  auto flood = Fields(peer->Report(std::chrono::seconds(60)));
  EXPECT_EQ(flood["started"], "1");
  EXPECT_GT(std::stoi(flood["sent"].empty() ? "0" : flood["sent"]), 0);
  EXPECT_GT(std::stoi(flood["failed"].empty() ? "0" : flood["failed"]), 0);
  auto ended = Fields(peer->Report(std::chrono::seconds(60)));
  EXPECT_EQ(ended["disconnected"], "1");
  EXPECT_EQ(ended["connected_now"], "0");
  peer->Kill();
  win32::CloseHandle(mute);
  win32::CloseHandle(event);
}

TEST_F(NamePipeTest, ClientsThatNeverSpeakLockNobodyOut) {
  RecordingServer delegate;
  KxNamePipeServer server(u"silent", 2, &delegate);
  ASSERT_TRUE(server.Start());
  // As many silent clients as workers; each finds an instance, as a client does, by waiting
  // for one when the name is busy.
  std::vector<win32::HANDLE> silent;
  for (int i = 0; i < 2; ++i) {
    win32::HANDLE pipe = win32::INVALID_HANDLE_VALUE;
    const auto deadline = steady_clock::now() + kGenerous;
    while (pipe == win32::INVALID_HANDLE_VALUE && steady_clock::now() < deadline) {
      pipe = RawOpen(u"silent");
      if (pipe == win32::INVALID_HANDLE_VALUE)
        win32::WaitNamedPipeW(PipeFullName(u"silent").c_str(), 500);
    }
    ASSERT_NE(pipe, win32::INVALID_HANDLE_VALUE);
    silent.push_back(pipe);
  }
  CountingClient counting;
  auto client = std::make_shared<KxNamePipeClient>(u"silent", &counting);
  EXPECT_TRUE(client->Start());
  // Both silent clients still wait for their handshake while the client got through.
  EXPECT_EQ(delegate.disconnected_count(), 0u);
  EXPECT_EQ(server.ConnectionCount(), 3u);
  EXPECT_TRUE(delegate.WaitFor([&] { return delegate.connected_count() == 1; }));
  // Then their handshake time runs out: ended, with the id as far as it was set.
  for (win32::HANDLE pipe : silent) {
    char byte;
    win32::DWORD read = 0;
    EXPECT_FALSE(win32::ReadFile(pipe, &byte, 1, &read, nullptr));
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_PIPE_NOT_CONNECTED);
    win32::CloseHandle(pipe);
  }
  EXPECT_TRUE(delegate.WaitFor([&] { return delegate.disconnected_count() == 2; }));
  EXPECT_EQ(delegate.disconnected(), std::vector<std::u16string>(2, u""));
  EXPECT_TRUE(client->IsConnected());
  EXPECT_TRUE(client->Stop());
  EXPECT_TRUE(server.Stop());
}

TEST_F(NamePipeTest, AFrameOfLengthZeroIsAnEmptyMessage) {
  RecordingServer delegate;
  KxNamePipeServer server(u"empty", 2, &delegate);
  ASSERT_TRUE(server.Start());
  Peer* peer = StartPeer("hostile", "empty empty");
  EXPECT_EQ(Fields(peer->Report())["ok"], "1");
  ASSERT_TRUE(delegate.WaitFor([&] { return delegate.received().size() >= 3; }));
  auto received = delegate.received();
  EXPECT_EQ(received[0].second, "one");
  EXPECT_EQ(received[1].second, "");
  EXPECT_EQ(received[2].second, "two");
  EXPECT_EQ(delegate.disconnected_count(), 0u);
  // Senders still refuse empty data.
  EXPECT_FALSE(server.SendTo(received[0].first, "", 0));
  peer->Tell("stop");
  EXPECT_EQ(peer->Wait(), 0);
  EXPECT_TRUE(delegate.WaitFor([&] { return delegate.disconnected_count() == 1; }));
}

// ---- Within one process ------------------------------------------------------------------

class SelfStopping : public KxNamePipeServerDelegate {
 public:
  void OnConnected(KxNamePipeServer* server, const std::u16string&) override {
    refused = !server->Stop();
    done = true;
  }
  void OnDisconnected(KxNamePipeServer*, const std::u16string&) override {}
  void OnMessage(KxNamePipeServer*, const std::u16string&, const void*, uint32_t) override {}
  std::atomic<bool> refused{false};
  std::atomic<bool> done{false};
};

class ClientStoppingItself : public KxNamePipeClientDelegate {
 public:
  void OnConnected(KxNamePipeClient* client) override {
    refused = !client->Stop();
    done = true;
  }
  void OnDisconnected(KxNamePipeClient*) override {}
  void OnMessage(KxNamePipeClient*, const void*, uint32_t) override {}
  std::atomic<bool> refused{false};
  std::atomic<bool> done{false};
};

TEST_F(NamePipeTest, StopFromOwnThreadsIsRefused) {
  SelfStopping server_delegate;
  KxNamePipeServer server(u"self", 2, &server_delegate);
  ASSERT_TRUE(server.Start());
  ClientStoppingItself client_delegate;
  auto client = std::make_shared<KxNamePipeClient>(u"self", &client_delegate);
  ASSERT_TRUE(client->Start());
  EXPECT_TRUE(kxtest::PollFor([&] { return server_delegate.done && client_delegate.done; },
                              kGenerous, milliseconds(5)));
  EXPECT_TRUE(client_delegate.refused);
  EXPECT_TRUE(client->IsConnected());
  EXPECT_TRUE(server_delegate.refused);
  EXPECT_TRUE(server.IsStarted());
  EXPECT_TRUE(client->Stop());
  EXPECT_TRUE(server.Stop());
}

TEST_F(NamePipeTest, WithoutDelegateNothingStarts) {
  KxNamePipeServer server(u"none", 1, nullptr);
  EXPECT_FALSE(server.Start());
  EXPECT_FALSE(server.IsStarted());
  auto client = std::make_shared<KxNamePipeClient>(u"none", nullptr);
  EXPECT_FALSE(client->Start());
  EXPECT_FALSE(client->Stop());
  EXPECT_FALSE(client->Send("x", 1));
}

TEST(NamePipeFrame, HandshakeBlocksArePaddedAndBounded) {
  std::string block = MakeHandshakeBlock(u"ab");
  ASSERT_EQ(block.size(), kPipeHandshakeSize);
  EXPECT_EQ(block.substr(0, 6), std::string("a\0b\0\0\0", 6));
  EXPECT_EQ(block.find_first_not_of('\0', 4), std::string::npos);
  EXPECT_EQ(HandshakeText(block.data(), block.size()), u"ab");
  std::u16string long_text(600, u'x');
  block = MakeHandshakeBlock(long_text);
  EXPECT_EQ(HandshakeText(block.data(), block.size()).size(), 511u);
  std::string no_nul(kPipeHandshakeSize, 'y');
  EXPECT_EQ(HandshakeText(no_nul.data(), no_nul.size()).size(), 511u);
}

// Reads a list of pipe messages through a frame reader as a pipe would serve them: in
// message read mode a read ends with its message (ERROR_MORE_DATA while it goes on), in
// byte read mode it fills its buffer from the bytes there are. With `last_arriving`, the
// last message is still on its way: a read it cannot fill waits, and the run ends there.
struct ReaderRun {
  std::vector<std::string> frames;
  bool broken = false;
  size_t most_capacity = 0;  // the largest the buffer was
  size_t most_received = 0;  // bytes read since the last frame when it was largest
};

ReaderRun RunReader(bool message_read, const std::vector<std::string>& messages,
                    bool last_arriving = false) {
  PipeFrameReader reader(message_read);
  reader.Reset();
  ReaderRun run;
  std::string stream;
  for (const std::string& m : messages) stream += m;
  size_t message = 0, at = 0, stream_at = 0, body_received = 0;
  for (;;) {
    const uint32_t size = reader.size();
    uint32_t bytes = 0;
    bool more = false;
    if (message_read) {
      if (message >= messages.size()) break;
      const std::string& m = messages[message];
      if (last_arriving && message + 1 == messages.size() && m.size() - at < size) break;
      bytes = static_cast<uint32_t>(std::min<size_t>(size, m.size() - at));
      if (bytes) std::memcpy(reader.buffer(), m.data() + at, bytes);
      at += bytes;
      more = at < m.size() || (last_arriving && message + 1 == messages.size());
      if (!more) {
        ++message;
        at = 0;
      }
    } else {
      if (stream_at >= stream.size()) break;
      bytes = static_cast<uint32_t>(std::min<size_t>(size, stream.size() - stream_at));
      if (bytes) std::memcpy(reader.buffer(), stream.data() + stream_at, bytes);
      stream_at += bytes;
    }
    const PipeFrameReader::Step step = reader.Finished(bytes, more);
    body_received += bytes;
    if (reader.capacity() > run.most_capacity) {
      run.most_capacity = reader.capacity();
      run.most_received = body_received;
    }
    if (step == PipeFrameReader::Step::kBroken) {
      run.broken = true;
      break;
    }
    if (step == PipeFrameReader::Step::kFrame) {
      run.frames.emplace_back(reinterpret_cast<const char*>(reader.frame()), reader.frame_length());
      body_received = 0;
    }
  }
  return run;
}

std::string Length(uint32_t length) {
  return std::string({static_cast<char>(length), static_cast<char>(length >> 8),
                      static_cast<char>(length >> 16), static_cast<char>(length >> 24)});
}

TEST(NamePipeFrame, ReaderTakesFramesWholeAndOnlyWhole) {
  const std::string big(300 * 1024 + 5, 'b');
  struct Case {
    const char* what;
    bool message_read;
    std::vector<std::string> messages;
    std::vector<std::string> frames;
    bool broken;
  };
  const Case cases[] = {
      {"two frames", true, {Length(3), "abc", Length(2), "de"}, {"abc", "de"}, false},
      {"a body read in pieces", true, {Length(big.size()), big, Length(1), "x"}, {big, "x"}, false},
      {"length 0 and its empty body", true, {Length(0), "", Length(1), "y"}, {"", "y"}, false},
      {"length 0 without a body", true, {Length(0), Length(1), "y"}, {}, true},
      {"a body short of its length", true, {Length(10), "12345", Length(1), "z"}, {}, true},
      {"a body past its length", true, {Length(3), "abcdef"}, {}, true},
      {"a length of 5 bytes", true, {std::string("\x03\0\0\0a", 5), "abc"}, {}, true},
      {"a length past the limit", true, {Length(kDefaultMaxPipeFrame + 1), "a"}, {}, true},
      {"the limit itself", true, {Length(kDefaultMaxPipeFrame)}, {}, false},
      {"bytes across messages",
       false,
       {Length(3) + "ab", "c", Length(big.size()), big},
       {"abc", big},
       false},
  };
  for (const Case& c : cases) {
    ReaderRun run = RunReader(c.message_read, c.messages);
    EXPECT_EQ(run.frames.size(), c.frames.size()) << c.what;
    for (size_t i = 0; i < std::min(run.frames.size(), c.frames.size()); ++i)
      EXPECT_TRUE(run.frames[i] == c.frames[i]) << c.what << " frame " << i;
    EXPECT_EQ(run.broken, c.broken) << c.what;
  }
}

TEST(NamePipeFrame, ReaderMemoryFollowsTheBytesThatArrived) {
  // A 64 MiB frame announced, and 1 byte or 300 KiB of it sent.
  for (size_t sent : {size_t{1}, size_t{300 * 1024}}) {
    ReaderRun run = RunReader(true, {Length(kDefaultMaxPipeFrame), std::string(sent, 'm')}, true);
    EXPECT_FALSE(run.broken);
    EXPECT_TRUE(run.frames.empty());
    // At most the first piece, or twice what had arrived.
    EXPECT_LE(run.most_capacity,
              std::max<size_t>(PipeFrameReader::kFirstPiece, 2 * run.most_received))
        << sent;
  }
}

}  // namespace
}  // namespace Kx
