/*
 * Carries page script's window.external traffic between one view and the pages' sockets. Add gives
 * each socket a shared Connection and a GLib watch on the GTK thread. Each readable event runs
 * Read, which cuts frames and passes every decoded message to Handle. Requests that need a reply
 * are stored in `pending_` under a new program-wide serial before deliver_ sees them. Answer or
 * AnswerAllEmpty later takes the entry out under `pending_mutex_` and writes the reply back on the
 * page's socket, from any thread. A Connection lives while `connections_` or a thread in Send
 * holds it; `pending_` only keeps weak references.
 */
#include "win32/ieframe/webkit/external_channel.h"

#include <glib-unix.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

namespace win32::ieframe {

// Starts at 1, so 0 is never handed out; Deliver uses serial 0 for a message that wants no answer.
// Relaxed order is enough because only uniqueness matters.
uint64_t NewSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The program's end of one web page's socket.
class ExternalChannel::Connection {
 public:
  explicit Connection(ScopedFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }

  // Any thread. The web process reads while it waits, so a blocking write ends.
  void Send(const wire::Message& message) {
    std::string bytes = wire::Encode(message);
    std::lock_guard lock(write_mutex_);
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t sent = ::send(fd_.get(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return;
      at += static_cast<size_t>(sent);
    }
  }

  // Any thread: the web process sees the end of the stream; the descriptor stays until the
  // last reference goes, so a racing Send fails instead of writing to a reused number.
  void Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

  // GTK thread only.
  wire::FrameReader reader;
  // The GLib source id of the read watch; 0 once the source is gone or was never added.
  guint watch = 0;

 private:
  const ScopedFd fd_;
  std::mutex write_mutex_;
};

ExternalChannel::ExternalChannel(Deliver deliver) : deliver_(std::move(deliver)) {}

ExternalChannel::~ExternalChannel() = default;

void ExternalChannel::Add(ScopedFd fd) {
  const int number = fd.get();
  auto connection = std::make_shared<Connection>(std::move(fd));
  // The watch holds the connection weakly, so the GLib source does not keep it alive after Drop.
  // The destroy notify frees the Watch when the source is removed.
  struct Watch {
    ExternalChannel* channel;
    std::weak_ptr<Connection> connection;
  };
  connection->watch = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, number, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](int, GIOCondition, gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        std::shared_ptr<Connection> connection = watch->connection.lock();
        if (!connection) return G_SOURCE_REMOVE;
        if (watch->channel->Read(connection)) return G_SOURCE_CONTINUE;
        // Cleared first so that Drop does not remove the source that returning G_SOURCE_REMOVE
        // removes anyway.
        connection->watch = 0;
        watch->channel->Drop(connection);
        return G_SOURCE_REMOVE;
      },
      new Watch{this, connection}, [](gpointer data) { delete static_cast<Watch*>(data); });
  connections_.push_back(std::move(connection));
}

// Every socket is shut down before the list is cleared. A thread still holding a Connection in
// Send then fails instead of writing, and each page sees the end of its stream.
void ExternalChannel::CloseAll() {
  for (auto& connection : connections_) {
    if (connection->watch) g_source_remove(connection->watch);
    connection->watch = 0;
    connection->Shutdown();
  }
  connections_.clear();
  AnswerAllEmpty();
}

void ExternalChannel::Drop(const std::shared_ptr<Connection>& connection) {
  if (connection->watch) g_source_remove(connection->watch);
  connection->watch = 0;
  connection->Shutdown();
  std::erase(connections_, connection);
}

// False when the connection ended or sent something malformed.
bool ExternalChannel::Read(const std::shared_ptr<Connection>& connection) {
  // One recv per wakeup, up to 64 KiB, without blocking. If more bytes wait, the level-triggered
  // watch fires again. EAGAIN or EINTR mean nothing arrived yet, so the connection is kept.
  char buffer[65536];
  ssize_t got = ::recv(connection->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  if (got == 0) return false;
  connection->reader.Append(buffer, static_cast<size_t>(got));
  // One read can hold several messages, or end inside one; kNeedMore keeps the tail in the reader
  // for the next read.
  for (;;) {
    wire::Message message;
    switch (connection->reader.Next(&message)) {
      case wire::FrameReader::kNeedMore:
        return true;
      case wire::FrameReader::kBad:
        return false;
      case wire::FrameReader::kMessage:
        if (!Handle(connection, message)) return false;
        break;
    }
  }
}

// Lookups, calls and context menus fall through to the pending record with the reply type they
// expect. Frame and error reports are delivered with serial 0 and need no reply. A reply type
// coming from the page ends its connection.
bool ExternalChannel::Handle(const std::shared_ptr<Connection>& connection,
                             const wire::Message& message) {
  wire::Type reply = wire::Type::kCallReply;
  switch (message.type) {
    case wire::Type::kLookup:
      reply = wire::Type::kLookupReply;
      break;
    case wire::Type::kCall:
      break;
    case wire::Type::kContextMenu:
      // The page asks before its menu opens, and waits: the answer goes back on the socket.
      reply = wire::Type::kContextMenuReply;
      break;
    case wire::Type::kFrameNavigated:
    case wire::Type::kFrameComplete:
      // In WebViewEvents frame_id 0 is the top-level frame, so a page reporting an id below 1
      // loses its connection.
      if (message.number < 1) return false;
      deliver_(0, message);
      return true;
    case wire::Type::kScriptError:
      deliver_(0, message);
      return true;
    case wire::Type::kLookupReply:
    case wire::Type::kCallReply:
    case wire::Type::kContextMenuReply:
      return false;  // answers go the other way
  }
  // The request is recorded before deliver_ runs. An answer given on another thread while deliver_
  // is still running then finds it.
  const uint64_t serial = NewSerial();
  {
    std::lock_guard lock(pending_mutex_);
    pending_[serial] = Pending{connection, message.serial, reply};
  }
  // The program is gone: this request and every other waiting one get an empty reply.
  if (!deliver_(serial, message)) AnswerAllEmpty();
  return true;
}

bool ExternalChannel::Waits(uint64_t serial) {
  std::lock_guard lock(pending_mutex_);
  return pending_.count(serial) != 0;
}

void ExternalChannel::Answer(uint64_t serial, wire::Message reply) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(pending_mutex_);
    auto found = pending_.find(serial);
    // A reply of the wrong type (AnswerLookup for a call's serial, say) is ignored and the request
    // keeps waiting. A second answer for the same serial finds nothing.
    if (found == pending_.end() || found->second.reply != reply.type) return;
    connection = found->second.connection.lock();
    // The page's own serial goes back on the wire in place of the program-wide one.
    reply.serial = found->second.wire_serial;
    pending_.erase(found);
  }
  // The write happens outside the lock, so a slow page does not hold up Waits or other answers.
  if (connection) connection->Send(reply);
}

void ExternalChannel::AnswerAllEmpty() {
  // The swap empties `pending_` under the lock; the sends happen after it. An empty reply keeps
  // Message defaults: exists false, value kUndefined.
  std::map<uint64_t, Pending> unanswered;
  {
    std::lock_guard lock(pending_mutex_);
    unanswered.swap(pending_);
  }
  for (auto& [serial, pending] : unanswered) {
    std::shared_ptr<Connection> connection = pending.connection.lock();
    if (!connection) continue;
    wire::Message reply;
    reply.type = pending.reply;
    reply.serial = pending.wire_serial;
    connection->Send(reply);
  }
}

}  // namespace win32::ieframe
