#include "web/name_pipe_client.h"

#include <cstdio>

#include "base/process.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/pipes.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"

namespace Kx {
namespace {

constexpr int kConnectAttempts = 10;
constexpr win32::DWORD kAttemptWaitMs = 500;
constexpr win32::DWORD kStartWaitMs = 5000;
constexpr int kReplyPeeks = 2;
constexpr win32::DWORD kPeekPauseMs = 100;
// The reader looks at least this often whether the server still takes what is sent.
constexpr win32::DWORD kWatchWritesMs = 1000;

std::atomic<uint64_t> g_client_counter{0};

std::u16string MakeClientTag() {
  std::u16string name = GetCurrentProcessName();
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  const uint32_t counter = static_cast<uint32_t>(g_client_counter.fetch_add(1));
  char numbers[48];
  std::snprintf(numbers, sizeof(numbers), "-%d-%d", static_cast<int>(win32::GetCurrentProcessId()),
                static_cast<int>(counter));
  return name + std::u16string(numbers, numbers + std::char_traits<char>::length(numbers));
}

void CloseIf(win32::HANDLE* handle) {
  if (*handle) win32::CloseHandle(*handle);
  *handle = nullptr;
}

}  // namespace

KxNamePipeClient::KxNamePipeClient(const std::u16string& name, KxNamePipeClientDelegate* delegate)
    : pipe_name_(PipeFullName(name)), delegate_(delegate), tag_(MakeClientTag()) {
  connect_done_event_ = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr);
  abort_event_ = win32::CreateEventW(nullptr, win32::FALSE, win32::FALSE, nullptr);
}

KxNamePipeClient::~KxNamePipeClient() {
  std::shared_ptr<void> thread;
  {
    KxAutoLock lock(id_lock_);
    thread = reader_thread_;
  }
  if (thread) {
    if (win32::GetCurrentThreadId() == reader_id_) {
      // The reader let go of the last reference as it ends: nothing is left to join.
      KxAutoLock lock(id_lock_);
      reader_thread_.reset();
    } else {
      Stop();
    }
  }
  CloseIf(&connect_done_event_);
  CloseIf(&abort_event_);
}

std::u16string KxNamePipeClient::connection_id() const {
  KxAutoLock lock(id_lock_);
  return connection_id_;
}

bool KxNamePipeClient::IsRunning() const {
  std::shared_ptr<void> thread;
  {
    KxAutoLock lock(id_lock_);
    thread = reader_thread_;
  }
  win32::DWORD code = 0;
  return thread && win32::GetExitCodeThread(thread.get(), &code) && code == win32::STILL_ACTIVE;
}

bool KxNamePipeClient::IsConnected() const { return connected_ && IsRunning(); }

void KxNamePipeClient::AbortConnect() { win32::SetEvent(abort_event_); }

bool KxNamePipeClient::Start() {
  if (!delegate_) return false;
  std::shared_ptr<KxNamePipeClient> self = weak_from_this().lock();
  if (!self) return false;  // not owned by a shared_ptr
  if (IsRunning()) return false;
  JoinReader();
  stop_ = false;
  auto* holder = new std::shared_ptr<KxNamePipeClient>(std::move(self));
  win32::DWORD id = 0;
  win32::HANDLE thread =
      win32::CreateThread(nullptr, 0, &ReaderMain, holder, win32::CREATE_SUSPENDED, &id);
  if (!thread) {
    delete holder;
    return false;
  }
  {
    KxAutoLock lock(id_lock_);
    reader_thread_ = std::shared_ptr<void>(thread, [](void* h) { win32::CloseHandle(h); });
    reader_id_ = id;
  }
  win32::ResumeThread(thread);
  if (win32::WaitForSingleObject(connect_done_event_, kStartWaitMs) == win32::WAIT_TIMEOUT) {
    stop_ = true;
    if (win32::HANDLE stop = stop_event_.load()) win32::SetEvent(stop);
    JoinReader();
  }
  win32::ResetEvent(connect_done_event_);
  return connected_ && IsRunning();
}

bool KxNamePipeClient::Stop() {
  std::shared_ptr<void> thread;
  {
    KxAutoLock lock(id_lock_);
    thread = reader_thread_;
  }
  if (!thread || win32::GetCurrentThreadId() == reader_id_) return false;
  stop_ = true;
  if (win32::HANDLE stop = stop_event_.load()) win32::SetEvent(stop);
  JoinReader();
  return true;
}

void KxNamePipeClient::JoinReader() {
  std::shared_ptr<void> thread;
  {
    KxAutoLock lock(id_lock_);
    thread.swap(reader_thread_);
  }
  if (thread) win32::WaitForSingleObject(thread.get(), win32::INFINITE);
}

bool KxNamePipeClient::Send(const void* data, uint32_t length) {
  if (!connected_ || length == 0 || !data) return false;
  // The frames sent before go first (their writes complete as the server takes them); a
  // server that stalls is given up here, and the reader sees it at its next look.
  if (!writer_.WaitForRoom(0)) return false;
  return writer_.Write(data, length) == PipeFrameWriter::Result::kIssued;
}

win32::DWORD WINAPI KxNamePipeClient::ReaderMain(void* parameter) {
  std::unique_ptr<std::shared_ptr<KxNamePipeClient>> holder(
      static_cast<std::shared_ptr<KxNamePipeClient>*>(parameter));
  (*holder)->Reader();
  return 0;  // the holder goes now, and with it maybe the client
}

