// What both ends of a named-pipe connection share: the pipe name, the handshake blocks and
// the frames.
//
// Once per connection the client writes a 1024-byte block holding its tag and the server
// answers with a 1024-byte block holding the connection id; each block is UTF-16LE text
// ended by a NUL and padded with zero bytes. Then frames travel both ways: a 4-byte
// little-endian length (one pipe write) and that many body bytes (a second write). Senders
// never send a length of 0.
//
// Neither end waits on its peer without a bound. A frame is read a piece at a time, so the
// memory a frame takes follows the bytes that arrived, not the length announced. A frame
// is written without waiting for the peer to read: each pipe write is an overlapped write
// of its own, which keeps its bytes until it completes; a peer that takes nothing for the
// writer's time limit, or lets kMaxPendingPipeBytes pile up, is given up on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sync.h"
#include "win32/kernel32/overlapped.h"
#include "win32/types.h"

namespace Kx {

constexpr size_t kPipeHandshakeSize = 1024;
// The longest frame a receiver accepts unless told otherwise; a longer one ends the
// connection instead of exhausting memory.
constexpr uint32_t kDefaultMaxPipeFrame = 64u * 1024 * 1024;
// Bytes the server lets wait on a client before it stops reading from that client, until
// they drain to half of it: a client that sends and does not read the answers is not read.
constexpr size_t kPipeWriteWindow = 1024 * 1024;
// Bytes that may wait on a peer at most, whatever the sender does; one frame more gives
// the peer up. A single frame is always accepted when nothing waits.
constexpr size_t kMaxPendingPipeBytes = 16 * 1024 * 1024;
// How long a peer may take none of the bytes that wait for it.
constexpr uint32_t kDefaultPipeWriteTimeLimitMs = 10000;

// "\\.\pipe\" followed by the owner-given name.
std::u16string PipeFullName(std::u16string_view name);

// A handshake block of `text` (at most 511 characters are kept).
std::string MakeHandshakeBlock(std::u16string_view text);
// The text of a handshake block: up to its first NUL, at most 511 characters.
std::u16string HandshakeText(const void* block, size_t size);

uint32_t FrameLength(const unsigned char bytes[4]);

// Returns once the operation on `overlapped` has completed. For an owner that has closed,
// disconnected or cancelled its pipe, after which pending operations complete soon: the
// OVERLAPPED (and its buffer) are the system's until then.
void WaitUntilCompleted(const win32::OVERLAPPED* overlapped);

// Frames read from one pipe end: the owner reads size() bytes into buffer(), reports each
// finished read with Finished, and starts the next read where it says. The body is read in
// pieces that double, starting at kFirstPiece, and the buffer grows with them (it never
// shrinks), so a peer that announces a large frame and sends little costs little.
class PipeFrameReader {
 public:
  static constexpr uint32_t kFirstPiece = 64 * 1024;
  enum class Step {
    kReadMore,  // start the next read
    kFrame,     // frame() holds a whole frame until the next body read
    kBroken,    // the peer broke the format: end the connection
  };

  // `message_read`: reads end at message boundaries and report ERROR_MORE_DATA for the rest
  // of a message; otherwise reads run across messages.
  explicit PipeFrameReader(bool message_read) : message_read_(message_read) {}

  void set_max_length(uint32_t length) { max_length_ = length; }
  // Back to reading a length.
  void Reset();
  unsigned char* buffer();
  uint32_t size() const;
  // A read finished with `bytes` (`more_data`: it failed with ERROR_MORE_DATA having filled
  // the buffer). Reads that failed otherwise are not reported: they end the connection.
  Step Finished(uint32_t bytes, bool more_data);
  const unsigned char* frame() const;
  uint32_t frame_length() const { return length_; }
  // The bytes the receive buffer holds, for checks.
  size_t capacity() const { return body_.size(); }

 private:
  uint32_t NextPiece() const;

  const bool message_read_;
  uint32_t max_length_ = kDefaultMaxPipeFrame;
  bool body_pending_ = false;
  unsigned char header_[4] = {};
  uint32_t length_ = 0;    // the frame's length, once read
  uint32_t received_ = 0;  // body bytes read so far
  uint32_t next_ = 0;      // the size of the read in progress
  std::vector<unsigned char> body_;
};

// Frames on their way out through one pipe end. Its lock is the write lock: the two writes
// of a frame are issued under it, one after the other, so frames never interleave. Writing
// never waits for the peer; WaitForRoom does, for at most the time limit without progress.
class PipeFrameWriter : public KxNonCopyable {
 public:
  enum class Result {
    kIssued,    // every write completed or is pending
    kFailed,    // a write failed, or there is no pipe
    kOverflow,  // kMaxPendingPipeBytes would be waiting: nothing written, the peer is given up
  };

  PipeFrameWriter() = default;
  ~PipeFrameWriter();

  void set_time_limit(uint32_t milliseconds) { time_limit_ms_ = milliseconds; }
  // Writes go to `pipe`; every completion sets `event` when one is given (WaitForRoom needs
  // it).
  void Attach(win32::HANDLE pipe, win32::HANDLE event);
  // Forgets the pipe once every write issued has completed. The owner disconnects or closes
  // the pipe first, which ends the writes still pending.
  void Detach();

  Result Write(const void* data, uint32_t length);
  // One handshake block.
  Result WriteBlock(const std::string& block);
  // Waits until at most `window` bytes wait on the peer. False when the peer takes nothing
  // for the time limit (it is then given up), or the pipe is gone.
  bool WaitForRoom(size_t window);
  // True once the peer is given up: it overflowed, or the oldest write waited the time limit
  // without any write completing.
  bool Stalled();
  // The owner's reads wait for the writes: HoldReader is true (and the reads stop) when
  // more than `window` bytes wait; ReleaseReader is true once, when they are held and no
  // more than `low` bytes wait any longer.
  bool HoldReader(size_t window);
  bool ReleaseReader(size_t low);

 private:
  struct Pending {
    win32::OVERLAPPED overlapped = {};
    std::vector<unsigned char> bytes;  // stay here until the write completes
  };

  // Writes `head` (none when null), then `data`.
  Result Issue(const unsigned char* head, size_t head_size, const void* data, uint32_t length);
  void Reap();  // under lock_
  bool StalledLocked();

  KxCriticalSection lock_;
  KxCriticalSection wait_lock_;  // one WaitForRoom at a time resets and waits on the event
  win32::HANDLE pipe_ = nullptr;
  win32::HANDLE event_ = nullptr;
  std::deque<std::unique_ptr<Pending>> pending_;
  size_t pending_bytes_ = 0;
  uint64_t front_since_ = 0;  // when the oldest write became the oldest (tick count)
  bool given_up_ = false;
  bool reader_held_ = false;
  std::atomic<uint32_t> time_limit_ms_{kDefaultPipeWriteTimeLimitMs};
};

}  // namespace Kx
