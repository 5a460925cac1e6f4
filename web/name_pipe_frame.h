// What both ends of a named-pipe connection share: the pipe name, the handshake blocks and
// the frames.
//
// Once per connection the client writes a 1024-byte block holding its tag and the server
// answers with a 1024-byte block holding the connection id; each block is UTF-16LE text
// ended by a NUL and padded with zero bytes. Then frames travel both ways: a 4-byte
// little-endian length (one pipe write) and that many body bytes (a second write). A length
// is never 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/sync.h"
#include "win32/kernel32/overlapped.h"
#include "win32/types.h"

namespace Kx {

constexpr size_t kPipeHandshakeSize = 1024;
// The longest frame a receiver accepts unless told otherwise; a longer one ends the
// connection instead of exhausting memory.
constexpr uint32_t kDefaultMaxPipeFrame = 64u * 1024 * 1024;

// "\\.\pipe\" followed by the owner-given name.
std::u16string PipeFullName(std::u16string_view name);

// A handshake block of `text` (at most 511 characters are kept).
std::string MakeHandshakeBlock(std::u16string_view text);
// The text of a handshake block: up to its first NUL, at most 511 characters.
std::u16string HandshakeText(const void* block, size_t size);

uint32_t FrameLength(const unsigned char bytes[4]);

// Writes one frame with `overlapped` under `lock`: the length, then the body, each issued
// only once the previous write on `overlapped` has finished, so that frames never
// interleave and an OVERLAPPED is never reused while in flight. True when both writes
// completed or are pending.
bool WritePipeFrame(win32::HANDLE pipe, win32::OVERLAPPED* overlapped, KxCriticalSection* lock,
                    const void* data, uint32_t length);

}  // namespace Kx
