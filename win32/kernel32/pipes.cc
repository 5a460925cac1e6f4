#include "win32/kernel32/pipes.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "win32/advapi32/security.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/overlapped_objects.h"
#include "win32/kernel32/threads.h"
#include "win32/machine/machine.h"
#include "win32/machine/object_names.h"
#include "win32/machine/scoped_fd.h"
#include "win32/machine/unicode.h"

namespace win32 {
namespace {

// On the socket a message travels as datagrams: the first carries its kind, the message's
// whole length and up to kChunk bytes; continuations carry their kind and the next bytes.
// Windows message pipes have no size limit; a datagram does, hence the chunks.
constexpr size_t kChunk = 64 * 1024;
constexpr uint8_t kFirstChunk = 1;
constexpr uint8_t kMoreChunk = 2;
constexpr uint8_t kGoodbye = 3;  // the server called DisconnectNamedPipe
constexpr size_t kFirstHeader = 5;
constexpr size_t kMoreHeader = 1;
// How far a peek reads ahead beyond the next message.
constexpr size_t kPeekAhead = 256 * 1024;
// How long CreateFileW waits for the serving process to answer.
constexpr int kOpenAnswerMs = 5000;
constexpr DWORD kDefaultWaitMs = 50;

// Before any message: the client says what it wants, the server answers.
constexpr char kWantOpen = 'O';
constexpr char kWantProbe = 'W';
constexpr char kAnswerConnected = 'C';
constexpr char kAnswerBusy = 'B';
constexpr char kAnswerAvailable = 'A';

// The little-endian 32-bit number at `p` (a message's length, a wait time).
DWORD ReadLe32(const void* p) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  DWORD value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<DWORD>(bytes[i]) << (8 * i);
  return value;
}

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// ---- The I/O thread --------------------------------------------------------------------

class Pollable {
 public:
  virtual ~Pollable() = default;
  virtual void OnReady(uint32_t events) = 0;
};

// One thread per process waits on every pipe socket with work outstanding. Registrations
// are one-shot: an object re-arms its descriptor when it still wants to hear of it.
class IoService {
 public:
  static IoService& Get() {
    static IoService* service = new IoService();  // outlives every thread
    return *service;
  }

  uint64_t Add(int fd, std::weak_ptr<Pollable> item, uint32_t events) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t token = next_++;
    items_.emplace(token, std::move(item));
    struct epoll_event ev = {};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = token;
    ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd, &ev);
    return token;
  }
  void Arm(int fd, uint64_t token, uint32_t events) {
    struct epoll_event ev = {};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = token;
    ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, fd, &ev);
  }
  // Before the descriptor is closed.
  void Remove(int fd, uint64_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.erase(token);
    ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, fd, nullptr);
  }

 private:
  IoService() : epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    struct epoll_event events[64];
    for (;;) {
      int n = ::epoll_wait(epoll_fd_.get(), events, 64, -1);
      for (int i = 0; i < n; ++i) {
        // epoll_event is packed: copy the token out before binding a reference to it.
        const uint64_t token = events[i].data.u64;
        std::shared_ptr<Pollable> item;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = items_.find(token);
          if (it != items_.end()) item = it->second.lock();
        }
        if (item) item->OnReady(events[i].events);
      }
    }
  }

  const ScopedFd epoll_fd_;
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::weak_ptr<Pollable>> items_;
  uint64_t next_ = 1;
};

// ---- Names -----------------------------------------------------------------------------

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";

bool PipeSuffix(LPCWSTR path, std::u16string_view* name) {
  if (!path) return false;
  std::u16string_view view(path);
  if (view.size() <= kPipePrefix.size()) return false;
  if (!EqualsNoCase(view.substr(0, kPipePrefix.size()), kPipePrefix)) return false;
  *name = view.substr(kPipePrefix.size());
  return true;
}

// True for "\\.\DEVICE\..." of a device other than the pipes', which is not there.
bool OnMissingDevice(LPCWSTR path) {
  if (!path) return false;
  std::u16string_view view(path);
  constexpr std::u16string_view kDevices = u"\\\\.\\";
  if (view.size() <= kDevices.size() || view.substr(0, kDevices.size()) != kDevices) return false;
  const size_t end = view.find(u'\\', kDevices.size());
  return end != std::u16string_view::npos &&
         !EqualsNoCase(view.substr(kDevices.size(), end - kDevices.size()), u"pipe");
}

// The socket's file name: the name folded to one case (pipe names are case-insensitive),
// with '.' kept; a long name keeps 60 bytes of its start.
std::string SocketBase(std::u16string_view name) {
  static constexpr ObjectNameRule kRule = {u".", 80, 60, false};
  return ObjectFileName(Fold(name), kRule);
}

struct SocketPath {
  std::string dir;
  std::string base;
  std::string full() const { return dir + "/" + base; }
};

bool PipeSocketPath(std::u16string_view name, bool create_dir, SocketPath* out) {
  Machine* machine = CurrentMachine();
  if (!machine) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  out->dir = machine->RunDir() + "/pipes";
  out->base = SocketBase(name);
  if (create_dir) {
    ::mkdir(machine->RunDir().c_str(), 0777);
    if (::mkdir(out->dir.c_str(), 0777) != 0 && errno != EEXIST) {
      SetLastError(PathErrorFromErrno(errno, PathLookup::kFolder));
      return false;
    }
  }
  return true;
}

