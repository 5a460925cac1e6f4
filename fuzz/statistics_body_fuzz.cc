// The statistics body check of the maker's services. The first byte picks the path and how
// the rest arrives: most inputs are parsed as the services parse a deciphered body and
// checked; one in sixteen goes whole through the request handler, either enciphered the way
// the product does or as raw body bytes, and must get an enciphered reply.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/sealed.h"
#include "fuzz/support/fuzz_machine.h"
#include "tools/serve/services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxserve::Services services("/dev/null", kxserve::Fault::kNone);
  kxfuzz::ByteReader reader(data, size);
  const uint8_t flags = reader.Byte();
  const std::string path = flags & 1 ? "/st/pdf_c_0" : "/st/pdf_c_click";
  const std::string rest = reader.Rest();

  if ((flags & 0xF0) == 0xF0) {
    kxserve::HttpRequest request;
    request.method = "POST";
    request.path = request.target = path;
    request.body = flags & 2 ? rest : Kx::EncryptStatistics(rest);
    const kxserve::HttpReply reply = services.Handle(request);
    if (reply.status != 200 && reply.status != 400) std::abort();
    if (Kx::DecryptStatistics(reply.body).empty()) std::abort();
    return 0;
  }

  // The services' reading of a deciphered body.
  Json::Value body;
  if (!Kx::ParseJson(rest, &body, nullptr, Kx::JsonSyntax::kStrict)) return 0;
  std::string why;
  if (!kxserve::CheckStatisticsBody(flags & 2 ? "/st/other" : path, body, &why) && why.empty())
    std::abort();
  return 0;
}
