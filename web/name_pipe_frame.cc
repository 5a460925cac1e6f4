#include "web/name_pipe_frame.h"

#include <algorithm>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/sync.h"

namespace Kx {
namespace {

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";
constexpr size_t kMaxHandshakeChars = kPipeHandshakeSize / 2 - 1;

}  // namespace

std::u16string PipeFullName(std::u16string_view name) {
  std::u16string full(kPipePrefix);
  full += name;
  return full;
}

std::string MakeHandshakeBlock(std::u16string_view text) {
  std::string block(kPipeHandshakeSize, '\0');
  size_t n = std::min(text.size(), kMaxHandshakeChars);
  for (size_t i = 0; i < n; ++i) {
    block[2 * i] = static_cast<char>(text[i] & 0xFF);
    block[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return block;
}

std::u16string HandshakeText(const void* block, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  std::u16string text;
  for (size_t i = 0; i + 1 < size && text.size() < kMaxHandshakeChars; i += 2) {
    char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

uint32_t FrameLength(const unsigned char bytes[4]) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WaitUntilCompleted(const win32::OVERLAPPED* overlapped) {
  while (!win32::HasOverlappedIoCompleted(overlapped)) win32::Sleep(1);
}

// ---- Reading -----------------------------------------------------------------------------

void PipeFrameReader::Reset() {
  body_pending_ = false;
  next_ = 4;
}

unsigned char* PipeFrameReader::buffer() {
  // An empty body (length 0) is read into no bytes, at a valid address all the same.
  if (!body_pending_ || body_.empty()) return header_;
  return body_.data() + received_;
}

uint32_t PipeFrameReader::size() const { return body_pending_ ? next_ : 4; }

const unsigned char* PipeFrameReader::frame() const {
  return body_.empty() ? header_ : body_.data();
}

uint32_t PipeFrameReader::NextPiece() const {
  return std::min(length_ - received_, std::max(kFirstPiece, received_));
}

PipeFrameReader::Step PipeFrameReader::Finished(uint32_t bytes, bool more_data) {
  if (!body_pending_) {
    // The length is one write of its own: exactly 4 bytes.
    if (more_data || bytes != 4) return Step::kBroken;
    length_ = FrameLength(header_);
    if (length_ > max_length_) return Step::kBroken;
    body_pending_ = true;
    received_ = 0;
  } else {
    if (bytes > next_) return Step::kBroken;
    received_ += bytes;
    if (more_data) {
      // The message goes on: past the length, or in a mode without messages, it is broken.
      if (!message_read_ || bytes != next_ || received_ >= length_) return Step::kBroken;
    } else if (received_ == length_) {
      body_pending_ = false;
      return Step::kFrame;
    } else if (message_read_ || bytes < next_) {
      return Step::kBroken;  // the body ended short of its length
    }
  }
  next_ = NextPiece();
  if (body_.size() < static_cast<size_t>(received_) + next_) body_.resize(received_ + next_);
  return Step::kReadMore;
}

// ---- Writing -----------------------------------------------------------------------------

PipeFrameWriter::~PipeFrameWriter() { Detach(); }

void PipeFrameWriter::Attach(win32::HANDLE pipe, win32::HANDLE event) {
  KxAutoLock lock(lock_);
  pipe_ = pipe;
  event_ = event;
  given_up_ = false;
  reader_held_ = false;
}

void PipeFrameWriter::Detach() {
  KxAutoLock waiting(wait_lock_);
  KxAutoLock lock(lock_);
  // The writes' memory is the system's until each completes; they end soon once the pipe
  // is closed or disconnected.
  for (const std::unique_ptr<Pending>& write : pending_) WaitUntilCompleted(&write->overlapped);
  pending_.clear();
  pending_bytes_ = 0;
  pipe_ = nullptr;
  event_ = nullptr;
}

void PipeFrameWriter::Reap() {
  bool moved = false;
  while (!pending_.empty() && win32::HasOverlappedIoCompleted(&pending_.front()->overlapped)) {
    pending_bytes_ -= pending_.front()->bytes.size();
    pending_.pop_front();
    moved = true;
  }
  if (moved) front_since_ = win32::GetTickCount64();
}

bool PipeFrameWriter::StalledLocked() {
  Reap();
  if (!given_up_ && !pending_.empty() &&
      win32::GetTickCount64() - front_since_ > time_limit_ms_.load())
    given_up_ = true;
  return given_up_;
}

bool PipeFrameWriter::Stalled() {
  KxAutoLock lock(lock_);
  return StalledLocked();
}

PipeFrameWriter::Result PipeFrameWriter::Issue(const unsigned char* head, size_t head_size,
                                               const void* data, uint32_t length) {
  KxAutoLock lock(lock_);
  if (!pipe_ || given_up_) return Result::kFailed;
  Reap();
  const size_t adding = head_size + length;
  if (pending_bytes_ > 0 && pending_bytes_ + adding > kMaxPendingPipeBytes) {
    given_up_ = true;
    return Result::kOverflow;
  }
  const unsigned char* parts[2] = {head, static_cast<const unsigned char*>(data)};
  const size_t sizes[2] = {head_size, length};
  for (int i = head ? 0 : 1; i < 2; ++i) {
    auto write = std::make_unique<Pending>();
    write->bytes.assign(parts[i], parts[i] + sizes[i]);
    write->overlapped.hEvent = event_;
    if (pending_.empty()) front_since_ = win32::GetTickCount64();
    Pending* issued = write.get();
    pending_.push_back(std::move(write));
    pending_bytes_ += sizes[i];
    if (win32::WriteFile(pipe_, issued->bytes.data(), static_cast<win32::DWORD>(sizes[i]), nullptr,
                         &issued->overlapped) ||
        win32::GetLastError() == win32::ERROR_IO_PENDING)
      continue;
    // Refused at once: the system holds nothing of it.
    pending_bytes_ -= sizes[i];
    pending_.pop_back();
    return Result::kFailed;
  }
  return Result::kIssued;
}

PipeFrameWriter::Result PipeFrameWriter::Write(const void* data, uint32_t length) {
  const unsigned char header[4] = {
      static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  return Issue(header, sizeof(header), data, length);
}

PipeFrameWriter::Result PipeFrameWriter::WriteBlock(const std::string& block) {
  return Issue(nullptr, 0, block.data(), static_cast<uint32_t>(block.size()));
}

bool PipeFrameWriter::WaitForRoom(size_t window) {
  KxAutoLock waiting(wait_lock_);
  for (;;) {
    win32::HANDLE event;
    win32::DWORD wait_ms;
    {
      KxAutoLock lock(lock_);
      if (!pipe_ || !event_) return false;
      event = event_;
      if (StalledLocked()) return false;
      if (pending_bytes_ <= window) return true;
      // Reset before looking again: a write completing from here on sets it.
      win32::ResetEvent(event);
      Reap();
      if (pending_bytes_ <= window) return true;
      const uint64_t limit = time_limit_ms_.load();
      const uint64_t waited = std::min(limit, win32::GetTickCount64() - front_since_);
      wait_ms = static_cast<win32::DWORD>(limit - waited) + 1;
    }
    if (win32::WaitForSingleObject(event, wait_ms) == win32::WAIT_FAILED) return false;
  }
}

bool PipeFrameWriter::HoldReader(size_t window) {
  KxAutoLock lock(lock_);
  Reap();
  if (pending_bytes_ <= window) return false;
  reader_held_ = true;
  return true;
}

bool PipeFrameWriter::ReleaseReader(size_t low) {
  KxAutoLock lock(lock_);
  Reap();
  if (!reader_held_ || pending_bytes_ > low) return false;
  reader_held_ = false;
  return true;
}

}  // namespace Kx