// An address for bind/connect; a folder too deep for sockaddr_un is reached through
// /proc/self/fd, whose descriptor `*dir` must stay open until the call is made. False with
// errno set on failure.
bool MakeAddress(const SocketPath& path, sockaddr_un* addr, ScopedFd* dir) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::string full = path.full();
  if (full.size() < sizeof(addr->sun_path)) {
    std::memcpy(addr->sun_path, full.c_str(), full.size() + 1);
    return true;
  }
  dir->reset(::open(path.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!*dir) return false;
  std::string via = "/proc/self/fd/" + std::to_string(dir->get()) + "/" + path.base;
  if (via.size() >= sizeof(addr->sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr->sun_path, via.c_str(), via.size() + 1);
  return true;
}

// Connects to the socket of a name; none, with errno set, on failure.
ScopedFd ConnectSocket(const SocketPath& path) {
  ScopedFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  sockaddr_un addr;
  ScopedFd dir;
  if (!MakeAddress(path, &addr, &dir) ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int error = errno;
    fd.reset();
    dir.reset();
    errno = error;
  }
  return fd;
}

// Waits up to `ms` for one datagram; its bytes, or empty when none came (or the peer left).
std::string ReceiveAnswer(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left < 0) return std::string();
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::string();
    char buffer[16];
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
  }
}

