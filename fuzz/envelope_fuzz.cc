// DecryptEnvelope and DecryptStatistics over any text; what the matching encryption made
// opens to the plain bytes up to their first zero.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/sealed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string opened = Kx::DecryptStatistics(text);
  if (opened.find('\0') != std::string::npos) std::abort();
  const std::string prefix = text.substr(0, text.find('\0'));
  if (Kx::DecryptStatistics(Kx::EncryptStatistics(text)) != prefix) std::abort();
  if (size >= 32) {
    const std::string rest = text.substr(32);
    Kx::DecryptEnvelope(rest, data, data + 16);
    const std::string plain = rest.substr(0, rest.find('\0'));
    if (Kx::DecryptEnvelope(Kx::EncryptEnvelope(rest, data, data + 16), data, data + 16) != plain)
      std::abort();
  }
  return 0;
}
