// The window endpoint's request records, as another process may send them: decoding takes
// exactly one well-formed record or nothing, and what it takes encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win32/machine/window_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  win32::channel::Request request;
  if (!win32::channel::DecodeRequest(bytes, &request)) return 0;
  if (win32::channel::EncodeRequest(request) != bytes) std::abort();
  return 0;
}