bool SendSmall(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

// ---- Pipe ends -------------------------------------------------------------------------

class Listener;

class PipeEnd final : public IoObject,
                      public Pollable,
                      public std::enable_shared_from_this<PipeEnd> {
 public:
  enum class State { kListening, kConnected, kDisconnected, kClosed };

  PipeEnd(bool server, bool message_type, bool message_read, bool overlapped, DWORD access)
      : server_(server),
        message_type_(message_type),
        message_read_(message_read),
        overlapped_(overlapped),
        access_(access) {}
  ~PipeEnd() override { CloseSocket(); }

  void set_listener(std::shared_ptr<Listener> listener) { listener_ = std::move(listener); }
  bool server() const { return server_; }

  // An opening client: hands the end its connected socket.
  void Attach(ScopedFd fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    AttachLocked(std::move(fd));
  }

  // Under the listener's lock: takes the client's socket from `*fd` if this instance
  // listens, answering the client before anyone can write to it.
  bool Offer(ScopedFd* fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kListening) return false;
    std::string answer(1, kAnswerConnected);
    answer.push_back(message_type_ ? 1 : 0);
    if (!SendSmall(fd->get(), answer)) return false;
    AttachLocked(std::move(*fd));
    if (connect_) Finish(std::move(connect_), ERROR_SUCCESS, 0);
    changed_.notify_all();
    return true;
  }
  bool Listening() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::kListening;
  }

  BOOL Connect(LPOVERLAPPED overlapped) {
    std::unique_lock<std::mutex> lock(mutex_);
    switch (state_) {
      case State::kConnected:
        return Fail(peer_gone_ ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
      case State::kClosed:
        return Fail(ERROR_INVALID_HANDLE);
      default:
        break;
    }
    if (connect_) return Fail(ERROR_PIPE_LISTENING);
    state_ = State::kListening;
    auto op = std::make_shared<Op>();
    op->thread = GetCurrentThreadId();
    if (overlapped && overlapped_) {
      op->ov = overlapped;
      BeginOverlapped(overlapped);
      connect_ = std::move(op);
      return Fail(ERROR_IO_PENDING);
    }
    op->sync = true;
    connect_ = op;
    changed_.wait(lock, [&] { return op->done; });
    if (op->error != ERROR_SUCCESS) return Fail(op->error);
    return TRUE;
  }

  BOOL Disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!server_) return Fail(ERROR_INVALID_FUNCTION);
    if (state_ == State::kListening) return Fail(ERROR_PIPE_LISTENING);
    if (state_ == State::kClosed) return Fail(ERROR_INVALID_HANDLE);
    if (state_ == State::kConnected && fd_ && !peer_gone_) {
      char bye = static_cast<char>(kGoodbye);
      ::send(fd_.get(), &bye, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    FailAll(ERROR_PIPE_NOT_CONNECTED);
    CloseSocket();
    state_ = State::kDisconnected;
    changed_.notify_all();
    return TRUE;
  }

  void OnHandleClosed() override;

  BOOL Read(LPVOID buffer, DWORD size, LPDWORD bytes_read, LPOVERLAPPED overlapped) override {
    if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
    if (!(access_ & kRead)) return Fail(ERROR_ACCESS_DENIED);
    auto op = std::make_shared<Op>();
    op->kind = Op::kRead;
    op->read_buffer = static_cast<char*>(buffer);
    op->size = size;
    return Start(std::move(op), reads_, bytes_read, overlapped);
  }

  BOOL Write(LPCVOID buffer, DWORD size, LPDWORD bytes_written, LPOVERLAPPED overlapped) override {
    if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
    if (!(access_ & kWrite)) return Fail(ERROR_ACCESS_DENIED);
    auto op = std::make_shared<Op>();
    op->kind = Op::kWrite;
    op->write_buffer = static_cast<const char*>(buffer);
    op->size = size;
    return Start(std::move(op), writes_, bytes_written, overlapped);
  }

  bool Cancel(LPOVERLAPPED overlapped, DWORD thread_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bool any = false;
    auto matches = [&](const Op& op) {
      return !op.sync && (!overlapped || op.ov == overlapped) &&
             (thread_id == 0 || op.thread == thread_id);
    };
    for (auto* queue : {&reads_, &writes_}) {
      for (auto it = queue->begin(); it != queue->end();) {
        // A write whose first chunk left cannot be taken back; it finishes.
        if (matches(**it) && !(*it)->started) {
          std::shared_ptr<Op> op = std::move(*it);
          it = queue->erase(it);
          Finish(std::move(op), ERROR_OPERATION_ABORTED, 0);
          any = true;
        } else {
          ++it;
        }
      }
    }
    if (connect_ && matches(*connect_)) {
      Finish(std::move(connect_), ERROR_OPERATION_ABORTED, 0);
      any = true;
    }
    if (any) changed_.notify_all();
    return any;
  }

  void WaitFor(LPOVERLAPPED overlapped) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return HasOverlappedIoCompleted(overlapped); });
  }

  void OnReady(uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Progress();
  }

  BOOL Peek(LPVOID buffer, DWORD size, LPDWORD bytes_read, LPDWORD total,
            LPDWORD left_this_message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_read) *bytes_read = 0;
    if (total) *total = 0;
    if (left_this_message) *left_this_message = 0;
    if (state_ == State::kListening) return Fail(ERROR_BAD_PIPE);
    if (state_ == State::kDisconnected) return Fail(ERROR_PIPE_NOT_CONNECTED);
    if (state_ == State::kClosed) return Fail(ERROR_INVALID_HANDLE);
    peeking_ = true;
    Pump();
    peeking_ = false;
    if (buffered_ == 0 && in_.empty() && peer_gone_)
      return Fail(peer_disconnected_ ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE);
    DWORD copied = 0;
    for (const InMessage& m : in_) {
      if (copied >= size || !buffer) break;
      size_t n = std::min<size_t>(size - copied, m.data.size() - m.taken);
      std::memcpy(static_cast<char*>(buffer) + copied, m.data.data() + m.taken, n);
      copied += static_cast<DWORD>(n);
      // A message pipe is peeked one message at a time, whatever the read mode.
      if (message_type_ || !m.complete()) break;
    }
    if (bytes_read) *bytes_read = copied;
    if (total) *total = static_cast<DWORD>(std::min<size_t>(buffered_, 0xFFFFFFFF));
    // The first message's bytes past those copied; a byte pipe has no message, and Windows
    // reports 0 less the bytes copied (wrapped).
    if (left_this_message) {
      DWORD length = 0;
      if (message_type_ && !in_.empty())
        length = in_.front().total - static_cast<DWORD>(in_.front().taken);
      *left_this_message = length - copied;
    }
    return TRUE;
  }

  BOOL SetReadMode(DWORD mode) {
    if (mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mutex_);
    bool message = (mode & PIPE_READMODE_MESSAGE) != 0;
    if (message && !message_type_) return Fail(ERROR_INVALID_PARAMETER);
    message_read_ = message;
    return TRUE;
  }

  static constexpr DWORD kRead = 1;
  static constexpr DWORD kWrite = 2;

 private:
  struct Op {
    enum Kind { kRead, kWrite } kind = kRead;
    char* read_buffer = nullptr;
    const char* write_buffer = nullptr;  // the caller's bytes, until copied into `copy`
    std::string copy;                    // the bytes from `copy_from` on, once copied
    size_t copy_from = 0;
    DWORD size = 0;
    size_t sent = 0;       // bytes of a write already sent
    bool started = false;  // a write's first chunk left
    LPOVERLAPPED ov = nullptr;
    DWORD thread = 0;
    bool sync = false;
    bool done = false;
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    const char* next() const {
      return copy.empty() ? write_buffer + sent : copy.data() + (sent - copy_from);
    }
  };
  using Queue = std::deque<std::shared_ptr<Op>>;

  struct InMessage {
    DWORD total = 0;
    std::string data;
    size_t taken = 0;
    bool complete() const { return data.size() == total; }
  };

  void AttachLocked(ScopedFd fd) {
    fd_ = std::move(fd);
    state_ = State::kConnected;
    peer_gone_ = false;
    peer_disconnected_ = false;
    token_ = IoService::Get().Add(fd_.get(), weak_from_this(), 0);
  }

  void CloseSocket() {
    if (!fd_) return;
    IoService::Get().Remove(fd_.get(), token_);
    fd_.reset();
    in_.clear();
    buffered_ = 0;
  }

  BOOL Start(std::shared_ptr<Op> op, Queue& queue, LPDWORD bytes, LPOVERLAPPED overlapped) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::kListening) return Fail(ERROR_PIPE_LISTENING);
    if (state_ == State::kDisconnected) return Fail(ERROR_PIPE_NOT_CONNECTED);
    if (state_ == State::kClosed) return Fail(ERROR_INVALID_HANDLE);
    const bool pending_allowed = overlapped && overlapped_;
    op->thread = GetCurrentThreadId();
    op->sync = !pending_allowed;
    if (pending_allowed) {
      op->ov = overlapped;
      BeginOverlapped(overlapped);
    }
    queue.push_back(op);
    starting_ = op.get();
    Progress();
    starting_ = nullptr;
    if (!op->done) {
      if (pending_allowed) {
        // The caller may reuse its buffer at once; the bytes still to go are kept here.
        if (op->kind == Op::kWrite && op->copy.empty() && op->sent < op->size) {
          op->copy.assign(op->write_buffer + op->sent, op->size - op->sent);
          op->copy_from = op->sent;
        }
        op->write_buffer = nullptr;
        return Fail(ERROR_IO_PENDING);
      }
      changed_.wait(lock, [&] { return op->done; });
    }
    if (bytes) *bytes = op->bytes;
    if (op->error != ERROR_SUCCESS) return Fail(op->error);
    return TRUE;
  }

  // Ends an op taken off its queue: its caller learns the result from the op (synchronous)
  // or from its OVERLAPPED. An overlapped op failing while it is being started fails the
  // call itself and queues no completion, as on Windows.
  void Finish(std::shared_ptr<Op> op, DWORD error, DWORD bytes) {
    op->error = error;
    op->bytes = bytes;
    op->done = true;
    if (!op->sync) {
      bool failed_at_start =
          op.get() == starting_ && error != ERROR_SUCCESS && error != ERROR_MORE_DATA;
      Complete(op->ov, error, bytes, !failed_at_start);
    }
    changed_.notify_all();
  }

  void FailAll(DWORD error) {
    for (auto* queue : {&reads_, &writes_}) {
      while (!queue->empty()) {
        std::shared_ptr<Op> op = std::move(queue->front());
        queue->pop_front();
        Finish(std::move(op), error, 0);
      }
    }
    if (connect_) Finish(std::move(connect_), error, 0);
  }

  // With the lock held: moves every queue as far as the socket allows.
  void Progress() {
    if (!fd_) return;
    ProgressWrites();
    Pump();
    ProgressReads();
    uint32_t events = 0;
    if (!reads_.empty()) events |= EPOLLIN;
    if (!writes_.empty()) events |= EPOLLOUT;
    if (events && fd_) IoService::Get().Arm(fd_.get(), token_, events);
  }

  void ProgressWrites() {
    while (!writes_.empty()) {
      Op& op = *writes_.front();
      if (peer_gone_) {
        FailWrites();
        return;
      }
      bool blocked = false;
      while (!op.started || op.sent < op.size) {
        size_t n = std::min<size_t>(kChunk, op.size - op.sent);
        unsigned char header[kFirstHeader];
        size_t header_size;
        if (!op.started) {
          header[0] = kFirstChunk;
          for (int i = 0; i < 4; ++i)
            header[1 + i] = static_cast<unsigned char>(op.size >> (8 * i));
          header_size = kFirstHeader;
        } else {
          header[0] = kMoreChunk;
          header_size = kMoreHeader;
        }
        struct iovec parts[2] = {{header, header_size}, {const_cast<char*>(op.next()), n}};
        struct msghdr msg = {};
        msg.msg_iov = parts;
        msg.msg_iovlen = n ? 2 : 1;
        ssize_t r = ::sendmsg(fd_.get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == ENOBUFS) {
            blocked = true;
            break;
          }
          peer_gone_ = true;
          FailWrites();
          return;
        }
        op.started = true;
        op.sent += n;
      }
      if (blocked) return;
      std::shared_ptr<Op> done = std::move(writes_.front());
      writes_.pop_front();
      DWORD size = done->size;
      Finish(std::move(done), ERROR_SUCCESS, size);
    }
  }

  void FailWrites() {
    while (!writes_.empty()) {
      std::shared_ptr<Op> op = std::move(writes_.front());
      writes_.pop_front();
      Finish(std::move(op), peer_disconnected_ ? ERROR_PIPE_NOT_CONNECTED : ERROR_NO_DATA, 0);
    }
  }

  // True while the next read cannot be served from what is buffered.
  bool WantData() const {
    if (peer_gone_) return false;
    if (peeking_) return in_.empty() || !in_.front().complete() || buffered_ < kPeekAhead;
    if (reads_.empty()) return false;
    const Op& op = *reads_.front();
    size_t need = op.size;
    if (message_read_) {
      if (in_.empty()) return true;
      const InMessage& m = in_.front();
      return !m.complete() && m.data.size() - m.taken < std::max<size_t>(need, 1);
    }
    size_t have = 0;
    for (const InMessage& m : in_) {
      if (!m.complete()) return have + (m.data.size() - m.taken) < need;
      have += m.total - m.taken;
      if (have >= need && (have > 0 || need == 0)) return false;
    }
    return true;
  }

  // Reads datagrams while a read (or a peek) needs them and the socket has them.
  void Pump() {
    while (fd_ && WantData()) {
      if (scratch_.size() < kChunk + kFirstHeader) scratch_.resize(kChunk + kFirstHeader);
      const Direct direct = ReceiveDirect();
      if (direct == Direct::kStop) return;
      if (direct == Direct::kTaken) continue;
      ssize_t n = ::recv(fd_.get(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        peer_gone_ = true;
        return;
      }
      const unsigned char kind = static_cast<unsigned char>(scratch_[0]);
      if (kind == kFirstChunk && n >= static_cast<ssize_t>(kFirstHeader) &&
          (in_.empty() || in_.back().complete())) {
        InMessage m;
        m.total = ReadLe32(scratch_.data() + 1);
        size_t body = static_cast<size_t>(n) - kFirstHeader;
        if (body > m.total) return Broken();
        m.data.assign(scratch_.data() + kFirstHeader, body);
        buffered_ += body;
        in_.push_back(std::move(m));
      } else if (kind == kMoreChunk && !in_.empty() && !in_.back().complete()) {
        InMessage& m = in_.back();
        size_t body = static_cast<size_t>(n) - kMoreHeader;
        if (body > m.total - m.data.size()) return Broken();
        m.data.append(scratch_.data() + kMoreHeader, body);
        buffered_ += body;
      } else if (kind == kGoodbye) {
        return PeerSaidGoodbye();
      } else {
        return Broken();
      }
    }
  }

  // With nothing buffered, the read at the front takes the next message's bytes from the
  // socket straight into its buffer (what does not fit lands in the scratch buffer), which
  // spares copying them twice. kTaken: a datagram was taken; kOther: let the usual path
  // read; kStop: nothing more to read now.
  enum class Direct { kTaken, kOther, kStop };
  Direct ReceiveDirect() {
    if (peeking_ || !in_.empty() || reads_.empty() || reads_.front()->size == 0)
      return Direct::kOther;
    Op& op = *reads_.front();
    unsigned char header[kFirstHeader];
    struct iovec parts[3] = {
        {header, kFirstHeader}, {op.read_buffer, op.size}, {scratch_.data(), scratch_.size()}};
    struct msghdr msg = {};
    msg.msg_iov = parts;
    msg.msg_iovlen = 3;
    ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) return Direct::kTaken;
    if (n < 0 && errno == EAGAIN) return Direct::kStop;
    if (n <= 0) {
      peer_gone_ = true;
      return Direct::kStop;
    }
    if (n == 1 && header[0] == kGoodbye) {
      PeerSaidGoodbye();
      return Direct::kStop;
    }
    if (header[0] != kFirstChunk || n < static_cast<ssize_t>(kFirstHeader)) {
      Broken();
      return Direct::kStop;
    }
    const DWORD total = ReadLe32(header + 1);
    const size_t body = static_cast<size_t>(n) - kFirstHeader;
    if (body > total) {
      Broken();
      return Direct::kStop;
    }
    const size_t in_read = std::min<size_t>(body, op.size);
    const bool filled = in_read == op.size;
    if (body < op.size && (body < total || !message_read_)) {
      // The read wants more than this datagram: the usual path serves it from here on.
      InMessage m;
      m.total = total;
      m.data.assign(op.read_buffer, body);
      buffered_ += body;
      in_.push_back(std::move(m));
      return Direct::kTaken;
    }
    DWORD error = ERROR_SUCCESS;
    if (filled && total > op.size) {
      // The rest of the message waits as a message of its own.
      InMessage rest;
      rest.total = total - op.size;
      rest.data.assign(scratch_.data(), body - in_read);
      buffered_ += rest.data.size();
      in_.push_back(std::move(rest));
      if (message_read_) error = ERROR_MORE_DATA;
    }
    std::shared_ptr<Op> done = std::move(reads_.front());
    reads_.pop_front();
    Finish(std::move(done), error, static_cast<DWORD>(in_read));
    return Direct::kTaken;
  }

  // The server called DisconnectNamedPipe.
  void PeerSaidGoodbye() {
    peer_disconnected_ = true;
    peer_gone_ = true;
  }

  // A peer that breaks the chunk format is treated as gone.
  void Broken() {
    peer_gone_ = true;
    in_.clear();
    buffered_ = 0;
  }

  void ProgressReads() {
    while (!reads_.empty()) {
      Op& op = *reads_.front();
      DWORD error = ERROR_SUCCESS;
      DWORD got = 0;
      if (!Serve(op, &error, &got)) {
        if (!peer_gone_) return;
        // Nothing more will come: what is buffered is served first, then the end shows.
        if (in_.empty() || !in_.front().complete()) {
          std::shared_ptr<Op> dead = std::move(reads_.front());
          reads_.pop_front();
          Finish(std::move(dead), peer_disconnected_ ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE,
                 0);
          continue;
        }
        return;
      }
      std::shared_ptr<Op> done = std::move(reads_.front());
      reads_.pop_front();
      Finish(std::move(done), error, got);
    }
  }

  // Serves a read from the buffered messages; false when it must wait.
  bool Serve(Op& op, DWORD* error, DWORD* got) {
    if (message_read_) {
      if (in_.empty()) return false;
      InMessage& m = in_.front();
      size_t available = m.data.size() - m.taken;
      if (!m.complete() && available < std::max<size_t>(op.size, 1)) return false;
      size_t n = std::min<size_t>(op.size, available);
      if (n) std::memcpy(op.read_buffer, m.data.data() + m.taken, n);
      m.taken += n;
      buffered_ -= n;
      *got = static_cast<DWORD>(n);
      if (m.taken == m.total) {
        in_.pop_front();
      } else {
        *error = ERROR_MORE_DATA;
      }
      return true;
    }
    // Byte read mode: across messages, never ending inside one that is still arriving
    // unless the buffer fills.
    size_t copied = 0;
    while (!in_.empty() && copied < op.size) {
      InMessage& m = in_.front();
      size_t available = m.data.size() - m.taken;
      if (!m.complete() && copied + available < op.size) break;
      size_t n = std::min<size_t>(op.size - copied, available);
      std::memcpy(op.read_buffer + copied, m.data.data() + m.taken, n);
      m.taken += n;
      buffered_ -= n;
      copied += n;
      if (m.complete() && m.taken == m.total) in_.pop_front();
    }
    while (!in_.empty() && in_.front().complete() && in_.front().taken == in_.front().total)
      in_.pop_front();
    if (copied == 0 && op.size > 0) return false;
    *got = static_cast<DWORD>(copied);
    return true;
  }

  const bool server_;
  const bool message_type_;
  bool message_read_;
  const bool overlapped_;
  const DWORD access_;
  std::shared_ptr<Listener> listener_;

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kListening;
  ScopedFd fd_;
  uint64_t token_ = 0;
  bool peer_gone_ = false;
  bool peer_disconnected_ = false;
  bool peeking_ = false;
  std::deque<InMessage> in_;
  size_t buffered_ = 0;
  std::vector<char> scratch_;
  Queue reads_;
  Queue writes_;
  std::shared_ptr<Op> connect_;
  Op* starting_ = nullptr;  // the op whose call is running Progress
};

