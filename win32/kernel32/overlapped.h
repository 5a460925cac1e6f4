// Overlapped I/O and I/O completion ports.
//
// An overlapped ReadFile or WriteFile on a handle opened with FILE_FLAG_OVERLAPPED either
// completes at once (TRUE, or FALSE with ERROR_MORE_DATA) or fails with ERROR_IO_PENDING and
// completes later. Either way, when it completes: the OVERLAPPED's Internal and InternalHigh
// hold its status and byte count, its hEvent (if any, reset when the operation began) is set,
// and, if the handle is associated with a completion port, a packet with the handle's key,
// the byte count and the OVERLAPPED is queued to the port. A synchronous call (null
// OVERLAPPED) on an overlapped handle waits for its completion.
//
// A completion port is a queue of packets. GetQueuedCompletionStatus takes the oldest packet,
// or waits for one; a port closed while a thread waits on it wakes that thread with
// ERROR_ABANDONED_WAIT_0. The concurrency value is accepted and not enforced: every waiting
// thread may take a packet.
#pragma once

#include "win32/kernel32/handles.h"
#include "win32/types.h"

namespace win32 {

struct OVERLAPPED {
  ULONG_PTR Internal;      // status; STATUS_PENDING while the operation runs
  ULONG_PTR InternalHigh;  // bytes transferred
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    LPVOID Pointer;
  };
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(OVERLAPPED) == 20);
#endif

constexpr ULONG_PTR STATUS_PENDING = 0x103;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

inline bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
  return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING;
}

// With wait, blocks until the operation completes. Without,
// fails with ERROR_IO_INCOMPLETE while it runs. The result and last error are the
// operation's: FALSE with ERROR_MORE_DATA for a message larger than the buffer, for example.
WIN32_IMPORT BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                                             LPDWORD bytes_transferred, BOOL wait);
// Cancels the calling thread's pending operations on the handle; each completes with
// ERROR_OPERATION_ABORTED. FALSE with ERROR_NOT_FOUND when there were none.
WIN32_IMPORT BOOL WINAPI CancelIo(HANDLE file);
// Cancels one pending operation of any thread (overlapped non-null) or all of them.
WIN32_IMPORT BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

// With file INVALID_HANDLE_VALUE and no existing port: creates a port. Otherwise associates
// the file with the existing port (or a new one) under the key; a file joins one port only
// (ERROR_INVALID_PARAMETER for a second).
WIN32_IMPORT HANDLE WINAPI CreateIoCompletionPort(HANDLE file, HANDLE existing_port,
                                                  ULONG_PTR completion_key,
                                                  DWORD concurrent_threads);
// TRUE with a packet of a successful operation or of PostQueuedCompletionStatus. FALSE with
// *overlapped set and the operation's error for a failed one; FALSE with *overlapped null
// and WAIT_TIMEOUT on time-out, ERROR_ABANDONED_WAIT_0 if the port was closed meanwhile,
// ERROR_INVALID_HANDLE for a handle that is not a port.
WIN32_IMPORT BOOL WINAPI GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes_transferred,
                                                   ULONG_PTR* completion_key,
                                                   LPOVERLAPPED* overlapped, DWORD milliseconds);
WIN32_IMPORT BOOL WINAPI PostQueuedCompletionStatus(HANDLE port, DWORD bytes_transferred,
                                                    ULONG_PTR completion_key,
                                                    LPOVERLAPPED overlapped);

}  // namespace win32
