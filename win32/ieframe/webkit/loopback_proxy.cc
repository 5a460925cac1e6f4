#include "win32/ieframe/webkit/loopback_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

namespace win32::ieframe {
namespace {

// The head limit is checked before each read, so a head can grow to about 16 KiB plus one 4 KiB
// read.
constexpr size_t kMaxHead = 16 * 1024;  // a request line and headers
constexpr int kHeadTimeoutMs = 15000;
constexpr int kConnectTimeoutMs = 10000;

// Repeats partial sends until all bytes are out; false on an error or a zero-byte send.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads until the end of the request head; `head` gets it and whatever followed it.
bool ReadHead(int fd, std::string* head, size_t* head_size) {
  char buffer[4096];
  for (;;) {
    size_t end = head->find("\r\n\r\n");
    if (end != std::string::npos) {
      *head_size = end + 4;
      return true;
    }
    if (head->size() > kMaxHead) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kHeadTimeoutMs) <= 0) return false;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    head->append(buffer, static_cast<size_t>(got));
  }
}

// "host:port" (or "[v6]:port") into its parts.
bool SplitAuthority(std::string_view authority, int default_port, std::string* host, int* port) {
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    *host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    *host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (host->empty()) return false;
  *port = default_port;
  if (!port_text.empty()) {
    // At most five digits keeps `value` below 100000, so it cannot overflow; the range check then
    // requires 1..65535.
    if (port_text.size() > 5) return false;
    int value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    *port = value;
  }
  return *port > 0 && *port < 65536;
}

// Connects to "127.x.x.x:port" only: the map never sends the page anywhere else.
ScopedFd ConnectLoopback(const std::string& address) {
  std::string host;
  int port = 0;
  if (!SplitAuthority(address, 0, &host, &port)) return ScopedFd();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return ScopedFd();
  if ((ntohl(to.sin_addr.s_addr) >> 24) != 127) return ScopedFd();
  ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return ScopedFd();
  int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
  // A non-blocking connect bounds the wait to 10 seconds; SO_ERROR tells whether it succeeded.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd pfd{fd.get(), POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&pfd, 1, kConnectTimeoutMs) == 1 &&
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
      rc = 0;
    }
  }
  if (rc != 0) return ScopedFd();
  // Back to blocking: the splice waits in poll and sends whole buffers.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Copies bytes both ways until either side closes.
void Splice(int a, int b) {
  char buffer[16384];
  for (;;) {
    pollfd pfds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(pfds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int from = pfds[i].fd, to = pfds[1 - i].fd;
      ssize_t got = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return;
      if (!SendAll(to, std::string_view(buffer, static_cast<size_t>(got)))) return;
    }
  }
}

// Compares ASCII case-insensitively, since schemes and header names are case-insensitive.
bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

bool LoopbackProxy::Start(Route route) {
  route_ = std::move(route);
  ScopedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free one; getsockname reads it back
  // into `port_`.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return false;
  listener_ = std::move(listener);
  port_ = ntohs(address.sin_port);
  std::thread([this] { Accept(); }).detach();
  return true;
}

void LoopbackProxy::Accept() {
  for (;;) {
    ScopedFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
      // Interruptions, aborted handshakes and descriptor exhaustion keep the loop accepting; any
      // other error ends the accept thread.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;
    }
    std::thread([this, client = std::move(client)]() mutable {
      Serve(std::move(client));
    }).detach();
  }
}

void LoopbackProxy::Serve(ScopedFd client) {
  std::string head;
  size_t head_size = 0;
  if (!ReadHead(client.get(), &head, &head_size)) return;
  std::string_view text(head.data(), head_size);
  size_t line_end = text.find("\r\n");
  std::string_view request_line = text.substr(0, line_end);
  size_t first_space = request_line.find(' ');
  size_t last_space = request_line.rfind(' ');
  // The request line needs a method, a target and a version separated by spaces; a line with fewer
  // than two spaces is dropped unanswered.
  if (first_space == std::string_view::npos || last_space <= first_space) return;
  std::string_view method = request_line.substr(0, first_space);
  std::string_view target = request_line.substr(first_space + 1, last_space - first_space - 1);
  std::string_view version = request_line.substr(last_space + 1);

  std::string host;
  int port = 0;
  std::string forward;  // what the server gets before the splice
  // A CONNECT target is "host:port" with no default port, so a target without a port is refused.
  if (method == "CONNECT") {
    if (!SplitAuthority(target, 0, &host, &port)) return;
  } else {
    // Absolute form: "http://host[:port]/path" becomes "/path" to the routed server.
    constexpr std::string_view kScheme = "http://";
    if (!StartsWithNoCase(target, kScheme)) return;
    std::string_view rest = target.substr(kScheme.size());
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    if (!SplitAuthority(authority, 80, &host, &port)) return;
    forward.append(method).append(" ").append(path).append(" ").append(version).append("\r\n");
    // One request per connection: the next one may be for another host.
    std::string_view headers = text.substr(line_end + 2);
    while (!headers.empty()) {
      size_t end = headers.find("\r\n");
      std::string_view line = headers.substr(0, end);
      headers.remove_prefix(end + 2);
      if (line.empty()) break;
      // Connection-management headers are dropped, and a single Connection: close is sent. The
      // server then ends after one response, which also ends the splice.
      if (StartsWithNoCase(line, "proxy-connection:") || StartsWithNoCase(line, "connection:") ||
          StartsWithNoCase(line, "keep-alive:"))
        continue;
      forward.append(line).append("\r\n");
    }
    forward.append("Connection: close\r\n\r\n");
    // Request body bytes already read with the head follow it to the server.
    forward.append(head, head_size, std::string::npos);
  }

  std::string address;
  // No route, or a host the route refuses, ends the client's connection without any response.
  if (!route_ || !route_(host, port, &address)) return;
  ScopedFd server = ConnectLoopback(address);
  if (!server) return;
  if (method == "CONNECT") {
    // The tunnel is confirmed only after the server connection exists. The head itself is not
    // forwarded, only the bytes the client sent after it.
    if (!SendAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    forward.assign(head, head_size, std::string::npos);  // early client bytes, if any
  }
  if (!forward.empty() && !SendAll(server.get(), forward)) return;
  Splice(client.get(), server.get());
}

}  // namespace win32::ieframe