// ---- Listening sockets -----------------------------------------------------------------

class Listener;

// A client that connected and has not yet said what it wants.
class Arrival final : public Pollable, public std::enable_shared_from_this<Arrival> {
 public:
  Arrival(ScopedFd fd, std::weak_ptr<Listener> listener)
      : fd_(std::move(fd)), listener_(std::move(listener)) {}
  ~Arrival() override { Drop(); }
  // Under the arrival's lock, as the descriptor may be ready before Add returns: OnReady
  // must not re-arm it with a token not yet stored.
  void Register() {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = IoService::Get().Add(fd_.get(), weak_from_this(), EPOLLIN);
  }
  void OnReady(uint32_t events) override;
  void Drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fd_) return;
    IoService::Get().Remove(fd_.get(), token_);
    fd_.reset();
  }

 private:
  std::mutex mutex_;
  ScopedFd fd_;
  uint64_t token_ = 0;
  std::weak_ptr<Listener> listener_;
};

class Listener final : public Pollable, public std::enable_shared_from_this<Listener> {
 public:
  Listener(ScopedFd fd, std::string path, bool message_type, DWORD max_instances, DWORD timeout)
      : fd_(std::move(fd)),
        path_(std::move(path)),
        message_type_(message_type),
        max_instances_(max_instances),
        default_timeout_(timeout ? timeout : kDefaultWaitMs) {
    // The socket file just bound; removed at the end only if nobody replaced it meanwhile.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
  }
  ~Listener() override { Shut(); }

