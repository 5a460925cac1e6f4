#include "web/name_pipe_server.h"

#include <cstdio>
#include <cstdlib>

#include "win32/advapi32/security.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/pipes.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"

namespace Kx {
namespace {

// Workers wake at least this often: to look for stalled peers and lapsed handshakes, and
// to make sure an instance listens.
constexpr win32::DWORD kWakeUpMs = 1000;
constexpr win32::DWORD kPipeBufferSize = 4096;
constexpr win32::DWORD kRetryPauseMs = 100;
// A client that connects and sends no handshake block within this long is disconnected.
constexpr uint64_t kHandshakeWaitMs = 5000;

// "%d-%p-%p" as the system's wide formatter writes it: pointers as 16 upper-case hex digits.
std::u16string FormatConnectionId(win32::DWORD process_id, const void* record, win32::HANDLE pipe) {
  char text[64];
  std::snprintf(text, sizeof(text), "%d-%016llX-%016llX", static_cast<int>(process_id),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pipe)));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace

KxPipeClientNode::KxPipeClientNode() = default;

KxPipeClientNode::~KxPipeClientNode() {
  if (!pipe) return;
  Abandon();                         // a connection's reads and writes fail
  win32::CancelIoEx(pipe, nullptr);  // as does a connect still waiting
  WaitUntilCompleted(&read_overlapped);
  writer.Detach();
  win32::CloseHandle(pipe);
}

void KxPipeClientNode::Abandon() {
  if (pipe && !abandoned.exchange(true)) win32::DisconnectNamedPipe(pipe);
}

KxNamePipeServer::KxNamePipeServer(const std::u16string& name, unsigned worker_count,
                                   KxNamePipeServerDelegate* delegate)
    : pipe_name_(PipeFullName(name)), worker_count_(worker_count), delegate_(delegate) {}

KxNamePipeServer::~KxNamePipeServer() {
  if (!IsStarted()) return;
  if (OnWorkerThread()) {
    // The worker would have to join itself and then run on in freed memory.
    std::fprintf(stderr, "KxNamePipeServer destroyed by one of its own workers\n");
    std::abort();
  }
  Stop();
}

bool KxNamePipeServer::IsStarted() const { return port_.load() != nullptr; }

bool KxNamePipeServer::OnWorkerThread() const {
  const win32::DWORD self = win32::GetCurrentThreadId();
  for (win32::DWORD id : worker_ids_)
    if (id == self) return true;
  return false;
}

bool KxNamePipeServer::Start() {
  if (IsStarted() || !delegate_) return false;
  win32::HANDLE port =
      win32::CreateIoCompletionPort(win32::INVALID_HANDLE_VALUE, nullptr, 0, worker_count_);
  if (!port) return false;
  port_ = port;
  stopping_ = false;
  for (unsigned i = 0; i < worker_count_; ++i) {
    win32::DWORD id = 0;
    win32::HANDLE thread = win32::CreateThread(nullptr, 0, &WorkerMain, this, 0, &id);
    if (!thread) continue;
    workers_.emplace_back(thread, [](void* handle) { win32::CloseHandle(handle); });
    worker_ids_.push_back(id);
  }
  Listen(true, false, 5);
  return true;
}

bool KxNamePipeServer::Stop() {
  if (!IsStarted() || OnWorkerThread()) return false;
  stopping_ = true;
  win32::HANDLE port = port_.load();
  for (size_t i = 0; i < workers_.size(); ++i)
    win32::PostQueuedCompletionStatus(port, 0, 0, nullptr);
  for (const std::shared_ptr<void>& worker : workers_)
    win32::WaitForSingleObject(worker.get(), win32::INFINITE);
  workers_.clear();
  worker_ids_.clear();
  std::map<uint64_t, std::shared_ptr<KxPipeClientNode>> connections;
  std::shared_ptr<KxPipeClientNode> listening;
  {
    KxAutoLock lock(table_lock_);
    connections.swap(connections_);
    listening.swap(listening_);
  }
  connections.clear();  // each node disconnects and closes its pipe
  listening.reset();
  port_ = nullptr;
  win32::CloseHandle(port);
  return true;
}

size_t KxNamePipeServer::ConnectionCount() {
  KxAutoLock lock(table_lock_);
  return connections_.size();
}

bool KxNamePipeServer::SendTo(const std::u16string& id, const void* data, uint32_t length) {
  if (length == 0 || !data) return false;
  std::shared_ptr<KxPipeClientNode> node;
  {
    KxAutoLock lock(table_lock_);
    for (const auto& entry : connections_) {
      if (entry.second->ready && entry.second->id == id) {
        node = entry.second;
        break;
      }
    }
  }
  if (!node) return false;
  PipeFrameWriter::Result result = node->writer.Write(data, length);
  if (result == PipeFrameWriter::Result::kOverflow) node->Abandon();
  return result == PipeFrameWriter::Result::kIssued;
}

void KxNamePipeServer::Broadcast(const void* data, uint32_t length) {
  if (length == 0 || !data) return;
  // Writes never wait for a peer, so the table stays locked only as long as the copying.
  KxAutoLock lock(table_lock_);
  for (const auto& entry : connections_) {
    KxPipeClientNode* node = entry.second.get();
    if (node->ready && node->writer.Write(data, length) == PipeFrameWriter::Result::kOverflow)
      node->Abandon();
  }
}

std::shared_ptr<KxPipeClientNode> KxNamePipeServer::CreateInstance() {
  auto node = std::make_shared<KxPipeClientNode>();
  node->key = next_key_++;
  unsigned char descriptor[win32::SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
  win32::InitializeSecurityDescriptor(descriptor, win32::SECURITY_DESCRIPTOR_REVISION);
  win32::SetSecurityDescriptorDacl(descriptor, win32::TRUE, nullptr, win32::FALSE);
  win32::SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, win32::FALSE};
  win32::HANDLE pipe = win32::CreateNamedPipeW(
      pipe_name_.c_str(), win32::PIPE_ACCESS_DUPLEX | win32::FILE_FLAG_OVERLAPPED,
      win32::PIPE_TYPE_MESSAGE | win32::PIPE_READMODE_MESSAGE | win32::PIPE_WAIT,
      win32::PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, &attributes);
  if (pipe == win32::INVALID_HANDLE_VALUE) return nullptr;
  node->pipe = pipe;
  if (!win32::CreateIoCompletionPort(pipe, port_.load(), node->key, 0)) return nullptr;
  node->reader.set_max_length(max_frame_length_);
  node->writer.set_time_limit(write_time_limit_ms_);
  // Write completions come to the port too.
  node->writer.Attach(pipe, nullptr);
  return node;
}

bool KxNamePipeServer::Listen(bool wait, bool replace, int tries) {
  if (!wait && !replace) {
    if (!listen_lock_.TryLock()) return false;
  } else {
    listen_lock_.Lock();
  }
  // A waiting instance is kept even when asked to replace it: a client may have connected
  // to it a moment ago, and its packet is on the way to a worker.
  {
    KxAutoLock lock(table_lock_);
    if (listening_) {
      listen_lock_.Unlock();
      return true;
    }
  }
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) win32::Sleep(kRetryPauseMs);
    std::shared_ptr<KxPipeClientNode> node = CreateInstance();
    if (!node) continue;
    node->read_state = KxPipeClientNode::kConnecting;
    // The record is the listening one before the connection can complete: a worker that
    // takes the packet at once must find it (it ignores a key it cannot find, which would
    // leave the name busy for good).
    {
      KxAutoLock lock(table_lock_);
      listening_ = node;
    }
    bool connected = win32::ConnectNamedPipe(node->pipe, &node->read_overlapped) != 0;
    win32::DWORD error = connected ? win32::ERROR_SUCCESS : win32::GetLastError();
    if (connected || error == win32::ERROR_IO_PENDING || error == win32::ERROR_PIPE_CONNECTED) {
      // A client that came between creation and ConnectNamedPipe gets no packet of its own:
      // its connection is announced to a worker by hand.
      if (error == win32::ERROR_PIPE_CONNECTED)
        win32::PostQueuedCompletionStatus(port_.load(), 0, node->key, &node->read_overlapped);
      listen_lock_.Unlock();
      return true;
    }
    KxAutoLock lock(table_lock_);
    if (listening_ == node) listening_.reset();
  }
  listen_lock_.Unlock();
  return false;
}

