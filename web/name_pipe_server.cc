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

constexpr win32::DWORD kIdleWaitMs = 5000;
constexpr win32::DWORD kPipeBufferSize = 4096;
constexpr win32::DWORD kRetryPauseMs = 100;
// A client that connects and then sends no handshake gives its worker back after this long.
constexpr win32::DWORD kHandshakeWaitMs = 5000;

// "%d-%p-%p" as the system's wide formatter writes it: pointers as 16 upper-case hex digits.
std::u16string FormatConnectionId(win32::DWORD process_id, const void* record, win32::HANDLE pipe) {
  char text[64];
  std::snprintf(text, sizeof(text), "%d-%016llX-%016llX", static_cast<int>(process_id),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pipe)));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Reads the client's block, giving up after kHandshakeWaitMs. The read asks for no port
// packet (low bit of the event), so the workers never see it.
bool ReadClientBlock(win32::HANDLE pipe, unsigned char* block) {
  win32::HANDLE event = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr);
  if (!event) return false;
  win32::OVERLAPPED overlapped = {};
  overlapped.hEvent = reinterpret_cast<win32::HANDLE>(reinterpret_cast<uintptr_t>(event) | 1);
  win32::DWORD read = 0;
  bool ok = win32::ReadFile(pipe, block, kPipeHandshakeSize, &read, &overlapped);
  if (!ok && win32::GetLastError() == win32::ERROR_IO_PENDING) {
    if (win32::WaitForSingleObject(event, kHandshakeWaitMs) != win32::WAIT_OBJECT_0)
      win32::CancelIoEx(pipe, &overlapped);
    ok = win32::GetOverlappedResult(pipe, &overlapped, &read, win32::TRUE);
  }
  win32::CloseHandle(event);
  return ok && read == kPipeHandshakeSize;
}

}  // namespace

KxPipeClientNode::KxPipeClientNode() = default;

KxPipeClientNode::~KxPipeClientNode() { ClosePipe(); }

void KxPipeClientNode::ClosePipe() {
  win32::HANDLE handle = pipe.exchange(nullptr);
  if (!handle) return;
  win32::DisconnectNamedPipe(handle);
  win32::CloseHandle(handle);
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
  win32::HANDLE pipe = node->pipe.load();
  if (!pipe) return false;
  return WritePipeFrame(pipe, &node->write_overlapped, &node->write_lock, data, length);
}

void KxNamePipeServer::Broadcast(const void* data, uint32_t length) {
  if (length == 0 || !data) return;
  // The table is copied under its lock and written outside it, so that a client that does
  // not read cannot hold up the workers.
  std::vector<std::shared_ptr<KxPipeClientNode>> nodes;
  {
    KxAutoLock lock(table_lock_);
    for (const auto& entry : connections_)
      if (entry.second->ready) nodes.push_back(entry.second);
  }
  for (const auto& node : nodes) {
    win32::HANDLE pipe = node->pipe.load();
    if (pipe) WritePipeFrame(pipe, &node->write_overlapped, &node->write_lock, data, length);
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
    node->read_state = 0;
    // The record is the listening one before the connection can complete: a worker that
    // takes the packet at once must find it (it ignores a key it cannot find, which would
    // leave the name busy for good).
    {
      KxAutoLock lock(table_lock_);
      listening_ = node;
    }
    bool connected = win32::ConnectNamedPipe(node->pipe.load(), &node->read_overlapped) != 0;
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

win32::DWORD KxNamePipeServer::WorkerMain(void* server) {
  static_cast<KxNamePipeServer*>(server)->WorkerLoop();
  return 0;
}

void KxNamePipeServer::WorkerLoop() {
  const win32::HANDLE port = port_.load();
  for (;;) {
    win32::DWORD bytes = 0;
    win32::ULONG_PTR key = 0;
    win32::OVERLAPPED* overlapped = nullptr;
    bool ok = win32::GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, kIdleWaitMs);
    win32::DWORD error = ok ? win32::ERROR_SUCCESS : win32::GetLastError();
    if (stopping_ || error == win32::ERROR_INVALID_HANDLE || error == win32::ERROR_ABANDONED_WAIT_0)
      break;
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
    if (!node || overlapped != &node->read_overlapped) continue;  // writes are not awaited
    if (!ok) {
      Drop(node);
      continue;
    }
    HandleCompletion(node, bytes);
  }
}

void KxNamePipeServer::HandleCompletion(const std::shared_ptr<KxPipeClientNode>& node,
                                        win32::DWORD bytes) {
  switch (node->read_state) {
    case 0:
      Handshake(node);
      Listen(false, true, 10);
      return;
    case 1: {
      if (bytes != 4) return Drop(node);
      uint32_t length = FrameLength(node->receive_buffer.data());
      if (length == 0 || length > max_frame_length_) return Drop(node);
      node->expected_length = length;
      if (node->receive_buffer.size() < length) node->receive_buffer.resize(length);
      node->read_state = 2;
      if (!StartRead(node.get(), node->receive_buffer.data(), length)) Drop(node);
      return;
    }
    case 2: {
      if (bytes != node->expected_length) return Drop(node);
      std::u16string id;
      {
        KxAutoLock lock(table_lock_);
        id = node->id;
      }
      delegate_->OnMessage(this, id, node->receive_buffer.data(), node->expected_length);
      node->read_state = 1;
      if (!StartRead(node.get(), node->receive_buffer.data(), 4)) Drop(node);
      return;
    }
    default:
      Drop(node);
  }
}

void KxNamePipeServer::Handshake(const std::shared_ptr<KxPipeClientNode>& node) {
  win32::HANDLE pipe = node->pipe.load();
  unsigned char block[kPipeHandshakeSize];
  if (!pipe || !ReadClientBlock(pipe, block)) return Drop(node);
  {
    KxAutoLock lock(table_lock_);
    node->id = HandshakeText(block, sizeof(block));
  }
  const std::u16string id = FormatConnectionId(win32::GetCurrentProcessId(), node.get(), pipe);
  const std::string answer = MakeHandshakeBlock(id);
  win32::DWORD written = 0;
  if (!win32::WriteFile(pipe, answer.data(), kPipeHandshakeSize, &written, nullptr) ||
      written != kPipeHandshakeSize)
    return Drop(node);
  {
    KxAutoLock lock(table_lock_);
    node->id = id;
  }
  node->ready = true;
  delegate_->OnConnected(this, id);
  if (node->receive_buffer.size() < 4) node->receive_buffer.resize(4);
  node->read_state = 1;
  if (!StartRead(node.get(), node->receive_buffer.data(), 4)) Drop(node);
}

bool KxNamePipeServer::StartRead(KxPipeClientNode* node, void* buffer, uint32_t size) {
  win32::HANDLE pipe = node->pipe.load();
  if (!pipe) return false;
  if (win32::ReadFile(pipe, buffer, size, nullptr, &node->read_overlapped)) return true;
  return win32::GetLastError() == win32::ERROR_IO_PENDING;
}

void KxNamePipeServer::Drop(const std::shared_ptr<KxPipeClientNode>& node) {
  node->ClosePipe();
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
  if (was_in_table) delegate_->OnDisconnected(this, id);
}

}  // namespace Kx
