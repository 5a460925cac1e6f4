/*
 * Drives Services::Handle directly with hand-built HttpRequest values, with no socket or TLS in
 * between, so each test sets both path and target itself. The cases cover deeply nested statistics
 * bodies being answered rather than thrown, the offer-page echo reaching the log as parsed JSON,
 * and file serving, where Range is honoured or ignored by fault mode and PUT or POST is accepted
 * only under the upload folder.
 */
#include "tools/serve/services.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "base/sealed.h"
#include "tests/support/test_machine.h"

namespace kxserve {
namespace {

TEST(Services, StatisticsBodiesNestedTooDeepAreRefused) {
  Services services("/dev/null", Fault::kNone);
  for (const char* path : {"/st/pdf_c_click", "/st/pdf_c_0", "/elsewhere"}) {
    // A moderate and an extreme nesting depth; the brackets stay unmatched apart from one, so each
    // body is both deep and incomplete.
    for (size_t depth : {1001, 100000}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(depth));
      HttpRequest request;
      request.method = "POST";
      request.path = request.target = path;
      request.body = Kx::EncryptStatistics("{\"a001\":" + std::string(depth, '[') + "]}");
      HttpReply reply;
      ASSERT_NO_THROW(reply = services.Handle(request));
      // The second character tells the two statistics paths, which must be refused with 400, from
      // the unknown path, which gets 404.
      EXPECT_EQ(reply.status, path[1] == 's' ? 400 : 404);
    }
  }
}

TEST(Services, TheOfferPagesEchoIsLoggedWithItsJson) {
  char log[] = "/tmp/services_echo_XXXXXX";
  // mkstemp creates the file; the descriptor is closed at once because Services is given only the
  // path.
  const int fd = ::mkstemp(log);
  ASSERT_GE(fd, 0);
  ::close(fd);
  Services services(log, Fault::kNone);
  HttpRequest request;
  request.method = "POST";
  request.path = request.target = "/offer/echo";
  // Pretty-printed JSON: the log entry must hold the body as a JSON object, so the test reads its
  // members back rather than comparing text.
  request.body = "{\n   \"scene\" : \"2\",\n   \"width\" : 560\n}\n";
  const HttpReply reply = services.Handle(request);
  EXPECT_EQ(reply.status, 200);

  const std::string text = kxtest::ReadHostFile(log);
  ::unlink(log);
  Json::Value entry;
  std::string errors;
  ASSERT_TRUE(Kx::ParseJson(text, &entry, &errors)) << errors;
  EXPECT_EQ(entry["path"].asString(), "/offer/echo");
  EXPECT_EQ(entry["body"]["scene"].asString(), "2");
  EXPECT_EQ(entry["body"]["width"].asInt(), 560);
}

TEST(Services, FilesHonourRangesUnlessTheFaultIgnoresThemAndUploadsAreTaken) {
  char root[] = "/tmp/services_files_XXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  const std::string www = std::string(root) + "/maker/www";
  ASSERT_TRUE(std::filesystem::create_directories(www));
  // Ten bytes, so "bytes=4-" selects the last six, 4 through 9.
  std::ofstream(www + "/f.bin", std::ios::binary) << "0123456789";
  struct Case {
    Fault fault;
    const char* method;
    const char* path;
    const char* range;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {Fault::kNone, "GET", "/f.bin", "", 200, "0123456789"},
      {Fault::kNone, "GET", "/f.bin", "bytes=4-", 206, "456789"},
      {Fault::kNoRange, "GET", "/f.bin", "bytes=4-", 200, "0123456789"},
      {Fault::kNone, "PUT", "/upload/a.txt", "", 200, "stored\n"},
      {Fault::kNone, "POST", "/upload/a.txt", "", 200, "stored\n"},
      {Fault::kNone, "PUT", "/elsewhere/a.txt", "", 404, "no such page: /elsewhere/a.txt\n"},
      {Fault::kNone, "GET", "/upload/a.txt", "", 404, "no such page: /upload/a.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.range);
    // A fresh Services per case, since the fault mode is fixed at construction.
    Services services("/dev/null", c.fault, root);
    HttpRequest request;
    request.method = c.method;
    request.path = request.target = c.path;
    // An empty range string means no Range header is sent.
    if (*c.range) request.header_lines.push_back(std::string("Range: ") + c.range);
    request.body = "content";
    const HttpReply reply = services.Handle(request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kxserve
