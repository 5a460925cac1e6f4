// The program's side of window.external for one view: the sockets that the web-process
// extension sends for each web page, the requests page script makes on them, and the answers
// that go back.
//
// A page's request that waits (a lookup, a call, a context menu) gets a serial of its own and
// waits until Answer gives its reply, or until AnswerAllEmpty answers it empty. Sockets are
// read on the GTK thread; answers may be given from any thread (a write needs no GTK call,
// and the web process reads while it waits, so a blocking write ends).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/ieframe/webkit/external_protocol.h"
#include "win32/machine/scoped_fd.h"

namespace win32::ieframe {

// Serials of the questions put to the program, one sequence for the process: a page's
// question and the engine's own (a dialog, a key, a menu) never share one.
uint64_t NewSerial();

class ExternalChannel {
 public:
  // Hands a page's message to the program, with the serial its answer must carry (0 for a
  // message that wants none); false when the program is gone, and every request is then
  // answered empty. GTK thread.
  using Deliver = std::function<bool(uint64_t serial, const wire::Message& message)>;

  explicit ExternalChannel(Deliver deliver);
  ~ExternalChannel();
  ExternalChannel(const ExternalChannel&) = delete;
  ExternalChannel& operator=(const ExternalChannel&) = delete;

  // A page's socket, read from now on. GTK thread.
  void Add(ScopedFd fd);
  // Every socket ends (the pages see the end of the stream) and every request is answered
  // empty. GTK thread.
  void CloseAll();

  // Whether a page's request of this serial waits. Any thread.
  bool Waits(uint64_t serial);
  // Answers the request of `serial` when it waits for a reply of this type. Any thread.
  void Answer(uint64_t serial, wire::Message reply);
  // Answers every waiting request empty. Any thread.
  void AnswerAllEmpty();

 private:
  class Connection;
  struct Pending {
    std::weak_ptr<Connection> connection;
    uint64_t wire_serial = 0;
    wire::Type reply = wire::Type::kCallReply;
  };

  void Drop(const std::shared_ptr<Connection>& connection);
  bool Read(const std::shared_ptr<Connection>& connection);
  bool Handle(const std::shared_ptr<Connection>& connection, const wire::Message& message);

  const Deliver deliver_;
  std::mutex pending_mutex_;
  std::map<uint64_t, Pending> pending_;
  std::vector<std::shared_ptr<Connection>> connections_;  // GTK thread only
};

}  // namespace win32::ieframe
