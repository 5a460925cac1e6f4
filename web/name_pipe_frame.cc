#include "web/name_pipe_frame.h"

#include "win32/kernel32/errors.h"
#include "win32/kernel32/io.h"

namespace Kx {
namespace {

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";
constexpr size_t kMaxHandshakeChars = kPipeHandshakeSize / 2 - 1;

// Waits until the last operation on `overlapped` has finished (its result is not needed).
void Settle(win32::HANDLE pipe, win32::OVERLAPPED* overlapped) {
  if (win32::HasOverlappedIoCompleted(overlapped)) return;
  win32::DWORD ignored = 0;
  win32::GetOverlappedResult(pipe, overlapped, &ignored, win32::TRUE);
}

bool Issue(win32::HANDLE pipe, win32::OVERLAPPED* overlapped, const void* data, uint32_t size) {
  Settle(pipe, overlapped);
  if (win32::WriteFile(pipe, data, size, nullptr, overlapped)) return true;
  return win32::GetLastError() == win32::ERROR_IO_PENDING;
}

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

bool WritePipeFrame(win32::HANDLE pipe, win32::OVERLAPPED* overlapped, KxCriticalSection* lock,
                    const void* data, uint32_t length) {
  KxAutoLock guard(lock);
  unsigned char header[4] = {
      static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  if (!Issue(pipe, overlapped, header, 4)) return false;
  return Issue(pipe, overlapped, data, length);
}

}  // namespace Kx