  // Under the listener's lock, as a client may already wait when the socket is added:
  // OnReady must not re-arm it with a token not yet stored, which would deafen the name.
  void Register() {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = IoService::Get().Add(fd_.get(), weak_from_this(), EPOLLIN);
  }

  bool message_type() const { return message_type_; }
  DWORD max_instances() const { return max_instances_; }

  // Under the registry lock.
  size_t count() const { return count_; }
  void AddInstance(const std::shared_ptr<PipeEnd>& end) {
    std::lock_guard<std::mutex> lock(mutex_);
    instances_.push_back(end);
    ++count_;
  }
  // Under the registry lock; true when that was the last instance.
  bool RemoveInstance(PipeEnd* end) {
    std::lock_guard<std::mutex> lock(mutex_);
    instances_.erase(std::remove_if(instances_.begin(), instances_.end(),
                                    [&](const std::weak_ptr<PipeEnd>& w) {
                                      auto locked = w.lock();
                                      return !locked || locked.get() == end;
                                    }),
                     instances_.end());
    return --count_ == 0;
  }

  void OnReady(uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fd_) return;
    for (;;) {
      ScopedFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;  // EAGAIN, or out of descriptors: try again at the next wake-up
      }
      auto arrival = std::make_shared<Arrival>(std::move(client), weak_from_this());
      arrivals_.push_back(arrival);
      arrival->Register();
    }
    IoService::Get().Arm(fd_.get(), token_, EPOLLIN);
  }

  // An arrival said what it wants; its socket is handed on or closed here.
  void Answer(Arrival* arrival, ScopedFd fd, char want) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.erase(
        std::remove_if(arrivals_.begin(), arrivals_.end(),
                       [&](const std::shared_ptr<Arrival>& a) { return a.get() == arrival; }),
        arrivals_.end());
    if (want == kWantOpen) {
      for (const std::weak_ptr<PipeEnd>& weak : instances_) {
        std::shared_ptr<PipeEnd> end = weak.lock();
        if (end && end->Offer(&fd)) return;
      }
    } else if (want == kWantProbe) {
      for (const std::weak_ptr<PipeEnd>& weak : instances_) {
        std::shared_ptr<PipeEnd> end = weak.lock();
        if (end && end->Listening()) {
          SendSmall(fd.get(), std::string(1, kAnswerAvailable));
          return;
        }
      }
    }
    std::string busy(1, kAnswerBusy);
    for (int i = 0; i < 4; ++i) busy.push_back(static_cast<char>(default_timeout_ >> (8 * i)));
    SendSmall(fd.get(), busy);
  }

  void Forget(Arrival* arrival) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.erase(
        std::remove_if(arrivals_.begin(), arrivals_.end(),
                       [&](const std::shared_ptr<Arrival>& a) { return a.get() == arrival; }),
        arrivals_.end());
  }

  // Stops serving the name: the socket file goes (if it is still ours), waiting arrivals
  // are turned away.
  void Shut() {
    std::vector<std::shared_ptr<Arrival>> arrivals;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!fd_) return;
      struct stat st;
      if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
      IoService::Get().Remove(fd_.get(), token_);
      fd_.reset();
      arrivals.swap(arrivals_);
    }
    for (auto& arrival : arrivals) arrival->Drop();
  }

 private:
  std::mutex mutex_;
  ScopedFd fd_;
  uint64_t token_ = 0;
  std::string path_;
  ino_t inode_ = 0;
  const bool message_type_;
  const DWORD max_instances_;
  const DWORD default_timeout_;
  size_t count_ = 0;
  std::vector<std::weak_ptr<PipeEnd>> instances_;
  std::vector<std::shared_ptr<Arrival>> arrivals_;
};

