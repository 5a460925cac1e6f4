// window.external's socket protocol as the program reads it from a web process: an arbitrary
// byte stream, cut into reads of arbitrary sizes. The reader never hands on a frame over its
// limits, refuses for good once out of step, and every message it accepts encodes back to
// the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win32/ieframe/webkit/external_protocol.h"

namespace wire = win32::ieframe::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the read size, as the socket's reads would split the stream.
  const size_t chunk = 1 + data[0] % 64;
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  wire::FrameReader reader;
  size_t consumed = 0;  // bytes of the frames accepted so far
  bool bad = false;
  for (size_t at = 0; at < stream.size() && !bad; at += chunk) {
    const std::string piece = stream.substr(at, chunk);
    reader.Append(piece.data(), piece.size());
    for (;;) {
      wire::Message message;
      wire::FrameReader::Result result = reader.Next(&message);
      if (result == wire::FrameReader::kNeedMore) break;
      if (result == wire::FrameReader::kBad) {
        bad = true;
        break;
      }
      if (message.name.size() > wire::kMaxFrame || message.args.size() > wire::kMaxArgs)
        std::abort();
      const std::string again = wire::Encode(message);
      if (stream.compare(consumed, again.size(), again) != 0) std::abort();
      consumed += again.size();
    }
  }
  wire::Message message;
  if (bad && reader.Next(&message) != wire::FrameReader::kBad) std::abort();
  return 0;
}
