// The named-pipe client: connects to one server (see name_pipe_server.h) and reads on a
// thread of its own, which makes every delegate call. Create it with std::make_shared: the
// reader thread holds a reference while it runs.
//
// Send never waits on the server without a bound: it waits for the frames sent before to
// be taken, and a server that takes nothing for the write time limit ends the connection
// (Send fails; the reader ends with OnDisconnected).
//
// Stop and destruction must not happen on the reader thread (inside a delegate call): Stop
// refuses there (false); a destruction there, when the owner let go of its last reference
// during a delegate call, happens as the thread ends and does not join it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/sync.h"
#include "web/name_pipe_frame.h"
#include "win32/kernel32/overlapped.h"
#include "win32/types.h"

namespace Kx {

class KxNamePipeClient;

class KxNamePipeClientDelegate {
 public:
  virtual ~KxNamePipeClientDelegate() = default;
  virtual void OnConnected(KxNamePipeClient* client) = 0;
  virtual void OnDisconnected(KxNamePipeClient* client) = 0;
  // One whole frame arrived; `data` is valid only during the call.
  virtual void OnMessage(KxNamePipeClient* client, const void* data, uint32_t length) = 0;
};

class KxNamePipeClient : public std::enable_shared_from_this<KxNamePipeClient>,
                         public KxNonCopyable {
 public:
  KxNamePipeClient(const std::u16string& name, KxNamePipeClientDelegate* delegate);
  virtual ~KxNamePipeClient();

  bool Start();
  bool Stop();
  bool Send(const void* data, uint32_t length);
  bool IsConnected() const;
  bool IsRunning() const;
  void AbortConnect();

  const std::u16string& tag() const { return tag_; }
  std::u16string connection_id() const;
  // A frame longer than this ends the connection (default kDefaultMaxPipeFrame).
  void set_max_frame_length(uint32_t length) { max_frame_length_ = length; }
  // How long the server may take none of the frames sent to it (default
  // kDefaultPipeWriteTimeLimitMs).
  void set_write_time_limit(uint32_t milliseconds) { writer_.set_time_limit(milliseconds); }

 private:
  static win32::DWORD WINAPI ReaderMain(void* parameter);
  void Reader();
  bool Connect();
  bool Handshake();
  void ReadLoop();
  bool StartRead();
  void CloseEvents();
  void JoinReader();

  std::atomic<win32::HANDLE> pipe_{nullptr};
  std::u16string pipe_name_;
  KxNamePipeClientDelegate* delegate_;
  std::shared_ptr<void> reader_thread_;
  std::atomic<win32::DWORD> reader_id_{0};
  std::atomic<bool> stop_{false};
  win32::HANDLE abort_event_ = nullptr;
  win32::OVERLAPPED read_overlapped_ = {};
  win32::HANDLE read_event_ = nullptr;
  win32::HANDLE write_event_ = nullptr;  // set by every write's completion
  PipeFrameWriter writer_;               // its OVERLAPPEDs and the write lock
  std::atomic<bool> connected_{false};
  PipeFrameReader reader_{false};  // the body pending, the expected length, the buffer
  win32::HANDLE connect_done_event_ = nullptr;
  std::u16string tag_;
  mutable KxCriticalSection id_lock_;
  std::u16string connection_id_;
  std::atomic<win32::HANDLE> stop_event_{nullptr};
  std::atomic<uint32_t> max_frame_length_{kDefaultMaxPipeFrame};
};

}  // namespace Kx
