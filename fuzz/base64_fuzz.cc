// Base64Decode over any text; decoding what Base64Encode made gives the bytes back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = Kx::Base64Decode(bytes);
  if (decoded.size() > size / 4 * 3 + 2) std::abort();
  if (Kx::Base64Decode(Kx::Base64Encode(bytes)) != bytes) std::abort();
  if (Kx::Base64Decode(Kx::Base64Encode(decoded)) != decoded) std::abort();
  return 0;
}
