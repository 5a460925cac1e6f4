// An HTTP proxy on 127.0.0.1 that WebKit's network process is pointed at, so that page host
// names reach the machine's servers without DNS. It serves `CONNECT host:port` and
// absolute-form plain requests (`GET http://host:port/path`) by the machine's network map
// and connects nowhere but the loopback address the map gives; anything else has its
// connection closed, which WebKit reports as a failed load.
#pragma once

#include <functional>
#include <string>

#include "win32/machine/scoped_fd.h"

namespace win32::ieframe {

class LoopbackProxy {
 public:
  // The "address:port" that answers host:port, or false.
  using Route = std::function<bool(const std::string& host, int port, std::string* address)>;

  // Listens on an ephemeral loopback port and serves from a thread of its own for the rest of
  // the process. False when no socket could be made.
  bool Start(Route route);
  int port() const { return port_; }

 private:
  void Accept();
  void Serve(ScopedFd client);

  Route route_;
  ScopedFd listener_;
  int port_ = 0;
};

}  // namespace win32::ieframe
