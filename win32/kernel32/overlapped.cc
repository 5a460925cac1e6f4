#include "win32/kernel32/overlapped.h"

#include <chrono>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/overlapped_objects.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"

namespace win32 {
namespace {

// Internal holds an NTSTATUS, as on Windows; these are the ones the families report.
constexpr ULONG_PTR STATUS_SUCCESS = 0;
constexpr ULONG_PTR STATUS_BUFFER_OVERFLOW = 0x80000005;
constexpr ULONG_PTR STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr ULONG_PTR STATUS_INVALID_HANDLE = 0xC0000008;
constexpr ULONG_PTR STATUS_NO_MEMORY = 0xC0000017;
constexpr ULONG_PTR STATUS_PIPE_DISCONNECTED = 0xC00000B0;
constexpr ULONG_PTR STATUS_PIPE_CLOSING = 0xC00000B1;
constexpr ULONG_PTR STATUS_PIPE_LISTENING = 0xC00000B2;
constexpr ULONG_PTR STATUS_CANCELLED = 0xC0000120;
constexpr ULONG_PTR STATUS_PIPE_BROKEN = 0xC000014B;

struct StatusPair {
  ULONG_PTR status;
  DWORD error;
};
constexpr StatusPair kStatuses[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    {STATUS_PIPE_BROKEN, ERROR_BROKEN_PIPE},
    {STATUS_PIPE_DISCONNECTED, ERROR_PIPE_NOT_CONNECTED},
    {STATUS_PIPE_CLOSING, ERROR_NO_DATA},
    {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {STATUS_PIPE_LISTENING, ERROR_PIPE_LISTENING},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
};

ULONG_PTR StatusFromError(DWORD error) {
  for (const StatusPair& pair : kStatuses)
    if (pair.error == error) return pair.status;
  return STATUS_UNSUCCESSFUL;
}

DWORD ErrorFromStatus(ULONG_PTR status) {
  for (const StatusPair& pair : kStatuses)
    if (pair.status == status) return pair.error;
  return ERROR_INVALID_FUNCTION;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

void CompletionPort::Post(const Packet& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  packets_.push_back(packet);
  ready_.notify_one();
}

DWORD CompletionPort::Get(DWORD milliseconds, Packet* packet) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] { return closed_ || !packets_.empty(); };
  if (!ready()) {
    if (milliseconds == 0) return WAIT_TIMEOUT;
    ++blocked_;
    blocked_changed_.notify_all();
    bool came = true;
    if (milliseconds == INFINITE) {
      ready_.wait(lock, ready);
    } else {
      came = ready_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }
    --blocked_;
    if (!came) return WAIT_TIMEOUT;
  }
  if (closed_) return WAIT_ABANDONED;
  *packet = packets_.front();
  packets_.pop_front();
  return WAIT_OBJECT_0;
}

void CompletionPort::OnHandleClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  packets_.clear();
  ready_.notify_all();
}

bool CompletionPort::AwaitBlockedWaiters(size_t count, DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return blocked_changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [&] { return blocked_ >= count; });
}

bool IoObject::Associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key) {
  std::lock_guard<std::mutex> lock(port_mutex_);
  if (port_) return false;
  port_ = std::move(port);
  key_ = key;
  return true;
}

void IoObject::BeginOverlapped(LPOVERLAPPED overlapped) {
  overlapped->InternalHigh = 0;
  __atomic_store_n(&overlapped->Internal, STATUS_PENDING, __ATOMIC_RELEASE);
  const uintptr_t event_bits = reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~uintptr_t{1};
  if (event_bits) ResetEvent(reinterpret_cast<HANDLE>(event_bits));
}

