// The cross-process window channel: each process with a top-level window listens on one
// Unix socket under <machine>/run/windows/ (its endpoint). A request is one fixed-size
// record of numbers (a posted message, an input event, a question about a window); the
// answer is a status and, for a frame, the PNG bytes. Nothing but numbers travels, as on
// Windows, where a pointer means nothing in another process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace win32::channel {

enum class Kind : uint32_t {
  kPost = 1,    // post msg/wparam/lparam to hwnd
  kInput = 2,   // deliver the input event to hwnd
  kState = 3,   // visible, iconic and rectangle of hwnd
  kFrame = 4,   // the current frame of hwnd as PNG
  kScreen = 5,  // what the screen shows over hwnd's top-level window, as PNG
};

struct Request {
  Kind kind = Kind::kPost;
  uint64_t hwnd = 0;
  uint32_t msg = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  // kInput: the event's fields.
  uint32_t input_kind = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t button = 0;
  uint32_t vk = 0;
  uint32_t ch = 0;
  uint32_t modifiers = 0;
};

constexpr size_t kRequestSize = 64;
constexpr uint32_t kMagic = 0x6B787731;  // "kxw1"

// Status of an answer.
constexpr int32_t kOk = 0;
constexpr int32_t kNoWindow = 1;
constexpr int32_t kBadRequest = 2;
constexpr int32_t kNoFrame = 3;

std::string EncodeRequest(const Request& request);
// False for anything that is not exactly one well-formed request.
bool DecodeRequest(std::string_view bytes, Request* request);

// The answer to a request: status and payload.
using Handler = std::function<int32_t(const Request& request, std::string* payload)>;

// Starts listening at `path` (replacing a stale socket file) on a thread of its own that
// answers requests one at a time with `handler`. False when the socket cannot be made.
bool Listen(const std::string& path, Handler handler);

// Sends a request to an endpoint and waits (up to `timeout_ms`) for the answer. False when
// the endpoint cannot be reached or answers nothing.
bool Call(const std::string& path, const Request& request, int32_t* status, std::string* payload,
          int timeout_ms = 10000);

}  // namespace win32::channel
