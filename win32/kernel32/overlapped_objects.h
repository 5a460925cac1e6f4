// The stand-in's side of overlapped I/O (overlapped.h): the completion port behind a port
// handle, and the base of the objects whose reads and writes run through their own queues.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "win32/kernel32/handles.h"
#include "win32/kernel32/overlapped.h"
#include "win32/types.h"

namespace win32 {

class CompletionPort final : public KernelObject {
 public:
  struct Packet {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    DWORD error = 0;
  };
  void Post(const Packet& packet);
  // WAIT_OBJECT_0 with a packet, WAIT_TIMEOUT, or WAIT_ABANDONED once the port is closed.
  DWORD Get(DWORD milliseconds, Packet* packet);
  void OnHandleClosed() override;

  // Waits until `count` threads are blocked in Get for want of a packet; false when that did
  // not happen within `milliseconds`. Lets a test act on a port only once a thread waits on it.
  bool AwaitBlockedWaiters(size_t count, DWORD milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Packet> packets_;
  bool closed_ = false;
  size_t blocked_ = 0;  // threads in Get waiting for a packet
  std::condition_variable blocked_changed_;
};

// Objects whose reads and writes run through their own queues and may be overlapped.
class IoObject : public KernelObject {
 public:
  virtual BOOL Read(LPVOID buffer, DWORD size, LPDWORD bytes_read, LPOVERLAPPED overlapped) = 0;
  virtual BOOL Write(LPCVOID buffer, DWORD size, LPDWORD bytes_written,
                     LPOVERLAPPED overlapped) = 0;
  // Cancels one operation (overlapped non-null) or all, of one thread (thread_id non-zero)
  // or of any; false when none was pending.
  virtual bool Cancel(LPOVERLAPPED overlapped, DWORD thread_id) = 0;
  // Blocks until the operation of `overlapped` is no longer pending.
  virtual void WaitFor(LPOVERLAPPED overlapped) = 0;

  // Joins a completion port; false if the object already belongs to one.
  bool Associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key);

 protected:
  // Records the outcome of an operation in its OVERLAPPED (which the caller may reuse as soon
  // as Internal changes), then sets its event and queues the port packet. `error` is a Win32
  // error code. Without `notify` only the OVERLAPPED is written.
  void Complete(LPOVERLAPPED overlapped, DWORD error, DWORD bytes, bool notify = true);
  // Marks an OVERLAPPED pending and resets its event, as an operation does when it begins.
  static void BeginOverlapped(LPOVERLAPPED overlapped);

 private:
  std::mutex port_mutex_;
  std::shared_ptr<CompletionPort> port_;
  ULONG_PTR key_ = 0;
};

}  // namespace win32
