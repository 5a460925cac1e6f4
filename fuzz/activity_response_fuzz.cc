// The marketing service's answer as the offer request reads it: the first byte chooses
// whether the rest is a plain document enciphered the way the service does, or raw body
// bytes; both are deciphered, converted and parsed. A conversion error is the only
// exception allowed out of the parser.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/sealed.h"
#include "base/strings.h"
#include "fuzz/support/fuzz_machine.h"
#include "offer/coupon_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxfuzz::FuzzMachine(true);
  kxfuzz::ByteReader reader(data, size);
  const uint8_t flags = reader.Byte();
  const std::string rest = reader.Rest();
  const std::string body =
      flags & 1 ? rest : Kx::EncryptEnvelope(rest, Kx::kOfferKey, Kx::kOfferIv);
  const std::string plain = Kx::DecryptEnvelope(body, Kx::kOfferKey, Kx::kOfferIv);
  std::u16string wide;
  if (!plain.empty()) Kx::Utf8ToWide(plain.data(), plain.size(), &wide);
  Kx::KxCouponInfo info;
  try {
    const bool accepted = Kx::KxCouponUtils::ParseActivityResponse(Kx::WideToAnsi(wide, 0), &info);
    // A refused answer leaves the record as it was.
    if (!accepted && (info.scene != 1 || info.show || !info.url.empty())) std::abort();
  } catch (const Kx::KxJsonConversionError&) {
  }
  return 0;
}
