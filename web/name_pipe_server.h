// The named-pipe server: any number of clients on one pipe name, served by a few worker
// threads through an I/O completion port. Each connection opens with the handshake of
// name_pipe_frame.h and then carries frames both ways.
//
// No peer can hold the server: a fresh instance listens as soon as a client connects, so
// clients that connect and never speak lock nobody out, and a handshake not done within
// 5 seconds ends its connection. SendTo and Broadcast never wait for a peer to read: the
// frame waits in the connection's writer, and a peer that takes nothing for the write time
// limit (or lets kMaxPendingPipeBytes pile up) is disconnected. While more than
// kPipeWriteWindow waits on a peer, the server reads nothing more from it.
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
  enum ReadState {
    kConnecting,   // waiting for a client
    kClientBlock,  // reading the client's handshake block
    kFrames,       // reading lengths and bodies, as `reader` says
  };

  KxPipeClientNode();
  ~KxPipeClientNode();  // disconnects and closes the pipe
  KxPipeClientNode(const KxPipeClientNode&) = delete;
  KxPipeClientNode& operator=(const KxPipeClientNode&) = delete;

  // Ends the connection once (DisconnectNamedPipe): its pending reads and writes fail, which
  // brings it to a worker to be dropped. Later calls do nothing.
  void Abandon();

  win32::HANDLE pipe = nullptr;  // set before the node is shared, closed by the destructor
  win32::OVERLAPPED read_overlapped = {};
  int read_state = kConnecting;  // only the worker handling the node's read touches it
  PipeFrameReader reader{true};
  PipeFrameWriter writer;  // holds the write lock
  unsigned char client_block[kPipeHandshakeSize] = {};
  std::u16string id;  // guarded by the server's table lock once the node is in the table
  uint64_t key = 0;   // the completion key, unique for the server's life
  std::atomic<bool> ready{false};  // the handshake is done: frames may be sent
  std::atomic<bool> abandoned{false};
  // Tick count by which the client's block must have come; 0 outside the handshake.
  std::atomic<uint64_t> handshake_deadline{0};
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
  // How long a peer may take none of the frames sent to it (default
  // kDefaultPipeWriteTimeLimitMs); for connections made from now on.
  void set_write_time_limit(uint32_t milliseconds) { write_time_limit_ms_ = milliseconds; }
  // Connections in the table (after their handshake began).
  size_t ConnectionCount();

 private:
  static win32::DWORD WINAPI WorkerMain(void* server);
  void WorkerLoop();
  bool Listen(bool wait, bool replace, int tries);
  std::shared_ptr<KxPipeClientNode> CreateInstance();
  void HandleRead(const std::shared_ptr<KxPipeClientNode>& node, win32::DWORD bytes,
                  bool more_data);
  void Handshake(const std::shared_ptr<KxPipeClientNode>& node);
  void ReadNext(const std::shared_ptr<KxPipeClientNode>& node);
  void HandleWrite(const std::shared_ptr<KxPipeClientNode>& node);
  // Reads the piece of a frame `reader` asks for; a read that cannot start drops the node.
  void ReadFramePiece(const std::shared_ptr<KxPipeClientNode>& node);
  bool StartRead(KxPipeClientNode* node, void* buffer, uint32_t size);
  void Drop(const std::shared_ptr<KxPipeClientNode>& node);
  void SweepIfDue();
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
  std::atomic<uint32_t> write_time_limit_ms_{kDefaultPipeWriteTimeLimitMs};
  std::atomic<uint64_t> next_key_{1};
  std::atomic<uint64_t> next_sweep_{0};  // tick count of the next look for stalled peers
};

}  // namespace Kx
