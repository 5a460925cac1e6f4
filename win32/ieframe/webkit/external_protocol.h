// The socket protocol between the web-process extension (page script's window.external, the
// sub-frames' loads, script errors) and the view in the program's process.
//
// A frame is a 4-byte little-endian payload length, then the payload: a type byte and the
// type's fields. Integers are little-endian; a string is a 4-byte length and UTF-8 bytes; a
// value is a kind byte and the kind's field. The web process is the less trusted side, so
// the reader bounds every length and refuses anything malformed: the caller then drops the
// connection. Plain C++, shared by both modules and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/ieframe/web_view.h"

namespace win32::ieframe::wire {

enum class Type : uint8_t {
  // From the web process.
  kLookup = 1,          // serial, name
  kCall = 2,            // serial, name, args
  kFrameNavigated = 3,  // number (frame id), text (url)
  kFrameComplete = 4,   // number (frame id), text (url)
  kScriptError = 5,     // number (line), name (message), text (url)
  // From the program.
  kLookupReply = 6,  // serial, exists
  kCallReply = 7,    // serial, value
  // From the web process: a right click asks whether the page's menu may open.
  kContextMenu = 8,  // serial
  // From the program.
  kContextMenuReply = 9,  // serial, exists (the menu opens)
};

struct Message {
  Type type = Type::kLookup;
  uint64_t serial = 0;
  int32_t number = 0;
  bool exists = false;
  std::string name;
  std::string text;
  std::vector<JsValue> args;
  JsValue value;
};

inline constexpr size_t kMaxFrame = 32u << 20;  // 32 MiB: arguments of a few MB pass
inline constexpr size_t kMaxName = 1024;        // a property name
inline constexpr size_t kMaxArgs = 4096;

// The whole frame, length prefix included.
std::string Encode(const Message& message);

// Parses one payload (without its length prefix); false when it is malformed.
bool Decode(std::string_view payload, Message* message);

// Cuts a byte stream into messages.
class FrameReader {
 public:
  enum Result { kNeedMore, kMessage, kBad };

  void Append(const void* data, size_t size);
  // kMessage fills `message`; kBad is final (the stream is out of step or hostile).
  Result Next(Message* message);

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool bad_ = false;
};

}  // namespace win32::ieframe::wire
