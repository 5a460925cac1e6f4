// The statistics endpoints of the maker's services: the first byte picks the path and
// whether the rest is sent as plain JSON enciphered the way the product does, or as raw
// body bytes; the handler answers every request with an enciphered reply.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/sealed.h"
#include "fuzz/support/fuzz_machine.h"
#include "tools/serve/services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxserve::Services services("/dev/null", kxserve::Fault::kNone);
  kxfuzz::ByteReader reader(data, size);
  const uint8_t flags = reader.Byte();
  kxserve::HttpRequest request;
  request.method = "POST";
  request.path = flags & 1 ? "/st/pdf_c_0" : "/st/pdf_c_click";
  request.target = request.path;
  const std::string rest = reader.Rest();
  request.body = flags & 2 ? rest : Kx::EncryptStatistics(rest);
  const kxserve::HttpReply reply = services.Handle(request);
  if (reply.status != 200 && reply.status != 400) std::abort();
  if (Kx::DecryptStatistics(reply.body).empty()) std::abort();
  return 0;
}