win32::DWORD WINAPI KxNamePipeServer::WorkerMain(void* server) {
  static_cast<KxNamePipeServer*>(server)->WorkerLoop();
  return 0;
}

void KxNamePipeServer::WorkerLoop() {
  const win32::HANDLE port = port_.load();
  for (;;) {
    win32::DWORD bytes = 0;
    win32::ULONG_PTR key = 0;
    win32::OVERLAPPED* overlapped = nullptr;
    bool ok = win32::GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, kWakeUpMs);
    win32::DWORD error = ok ? win32::ERROR_SUCCESS : win32::GetLastError();
    if (stopping_ || error == win32::ERROR_INVALID_HANDLE || error == win32::ERROR_ABANDONED_WAIT_0)
      break;
    SweepIfDue();
    if (!key || !overlapped) {
      Listen(false, false, 5);
      continue;
    }
    std::shared_ptr<KxPipeClientNode> node;
    {
      KxAutoLock lock(table_lock_);
      auto it = connections_.find(key);
      if (it != connections_.end()) {
        node = it->second;
      } else if (listening_ && listening_->key == key) {
        node = std::move(listening_);
        connections_.emplace(key, node);
      }
    }
    if (!node) continue;
    // Any other OVERLAPPED of the node is one of its writes (maybe freed already: it is
    // only compared).
    if (overlapped != &node->read_overlapped) {
      HandleWrite(node);
      continue;
    }
    // A piece of a longer message reports ERROR_MORE_DATA; any other failure ends it.
    const bool more_data = !ok && error == win32::ERROR_MORE_DATA;
    if (!ok && !more_data) {
      Drop(node);
      continue;
    }
    HandleRead(node, bytes, more_data);
  }
}

