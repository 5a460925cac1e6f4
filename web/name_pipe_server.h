// The named-pipe server: any number of clients on one pipe name, served by a few worker
// threads through an I/O completion port. Each connection opens with the handshake of
// name_pipe_frame.h and then carries frames both ways.
//
// Delegate calls arrive on a worker thread with no lock of the server held. Stop and
// destruction must not happen on a worker (inside a delegate call): Stop refuses (false),
// and destruction there ends the process with a message rather than deadlock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/sync.h"
#include "web/name_pipe_frame.h"
#include "win32/kernel32/overlapped.h"
#include "win32/types.h"

namespace Kx {

class KxNamePipeServer;

class KxNamePipeServerDelegate {
 public:
  virtual ~KxNamePipeServerDelegate() = default;
  // A connection finished its handshake.
  virtual void OnConnected(KxNamePipeServer* server, const std::u16string& id) = 0;
  // A connection in the table ended (never after Stop).
  virtual void OnDisconnected(KxNamePipeServer* server, const std::u16string& id) = 0;
  // One whole frame arrived; `data` is valid only during the call.
  virtual void OnMessage(KxNamePipeServer* server, const std::u16string& id, const void* data,
                         uint32_t length) = 0;
};

// One pipe instance of the server.
struct KxPipeClientNode {
  KxPipeClientNode();
  ~KxPipeClientNode();  // disconnects and closes the pipe
  KxPipeClientNode(const KxPipeClientNode&) = delete;
  KxPipeClientNode& operator=(const KxPipeClientNode&) = delete;

  // Disconnects and closes the pipe once; later calls do nothing.
  void ClosePipe();

  std::atomic<win32::HANDLE> pipe{nullptr};
  win32::OVERLAPPED read_overlapped = {};
  uint32_t expected_length = 0;
  std::vector<unsigned char> receive_buffer;  // grows to the frame length, never shrinks
  int read_state = 0;  // 0 connecting / handshake, 1 reading a length, 2 reading a body
  win32::OVERLAPPED write_overlapped = {};
  std::u16string id;  // guarded by the server's table lock once the node is in the table
  KxCriticalSection write_lock;
  uint64_t key = 0;                // the completion key, unique for the server's life
  std::atomic<bool> ready{false};  // the handshake is done: frames may be sent
};

class KxNamePipeServer : public KxNonCopyable {
 public:
  KxNamePipeServer(const std::u16string& name, unsigned worker_count,
                   KxNamePipeServerDelegate* delegate);
  virtual ~KxNamePipeServer();

  bool Start();
  bool Stop();
  bool IsStarted() const;
  bool SendTo(const std::u16string& id, const void* data, uint32_t length);
  void Broadcast(const void* data, uint32_t length);

  // A frame longer than this ends its connection (default kDefaultMaxPipeFrame).
  void set_max_frame_length(uint32_t length) { max_frame_length_ = length; }
  // Connections in the table (after their handshake began).
  size_t ConnectionCount();

 private:
  static win32::DWORD WorkerMain(void* server);
  void WorkerLoop();
  bool Listen(bool wait, bool replace, int tries);
  std::shared_ptr<KxPipeClientNode> CreateInstance();
  void HandleCompletion(const std::shared_ptr<KxPipeClientNode>& node, win32::DWORD bytes);
  void Handshake(const std::shared_ptr<KxPipeClientNode>& node);
  bool StartRead(KxPipeClientNode* node, void* buffer, uint32_t size);
  void Drop(const std::shared_ptr<KxPipeClientNode>& node);
  bool OnWorkerThread() const;

  std::u16string pipe_name_;
  unsigned worker_count_;
  std::vector<std::shared_ptr<void>> workers_;  // thread handles, closed when released
  std::vector<win32::DWORD> worker_ids_;
  std::map<uint64_t, std::shared_ptr<KxPipeClientNode>> connections_;
  std::shared_ptr<KxPipeClientNode> listening_;
  std::atomic<bool> stopping_{false};
  KxNamePipeServerDelegate* delegate_;
  std::atomic<win32::HANDLE> port_{nullptr};
  KxCriticalSection table_lock_;
  KxCriticalSection listen_lock_;
  std::atomic<uint32_t> max_frame_length_{kDefaultMaxPipeFrame};
  std::atomic<uint64_t> next_key_{1};
};

}  // namespace Kx
