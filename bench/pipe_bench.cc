// Named-pipe messages per second and MB/s, against a plain Unix socket pair doing the same
// exchange in the same run: the client sends N messages, the server echoes each, the client
// waits for the last echo. Pipe and socket pair take turns, and each figure is the median of
// its rounds, so that a busy machine weighs on both alike. Goal: at least 0.5x the socket
// pair for 64-byte and for 64 KiB messages.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "tests/support/test_machine.h"
#include "web/name_pipe_client.h"
#include "web/name_pipe_server.h"

namespace {

using Clock = std::chrono::steady_clock;

class Echo : public Kx::KxNamePipeServerDelegate {
 public:
  void OnConnected(Kx::KxNamePipeServer*, const std::u16string&) override {}
  void OnDisconnected(Kx::KxNamePipeServer*, const std::u16string&) override {}
  void OnMessage(Kx::KxNamePipeServer* server, const std::u16string& id, const void* data,
                 uint32_t length) override {
    server->SendTo(id, data, length);
  }
};

class Counter : public Kx::KxNamePipeClientDelegate {
 public:
  void OnConnected(Kx::KxNamePipeClient*) override {}
  void OnDisconnected(Kx::KxNamePipeClient*) override {}
  void OnMessage(Kx::KxNamePipeClient*, const void*, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    bytes_ += length;
    changed_.notify_all();
  }
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = 0;
    bytes_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
  size_t bytes_ = 0;
};

double PipeSeconds(Kx::KxNamePipeClient* client, Counter* counter, size_t size, size_t count) {
  std::string message(size, 'p');
  counter->Reset();
  auto start = Clock::now();
  for (size_t i = 0; i < count; ++i)
    if (!client->Send(message.data(), static_cast<uint32_t>(size))) return -1;
  counter->WaitFor(count);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The same exchange over a socket pair: length-prefixed messages, an echoing thread, and a
// reader thread on the client side.
double SocketSeconds(size_t size, size_t count) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  std::thread echo([&] {
    std::vector<char> buffer(size);
    for (size_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      if (!ReadAll(fds[1], &length, 4) || !ReadAll(fds[1], buffer.data(), length)) break;
      if (!WriteAll(fds[1], &length, 4) || !WriteAll(fds[1], buffer.data(), length)) break;
    }
  });
  std::string message(size, 's');
  auto start = Clock::now();
  std::thread reader([&] {
    std::vector<char> buffer(size);
    for (size_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      if (!ReadAll(fds[0], &length, 4) || !ReadAll(fds[0], buffer.data(), length)) break;
    }
  });
  const uint32_t length = static_cast<uint32_t>(size);
  for (size_t i = 0; i < count; ++i) {
    WriteAll(fds[0], &length, 4);
    WriteAll(fds[0], message.data(), size);
  }
  reader.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return seconds;
}

}  // namespace

int main() {
  kxtest::TestMachine machine;
  RequireMachine(machine.ok());
  Echo echo;
  Kx::KxNamePipeServer server(u"kxbench", 2, &echo);
  if (!server.Start()) return 1;
  Counter counter;
  auto client = std::make_shared<Kx::KxNamePipeClient>(u"kxbench", &counter);
  if (!client->Start()) return 1;

  struct Case {
    size_t size;
    size_t count;
  } cases[] = {{64, 100000}, {64 * 1024, 10000}};
  constexpr int kRounds = 5;
  for (const Case& c : cases) {
    PipeSeconds(client.get(), &counter, c.size, c.count / 10);  // warm-up
    std::vector<double> pipes, sockets;
    for (int round = 0; round < kRounds; ++round) {
      pipes.push_back(PipeSeconds(client.get(), &counter, c.size, c.count));
      sockets.push_back(SocketSeconds(c.size, c.count));
      if (pipes.back() <= 0 || sockets.back() <= 0) return 1;
    }
    const double pipe = Median(pipes);
    const double socket = Median(sockets);
    double mb = static_cast<double>(c.size) * static_cast<double>(c.count) / 1e6;
    std::printf(
        "%6zu-byte messages, %zu echoed: pipe %.0f msg/s %.1f MB/s; socket pair %.0f msg/s "
        "%.1f MB/s; ratio %.2fx\n",
        c.size, c.count, c.count / pipe, mb / pipe, c.count / socket, mb / socket, socket / pipe);
  }
  client->Stop();
  server.Stop();
  return 0;
}