void KxNamePipeServer::HandleRead(const std::shared_ptr<KxPipeClientNode>& node, win32::DWORD bytes,
                                  bool more_data) {
  switch (node->read_state) {
    case KxPipeClientNode::kConnecting:
      // A client connected. The next one finds an instance at once, whatever this one does
      // with its handshake; the handshake block is read like any other bytes.
      Listen(false, true, 10);
      node->handshake_deadline = win32::GetTickCount64() + kHandshakeWaitMs;
      node->read_state = KxPipeClientNode::kClientBlock;
      if (!StartRead(node.get(), node->client_block, kPipeHandshakeSize)) Drop(node);
      return;
    case KxPipeClientNode::kClientBlock:
      if (more_data || bytes != kPipeHandshakeSize) return Drop(node);
      return Handshake(node);
    case KxPipeClientNode::kFrames:
      switch (node->reader.Finished(bytes, more_data)) {
        case PipeFrameReader::Step::kBroken:
          return Drop(node);
        case PipeFrameReader::Step::kReadMore:
          return ReadFramePiece(node);
        case PipeFrameReader::Step::kFrame: {
          std::u16string id;
          {
            KxAutoLock lock(table_lock_);
            id = node->id;
          }
          delegate_->OnMessage(this, id, node->reader.frame(), node->reader.frame_length());
          return ReadNext(node);
        }
      }
      return;
    default:
      Drop(node);
  }
}

void KxNamePipeServer::Handshake(const std::shared_ptr<KxPipeClientNode>& node) {
  {
    KxAutoLock lock(table_lock_);
    node->id = HandshakeText(node->client_block, kPipeHandshakeSize);
  }
  node->handshake_deadline = 0;
  const std::u16string id =
      FormatConnectionId(win32::GetCurrentProcessId(), node.get(), node->pipe);
  // Issued, not awaited: a client that does not read its answer stalls like any peer that
  // does not read.
  if (node->writer.WriteBlock(MakeHandshakeBlock(id)) != PipeFrameWriter::Result::kIssued)
    return Drop(node);
  {
    KxAutoLock lock(table_lock_);
    node->id = id;
  }
  node->ready = true;
  delegate_->OnConnected(this, id);
  node->read_state = KxPipeClientNode::kFrames;
  node->reader.Reset();
  ReadNext(node);
}

// Starts reading the next frame, unless too much waits on the peer: the read then starts
// when its writes drain (HandleWrite).
void KxNamePipeServer::ReadNext(const std::shared_ptr<KxPipeClientNode>& node) {
  if (!node->writer.HoldReader(kPipeWriteWindow)) ReadFramePiece(node);
}

void KxNamePipeServer::HandleWrite(const std::shared_ptr<KxPipeClientNode>& node) {
  if (node->writer.ReleaseReader(kPipeWriteWindow / 2)) ReadFramePiece(node);
}

void KxNamePipeServer::ReadFramePiece(const std::shared_ptr<KxPipeClientNode>& node) {
  if (!StartRead(node.get(), node->reader.buffer(), node->reader.size())) Drop(node);
}

bool KxNamePipeServer::StartRead(KxPipeClientNode* node, void* buffer, uint32_t size) {
  // A read that fills its buffer from a longer message at once reports ERROR_MORE_DATA and
  // queues its packet like any other.
  if (win32::ReadFile(node->pipe, buffer, size, nullptr, &node->read_overlapped)) return true;
  const win32::DWORD error = win32::GetLastError();
  return error == win32::ERROR_IO_PENDING || error == win32::ERROR_MORE_DATA;
}

// Disconnects peers that let their handshake lapse or take nothing of what waits for them.
// The worker that then sees their read (or last write) fail drops them.
void KxNamePipeServer::SweepIfDue() {
  const uint64_t now = win32::GetTickCount64();
  uint64_t due = next_sweep_.load();
  if (now < due || !next_sweep_.compare_exchange_strong(due, now + kWakeUpMs)) return;
  KxAutoLock lock(table_lock_);
  for (const auto& entry : connections_) {
    KxPipeClientNode* node = entry.second.get();
    const uint64_t deadline = node->handshake_deadline.load();
    if ((deadline != 0 && now > deadline) || node->writer.Stalled()) node->Abandon();
  }
}

void KxNamePipeServer::Drop(const std::shared_ptr<KxPipeClientNode>& node) {
  node->Abandon();
  bool was_in_table = false;
  std::u16string id;
  {
    KxAutoLock lock(table_lock_);
    auto it = connections_.find(node->key);
    if (it != connections_.end() && it->second == node) {
      connections_.erase(it);
      was_in_table = true;
      id = node->id;
    }
  }
  // Stop drops every connection without a word.
  if (was_in_table && !stopping_) delegate_->OnDisconnected(this, id);
}

}  // namespace Kx