void KxNamePipeClient::CloseEvents() {
  win32::HANDLE pipe = pipe_.exchange(nullptr);
  if (pipe) {
    win32::CloseHandle(pipe);  // pending operations end here
    WaitUntilCompleted(&read_overlapped_);
  }
  writer_.Detach();  // a Send in progress finishes first
  win32::HANDLE stop = stop_event_.exchange(nullptr);
  if (stop) win32::CloseHandle(stop);
  CloseIf(&read_event_);
  CloseIf(&write_event_);
  read_overlapped_ = {};
}

void KxNamePipeClient::Reader() {
  CloseEvents();
  stop_event_ = win32::CreateEventW(nullptr, win32::FALSE, win32::FALSE, nullptr);
  read_event_ = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr);
  write_event_ = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr);
  read_overlapped_.hEvent = read_event_;
  bool ok = stop_event_.load() && read_event_ && write_event_ && Connect();
  if (!ok) {
    connected_ = false;
    CloseEvents();
    win32::SetEvent(connect_done_event_);
    return;
  }
  writer_.Attach(pipe_.load(), write_event_);
  connected_ = true;
  win32::SetEvent(connect_done_event_);
  delegate_->OnConnected(this);
  ReadLoop();
  connected_ = false;
  CloseEvents();
  delegate_->OnDisconnected(this);
}

bool KxNamePipeClient::Connect() {
  for (int attempt = 0; attempt < kConnectAttempts;) {
    if (stop_) return false;
    win32::HANDLE pipe =
        win32::CreateFileW(pipe_name_.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0,
                           nullptr, win32::OPEN_EXISTING, win32::FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != win32::INVALID_HANDLE_VALUE) {
      pipe_ = pipe;
      return Handshake();
    }
    const win32::DWORD error = win32::GetLastError();
    if (error == win32::ERROR_FILE_NOT_FOUND) return false;
    if (error == win32::ERROR_PIPE_BUSY) {
      win32::WaitNamedPipeW(pipe_name_.c_str(), kAttemptWaitMs);
    } else if (win32::WaitForSingleObject(abort_event_, kAttemptWaitMs) == win32::WAIT_OBJECT_0) {
      return false;
    }
    ++attempt;
  }
  return false;
}

bool KxNamePipeClient::Handshake() {
  win32::HANDLE pipe = pipe_.load();
  const std::string block = MakeHandshakeBlock(tag_);
  win32::DWORD done = 0;
  if (!win32::WriteFile(pipe, block.data(), kPipeHandshakeSize, &done, nullptr) ||
      done != kPipeHandshakeSize)
    return false;  // the caller closes the pipe
  for (int peek = 0; peek < kReplyPeeks; ++peek) {
    win32::DWORD available = 0;
    if (win32::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) &&
        available >= kPipeHandshakeSize) {
      unsigned char reply[kPipeHandshakeSize];
      if (!win32::ReadFile(pipe, reply, kPipeHandshakeSize, &done, nullptr) ||
          done != kPipeHandshakeSize)
        return false;
      KxAutoLock lock(id_lock_);
      connection_id_ = HandshakeText(reply, sizeof(reply));
      return true;
    }
    win32::Sleep(kPeekPauseMs);
  }
  return false;
}

bool KxNamePipeClient::StartRead() {
  if (win32::ReadFile(pipe_.load(), reader_.buffer(), reader_.size(), nullptr, &read_overlapped_))
    return true;
  const win32::DWORD error = win32::GetLastError();
  return error == win32::ERROR_IO_PENDING || error == win32::ERROR_MORE_DATA;
}

void KxNamePipeClient::ReadLoop() {
  reader_.set_max_length(max_frame_length_);
  reader_.Reset();
  uint64_t next_watch = win32::GetTickCount64() + kWatchWritesMs;
  bool reading = StartRead();
  while (reading) {
    // A read that completed at once needs no wait.
    win32::DWORD which = win32::WAIT_OBJECT_0;
    if (!win32::HasOverlappedIoCompleted(&read_overlapped_)) {
      win32::HANDLE events[2] = {read_overlapped_.hEvent, stop_event_.load()};
      which = win32::WaitForMultipleObjects(2, events, win32::FALSE, kWatchWritesMs);
    }
    if (stop_) break;
    if (which == win32::WAIT_TIMEOUT) {
      if (writer_.Stalled()) break;
      continue;
    }
    if (which != win32::WAIT_OBJECT_0) break;  // the stop event, or a failed wait
    win32::DWORD got = 0;
    const bool ok =
        win32::GetOverlappedResult(pipe_.load(), &read_overlapped_, &got, win32::FALSE) != 0;
    const bool more_data = !ok && win32::GetLastError() == win32::ERROR_MORE_DATA;
    if ((!ok && !more_data) || got == 0) break;
    const PipeFrameReader::Step step = reader_.Finished(got, more_data);
    if (step == PipeFrameReader::Step::kBroken) break;
    if (step == PipeFrameReader::Step::kFrame)
      delegate_->OnMessage(this, reader_.frame(), reader_.frame_length());
    // Reads that keep coming never let the wait time out: the writes are looked at here too.
    const uint64_t now = win32::GetTickCount64();
    if (now >= next_watch) {
      if (writer_.Stalled()) break;
      next_watch = now + kWatchWritesMs;
    }
    reading = StartRead();
  }
}

}  // namespace Kx