void Arrival::OnReady(uint32_t) {
  ScopedFd fd;
  char want = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fd_) return;
    ssize_t n = ::recv(fd_.get(), &want, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      IoService::Get().Arm(fd_.get(), token_, EPOLLIN);
      return;
    }
    IoService::Get().Remove(fd_.get(), token_);
    fd = std::move(fd_);
    if (n != 1) fd.reset();
  }
  std::shared_ptr<Listener> listener = listener_.lock();
  if (!listener) return;
  if (!fd) {
    listener->Forget(this);
    return;
  }
  listener->Answer(this, std::move(fd), want);
}

// The names this process serves, by socket path.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Listener>> listeners;
};

Registry& Served() {
  static Registry* registry = new Registry();  // outlives every thread
  return *registry;
}

void PipeEnd::OnHandleClosed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kClosed) return;
    FailAll(ERROR_OPERATION_ABORTED);
    CloseSocket();
    state_ = State::kClosed;
    changed_.notify_all();
  }
  std::shared_ptr<Listener> listener = std::move(listener_);
  if (!listener) return;
  Registry& registry = Served();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (listener->RemoveInstance(this)) {
    for (auto it = registry.listeners.begin(); it != registry.listeners.end(); ++it) {
      if (it->second == listener) {
        registry.listeners.erase(it);
        break;
      }
    }
    listener->Shut();
  }
}

