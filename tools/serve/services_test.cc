#include "tools/serve/services.h"

#include <gtest/gtest.h>

#include <string>

#include "base/sealed.h"

namespace kxserve {
namespace {

TEST(Services, StatisticsBodiesNestedTooDeepAreRefused) {
  Services services("/dev/null", Fault::kNone);
  for (const char* path : {"/st/pdf_c_click", "/st/pdf_c_0", "/elsewhere"}) {
    for (size_t depth : {1001, 100000}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(depth));
      HttpRequest request;
      request.method = "POST";
      request.path = request.target = path;
      request.body = Kx::EncryptStatistics("{\"a001\":" + std::string(depth, '[') + "]}");
      HttpReply reply;
      ASSERT_NO_THROW(reply = services.Handle(request));
      EXPECT_EQ(reply.status, path[1] == 's' ? 400 : 404);
    }
  }
}

}  // namespace
}  // namespace kxserve