void IoObject::Complete(LPOVERLAPPED overlapped, DWORD error, DWORD bytes, bool notify) {
  // An event handle with its low bit set asks for no completion packet, as on Windows.
  const uintptr_t event_bits = reinterpret_cast<uintptr_t>(overlapped->hEvent);
  HANDLE event = reinterpret_cast<HANDLE>(event_bits & ~uintptr_t{1});
  const bool to_port = (event_bits & 1) == 0;
  overlapped->InternalHigh = bytes;
  __atomic_store_n(&overlapped->Internal, StatusFromError(error), __ATOMIC_RELEASE);
  if (!notify) return;
  // From here on the OVERLAPPED belongs to its owner again.
  if (event) SetEvent(event);
  std::shared_ptr<CompletionPort> port;
  ULONG_PTR key;
  {
    std::lock_guard<std::mutex> lock(port_mutex_);
    port = port_;
    key = key_;
  }
  if (port && to_port) port->Post({bytes, key, overlapped, error});
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes_transferred,
                         BOOL wait) {
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (!HasOverlappedIoCompleted(overlapped)) {
    if (!wait) return Fail(ERROR_IO_INCOMPLETE);
    std::shared_ptr<IoObject> object = LookupHandleAs<IoObject>(file);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    // The object tells when the operation ends; waiting there instead of on the event
    // cannot miss an event that someone else resets meanwhile.
    object->WaitFor(overlapped);
  }
  ULONG_PTR status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
  if (bytes_transferred) *bytes_transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (status != 0) return Fail(ErrorFromStatus(status));
  return TRUE;
}

BOOL CancelIo(HANDLE file) {
  std::shared_ptr<IoObject> object = LookupHandleAs<IoObject>(file);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (!object->Cancel(nullptr, GetCurrentThreadId())) return Fail(ERROR_NOT_FOUND);
  return TRUE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  std::shared_ptr<IoObject> object = LookupHandleAs<IoObject>(file);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (!object->Cancel(overlapped, 0)) return Fail(ERROR_NOT_FOUND);
  return TRUE;
}

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing_port, ULONG_PTR completion_key, DWORD) {
  std::shared_ptr<CompletionPort> port;
  if (existing_port) {
    port = LookupHandleAs<CompletionPort>(existing_port);
    if (!port) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  std::shared_ptr<IoObject> object;
  if (file != INVALID_HANDLE_VALUE) {
    object = LookupHandleAs<IoObject>(file);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  } else if (existing_port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool fresh = !port;
  if (fresh) port = std::make_shared<CompletionPort>();
  if (object && !object->Associate(port, completion_key)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return fresh ? InsertHandle(port) : existing_port;
}

BOOL GetQueuedCompletionStatus(HANDLE port_handle, LPDWORD bytes_transferred,
                               ULONG_PTR* completion_key, LPOVERLAPPED* overlapped,
                               DWORD milliseconds) {
  if (!bytes_transferred || !completion_key || !overlapped) return Fail(ERROR_INVALID_PARAMETER);
  *overlapped = nullptr;
  std::shared_ptr<CompletionPort> port = LookupHandleAs<CompletionPort>(port_handle);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  CompletionPort::Packet packet;
  DWORD r = port->Get(milliseconds, &packet);
  if (r == WAIT_TIMEOUT) return Fail(WAIT_TIMEOUT);
  if (r == WAIT_ABANDONED) return Fail(ERROR_ABANDONED_WAIT_0);
  *bytes_transferred = packet.bytes;
  *completion_key = packet.key;
  *overlapped = packet.overlapped;
  if (packet.error != ERROR_SUCCESS) return Fail(packet.error);
  return TRUE;
}

BOOL PostQueuedCompletionStatus(HANDLE port_handle, DWORD bytes_transferred,
                                ULONG_PTR completion_key, LPOVERLAPPED overlapped) {
  std::shared_ptr<CompletionPort> port = LookupHandleAs<CompletionPort>(port_handle);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  port->Post({bytes_transferred, completion_key, overlapped, ERROR_SUCCESS});
  return TRUE;
}

}  // namespace win32