// A bound, listening socket for a name not served yet; none, with the last error set, on
// failure.
ScopedFd BindName(const SocketPath& path, bool anyone) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ScopedFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      SetLastError(PipeErrorFromErrno(errno, PathLookup::kFolder));
      return fd;
    }
    sockaddr_un addr;
    ScopedFd dir;
    if (MakeAddress(path, &addr, &dir) &&
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      ::chmod(path.full().c_str(), anyone ? 0666 : 0600);
      if (::listen(fd.get(), SOMAXCONN) != 0) {
        SetLastError(PipeErrorFromErrno(errno, PathLookup::kFolder));
        return ScopedFd();
      }
      return fd;
    }
    if (errno != EADDRINUSE) {
      SetLastError(PipeErrorFromErrno(errno, PathLookup::kFolder));
      return ScopedFd();
    }
    // A socket file nobody answers on is left from a process that ended.
    if (ConnectSocket(path) || errno == EAGAIN) {
      SetLastError(ERROR_ACCESS_DENIED);
      return ScopedFd();
    }
    ::unlink(path.full().c_str());
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return ScopedFd();
}

bool NullDacl(LPSECURITY_ATTRIBUTES attributes) {
  if (!attributes || !attributes->lpSecurityDescriptor) return false;
  BOOL present = FALSE, defaulted = FALSE;
  ACL* dacl = nullptr;
  if (!GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted))
    return false;
  return present && !dacl;
}

