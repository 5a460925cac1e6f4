// Unseal over any text, under the product's key set and under keys taken from the input;
// a sealed value opens to its plain bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/sealed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string opened = Kx::Unseal(text);
  if (opened.find('\0') != std::string::npos) std::abort();
  if (size >= 32) {
    const std::string rest = text.substr(32);
    Kx::UnsealWithKeys(rest, data, data + 16);
    // The envelope ends at the first zero byte, so only text without one comes back whole.
    const std::string plain = rest.substr(0, rest.find('\0'));
    if (Kx::UnsealWithKeys(Kx::SealWithKeys(plain, data, data + 16), data, data + 16) != plain)
      std::abort();
  }
  const std::string plain = text.substr(0, text.find('\0'));
  if (Kx::Unseal(Kx::Seal(plain)) != plain) std::abort();
  return 0;
}
