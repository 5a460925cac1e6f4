#include "win32/machine/window_channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "win32/machine/scoped_fd.h"

namespace win32::channel {
namespace {

constexpr uint32_t kMaxPayload = 64u << 20;

void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t Get32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Waits until fd is ready for `events` or the deadline passes.
bool WaitFd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool ReadAll(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    if (!WaitFd(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size,
              std::chrono::steady_clock::time_point deadline) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    if (!WaitFd(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Serve(const ScopedFd& listener, const Handler& handler) {
  for (;;) {
    const ScopedFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const int fd = connection.get();
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    unsigned char bytes[kRequestSize];
    Request request;
    int32_t status = kBadRequest;
    std::string payload;
    if (ReadAll(fd, bytes, sizeof(bytes), deadline)) {
      if (DecodeRequest(std::string_view(reinterpret_cast<char*>(bytes), sizeof(bytes)), &request))
        status = handler(request, &payload);
    }
    if (payload.size() > kMaxPayload) {
      payload.clear();
      status = kNoFrame;
    }
    std::string answer;
    Put32(&answer, static_cast<uint32_t>(status));
    Put32(&answer, static_cast<uint32_t>(payload.size()));
    answer += payload;
    WriteAll(fd, answer.data(), answer.size(), deadline);
  }
}

}  // namespace

std::string EncodeRequest(const Request& r) {
  std::string out;
  Put32(&out, kMagic);
  Put32(&out, static_cast<uint32_t>(r.kind));
  Put64(&out, r.hwnd);
  Put32(&out, r.msg);
  Put64(&out, r.wparam);
  Put64(&out, static_cast<uint64_t>(r.lparam));
  Put32(&out, r.input_kind);
  Put32(&out, static_cast<uint32_t>(r.x));
  Put32(&out, static_cast<uint32_t>(r.y));
  Put32(&out, static_cast<uint32_t>(r.button));
  Put32(&out, r.vk);
  Put32(&out, r.ch);
  Put32(&out, r.modifiers);
  return out;
}

bool DecodeRequest(std::string_view bytes, Request* r) {
  if (bytes.size() != kRequestSize) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (Get32(p) != kMagic) return false;
  uint32_t kind = Get32(p + 4);
  if (kind < static_cast<uint32_t>(Kind::kPost) || kind > static_cast<uint32_t>(Kind::kScreen))
    return false;
  r->kind = static_cast<Kind>(kind);
  r->hwnd = Get64(p + 8);
  r->msg = Get32(p + 16);
  r->wparam = Get64(p + 20);
  r->lparam = static_cast<int64_t>(Get64(p + 28));
  r->input_kind = Get32(p + 36);
  r->x = static_cast<int32_t>(Get32(p + 40));
  r->y = static_cast<int32_t>(Get32(p + 44));
  r->button = static_cast<int32_t>(Get32(p + 48));
  r->vk = Get32(p + 52);
  r->ch = Get32(p + 56);
  r->modifiers = Get32(p + 60);
  return true;
}

bool Listen(const std::string& path, Handler handler) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return false;
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  ::unlink(path.c_str());  // a stale endpoint of an ended process
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 16) != 0)
    return false;
  // The thread serves for the rest of the process's life.
  std::thread([listener = std::move(fd), handler = std::move(handler)] {
    Serve(listener, handler);
  }).detach();
  return true;
}

bool Call(const std::string& path, const Request& request, int32_t* status, std::string* payload,
          int timeout_ms) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return false;
  const ScopedFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = connection.get();
  if (fd < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  std::string bytes = EncodeRequest(request);
  unsigned char head[8];
  ok = ok && WriteAll(fd, bytes.data(), bytes.size(), deadline) &&
       ReadAll(fd, head, sizeof(head), deadline);
  if (ok) {
    uint32_t size = Get32(head + 4);
    ok = size <= kMaxPayload;
    std::string data(ok ? size : 0, '\0');
    ok = ok && ReadAll(fd, data.data(), data.size(), deadline);
    if (ok) {
      *status = static_cast<int32_t>(Get32(head));
      if (payload) *payload = std::move(data);
    }
  }
  return ok;
}

}  // namespace win32::channel