std::shared_ptr<PipeEnd> LookupEnd(HANDLE handle) {
  std::shared_ptr<PipeEnd> end = LookupHandleAs<PipeEnd>(handle);
  if (!end) SetLastError(ERROR_INVALID_HANDLE);
  return end;
}

}  // namespace

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD,
                        DWORD, DWORD default_timeout, LPSECURITY_ATTRIBUTES attributes) {
  std::u16string_view suffix;
  if (!PipeSuffix(name, &suffix) || suffix.size() > 256)
    return FailHandle(OnMissingDevice(name) ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
  const DWORD access = open_mode & PIPE_ACCESS_DUPLEX;
  const bool message_type = (pipe_mode & PIPE_TYPE_MESSAGE) != 0;
  const bool message_read = (pipe_mode & PIPE_READMODE_MESSAGE) != 0;
  if (access == 0 || max_instances == 0 || max_instances > PIPE_UNLIMITED_INSTANCES ||
      (message_read && !message_type) ||
      (pipe_mode & ~(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT)))
    return FailHandle(ERROR_INVALID_PARAMETER);
  SocketPath path;
  if (!PipeSocketPath(suffix, true, &path)) return INVALID_HANDLE_VALUE;

  DWORD end_access = 0;
  if (access & PIPE_ACCESS_INBOUND) end_access |= PipeEnd::kRead;
  if (access & PIPE_ACCESS_OUTBOUND) end_access |= PipeEnd::kWrite;
  auto end = std::make_shared<PipeEnd>(true, message_type, message_read,
                                       (open_mode & FILE_FLAG_OVERLAPPED) != 0, end_access);
  Registry& registry = Served();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const std::string key = path.full();
  auto it = registry.listeners.find(key);
  std::shared_ptr<Listener> listener;
  if (it != registry.listeners.end()) {
    listener = it->second;
    if (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) return FailHandle(ERROR_ACCESS_DENIED);
    if (listener->message_type() != message_type) return FailHandle(ERROR_ACCESS_DENIED);
    if (listener->count() >= listener->max_instances()) return FailHandle(ERROR_PIPE_BUSY);
  } else {
    ScopedFd fd = BindName(path, NullDacl(attributes));
    if (!fd) return INVALID_HANDLE_VALUE;
    listener = std::make_shared<Listener>(std::move(fd), key, message_type, max_instances,
                                          default_timeout);
    listener->Register();
    registry.listeners.emplace(key, listener);
  }
  end->set_listener(listener);
  listener->AddInstance(end);
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(end);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  std::shared_ptr<PipeEnd> end = LookupEnd(pipe);
  if (!end) return FALSE;
  if (!end->server()) return Fail(ERROR_INVALID_FUNCTION);
  return end->Connect(overlapped);
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  std::shared_ptr<PipeEnd> end = LookupEnd(pipe);
  if (!end) return FALSE;
  return end->Disconnect();
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout) {
  std::u16string_view suffix;
  if (!PipeSuffix(name, &suffix)) return Fail(ERROR_INVALID_NAME);
  SocketPath path;
  if (!PipeSocketPath(suffix, false, &path)) return FALSE;
  auto start = std::chrono::steady_clock::now();
  bool timeout_known = timeout != NMPWAIT_USE_DEFAULT_WAIT;
  for (;;) {
    std::string answer;
    if (const ScopedFd fd = ConnectSocket(path)) {
      if (SendSmall(fd.get(), std::string(1, kWantProbe)))
        answer = ReceiveAnswer(fd.get(), kOpenAnswerMs);
      // A server that took the connection and said nothing is gone.
      if (answer.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    } else if (errno != EAGAIN) {  // EAGAIN: every instance busy, wait on
      return Fail(PipeErrorFromErrno(errno, PathLookup::kLastComponent));
    }
    if (!answer.empty() && answer[0] == kAnswerAvailable) return TRUE;
    if (!timeout_known) {
      timeout = kDefaultWaitMs;
      if (answer.size() >= 5) {
        timeout = ReadLe32(answer.data() + 1);
      }
      timeout_known = true;
    }
    auto waited = std::chrono::steady_clock::now() - start;
    if (timeout != NMPWAIT_WAIT_FOREVER && waited >= std::chrono::milliseconds(timeout))
      return Fail(ERROR_SEM_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collection_count,
                             LPDWORD collect_data_timeout) {
  std::shared_ptr<PipeEnd> end = LookupEnd(pipe);
  if (!end) return FALSE;
  if (max_collection_count || collect_data_timeout) return Fail(ERROR_INVALID_PARAMETER);
  if (!mode) return TRUE;
  return end->SetReadMode(*mode);
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read,
                   LPDWORD total_bytes_avail, LPDWORD bytes_left_this_message) {
  std::shared_ptr<PipeEnd> end = LookupEnd(pipe);
  if (!end) return FALSE;
  return end->Peek(buffer, buffer_size, bytes_read, total_bytes_avail, bytes_left_this_message);
}

bool IsPipeName(LPCWSTR path) {
  std::u16string_view suffix;
  return PipeSuffix(path, &suffix);
}

HANDLE OpenNamedPipeClient(LPCWSTR name, DWORD desired_access, DWORD flags_and_attributes) {
  constexpr DWORD kGenericRead = 0x80000000;
  constexpr DWORD kGenericWrite = 0x40000000;
  std::u16string_view suffix;
  if (!PipeSuffix(name, &suffix)) return FailHandle(ERROR_INVALID_NAME);
  SocketPath path;
  if (!PipeSocketPath(suffix, false, &path)) return INVALID_HANDLE_VALUE;
  ScopedFd fd = ConnectSocket(path);
  if (!fd) return FailHandle(PipeErrorFromErrno(errno, PathLookup::kLastComponent));
  std::string answer;
  if (SendSmall(fd.get(), std::string(1, kWantOpen)))
    answer = ReceiveAnswer(fd.get(), kOpenAnswerMs);
  if (answer.size() < 2 || answer[0] != kAnswerConnected) {
    return FailHandle(!answer.empty() && answer[0] == kAnswerBusy ? ERROR_PIPE_BUSY
                                                                  : ERROR_FILE_NOT_FOUND);
  }
  DWORD access = 0;
  if (desired_access & kGenericRead) access |= PipeEnd::kRead;
  if (desired_access & kGenericWrite) access |= PipeEnd::kWrite;
  auto end = std::make_shared<PipeEnd>(false, answer[1] != 0, false,
                                       (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0, access);
  end->Attach(std::move(fd));
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(end);
}

}  // namespace win32
