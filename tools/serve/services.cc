/*
 * Handles kxserve's requests. A table maps each path to a decode step and an answer step. Handle
 * decodes and logs every body, then applies the fault mode. If no fault replaces the answer, the
 * reply comes from an endpoint, a file under the machine's maker/www or the sample folder, an
 * upload, or a 404. Statistics endpoints decipher their bodies and check them against fixed
 * schemas with CheckObject. The marketing activity endpoint checks an enveloped body and returns
 * the current offer file. Log appends one JSON line per request under a mutex.
 */
#include "tools/serve/services.h"

#include <fcntl.h>
#include <json/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/json.h"
#include "base/sealed.h"
#include "offer/coupon_utils.h"
#include "stat/endpoints.h"

namespace kxserve {
namespace {

// Casts each UTF-16 unit to one char, so the result is exact only for ASCII path constants.
std::string Narrow(std::u16string_view ascii) { return std::string(ascii.begin(), ascii.end()); }

// Uses strict syntax; any failure gives nullopt, including an empty body or garbage left by
// deciphering.
std::optional<Json::Value> ParseBody(const std::string& text) {
  Json::Value value;
  if (!Kx::ParseJson(text, &value, nullptr, Kx::JsonSyntax::kStrict)) return std::nullopt;
  return value;
}

std::string WriteJsonLine(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

// A failure to decipher or to parse gives nullopt.
std::optional<Json::Value> DecodeStatistics(const std::string& body) {
  return ParseBody(Kx::DecryptStatistics(body));
}

// The statistics service's reply: an enciphered {"code":..,"msg":..}.
HttpReply StatisticsReply(int status, int code, const std::string& message) {
  // For example, StatisticsReply(400, 1, "b000 is missing") gives an enciphered
  // {"code":1,"msg":"b000 is missing"} with status 400.
  Json::Value reply(Json::objectValue);
  reply["code"] = code;
  reply["msg"] = message;
  HttpReply out;
  out.status = status;
  out.body = Kx::EncryptStatistics(WriteJsonLine(reply));
  return out;
}

// The value shapes a schema field may demand. The map kinds are objects whose every member has the
// given type.
enum class Kind { kString, kInt, kIntList, kStringMap, kIntMap, kStringListMap, kObject };

struct Field {
  const char* name;
  Kind kind;
};

bool IsInt(const Json::Value& v) {
  return (v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt();
}

// An empty object passes; anything that is not an object fails. So the test's "b001":{} is
// accepted.
bool AllMembers(const Json::Value& v, bool (*check)(const Json::Value&)) {
  if (!v.isObject()) return false;
  for (const Json::Value& member : v)
    if (!check(member)) return false;
  return true;
}

// An empty array passes, as "ssvc":[] does.
bool IsList(const Json::Value& v, bool (*check)(const Json::Value&)) {
  if (!v.isArray()) return false;
  for (const Json::Value& item : v)
    if (!check(item)) return false;
  return true;
}

bool IsString(const Json::Value& v) { return v.isString(); }
bool IsStringList(const Json::Value& v) { return IsList(v, IsString); }

bool HasKind(const Json::Value& v, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return v.isString();
    case Kind::kInt:
      return IsInt(v);
    case Kind::kIntList:
      return IsList(v, IsInt);
    case Kind::kStringMap:
      return AllMembers(v, IsString);
    case Kind::kIntMap:
      return AllMembers(v, IsInt);
    case Kind::kStringListMap:
      return AllMembers(v, IsStringList);
    case Kind::kObject:
      return v.isObject();
  }
  // Reached only with a value outside the enum.
  return false;
}

// value must be an object with exactly these members, each of its kind.
bool CheckObject(const Json::Value& value, const std::string& where,
                 std::initializer_list<Field> fields, std::string* why) {
  // Only the first problem is reported, in this order: not an object, then each listed field in
  // list order (missing or wrong type), then an unexpected member. An empty where marks the top
  // level, whose names get no prefix.
  if (!value.isObject()) {
    *why = where + " is not an object";
    return false;
  }
  for (const Field& field : fields) {
    // For example, where "data" and field "type" give "data.type" in the message.
    const std::string name = where.empty() ? field.name : where + "." + field.name;
    if (!value.isMember(field.name)) {
      *why = name + " is missing";
      return false;
    }
    if (!HasKind(value[field.name], field.kind)) {
      *why = name + " has the wrong type";
      return false;
    }
  }
  // When every listed field is present, an equal size rules out extra members, so the scan runs
  // only when the counts differ.
  if (value.size() != fields.size()) {
    // getMemberNames returns names in sorted order, so with several extra members the first in
    // that order is reported.
    for (const std::string& member : value.getMemberNames()) {
      bool known = false;
      for (const Field& field : fields) known = known || member == field.name;
      if (!known) {
        *why = (where.empty() ? member : where + "." + member) + " is not expected";
        return false;
      }
    }
  }
  return true;
}

// The && chain stops at the first failing block, so why holds that block's first problem. It runs
// only after the top level has shown that all four blocks are objects.
bool CheckMachineBlocks(const Json::Value& body, std::string* why) {
  return CheckObject(body["a001"], "a001",
                     {{"uuid", Kind::kString},
                      {"uuid1", Kind::kString},
                      {"mac", Kind::kString},
                      {"cpuNo", Kind::kString},
                      {"biosNo", Kind::kString},
                      {"cpuNum", Kind::kInt},
                      {"memSize", Kind::kInt}},
                     why) &&
         CheckObject(body["a002"], "a002",
                     {{"osVer", Kind::kString},
                      {"osVerNo", Kind::kString},
                      {"bit", Kind::kInt},
                      {"vm", Kind::kInt},
                      {"ieVer", Kind::kString}},
                     why) &&
         CheckObject(body["a003"], "a003", {{"aapp", Kind::kIntList}, {"ssvc", Kind::kIntList}},
                     why) &&
         CheckObject(body["a004"], "a004",
                     {{"product", Kind::kString},
                      {"proVer", Kind::kString},
                      {"channel", Kind::kString},
                      {"instId", Kind::kString},
                      {"instCh", Kind::kString},
                      {"startId", Kind::kString},
                      {"startCh", Kind::kString}},
                     why);
}

}  // namespace

// The record path wants "data" and the click path wants "b000". The top level is checked before
// any inner block. So a body holding only a001 and data gets "a002 is missing", and a001's empty
// contents are never looked at.
bool CheckStatisticsBody(std::string_view path, const Json::Value& body, std::string* why) {
  const bool record = path == Narrow(Kx::kStatisticsRecordPath);
  if (!record && path != Narrow(Kx::kStatisticsClickPath)) {
    *why = "not a statistics path";
    return false;
  }
  const char* last = record ? "data" : "b000";
  if (!CheckObject(body, "",
                   {{"a001", Kind::kObject},
                    {"a002", Kind::kObject},
                    {"a003", Kind::kObject},
                    {"a004", Kind::kObject},
                    {last, Kind::kObject}},
                   why) ||
      !CheckMachineBlocks(body, why))
    return false;
  if (record)
    return CheckObject(body["data"], "data", {{"type", Kind::kInt}, {"instDate", Kind::kString}},
                       why);
  return CheckObject(
      body["b000"], "b000",
      {{"b001", Kind::kStringMap}, {"b002", Kind::kIntMap}, {"b003", Kind::kStringListMap}}, why);
}

// "cut=N" needs a whole decimal number: "cut=", "cut=12x", "cut=-1" and values that overflow
// size_t are rejected. For example, "cut=4096" sets kCut and 4096 bytes. Other names must match
// exactly. Unknown names return false and leave *fault unchanged.
bool ParseFault(std::string_view name, Fault* fault, size_t* cut_bytes) {
  constexpr std::string_view kCutPrefix = "cut=";
  if (name.substr(0, kCutPrefix.size()) == kCutPrefix) {
    const std::string_view number = name.substr(kCutPrefix.size());
    size_t bytes = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), bytes);
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
      return false;
    *fault = Fault::kCut;
    // cut_bytes may be null when the caller only needs the mode.
    if (cut_bytes) *cut_bytes = bytes;
    return true;
  }
  static const std::pair<std::string_view, Fault> kNames[] = {
      {"none", Fault::kNone},
      {"slow", Fault::kSlow},
      {"hang", Fault::kHang},
      {"error500", Fault::kError500},
      {"garbage", Fault::kGarbage},
      {"oversized", Fault::kOversized},
      {"wrong-cert", Fault::kWrongCert},
      {"trickle", Fault::kTrickle},
      {"error500-body", Fault::kError500WithBody},
      {"no-range", Fault::kNoRange},
  };
  for (const auto& [text, value] : kNames) {
    if (text == name) {
      *fault = value;
      return true;
    }
  }
  return false;
}

// Endpoints are registered here; after construction Handle only reads the table.
Services::Services(std::string log_path, Fault fault, std::string machine_root,
                   std::string sample_www, size_t cut_bytes)
    : log_path_(std::move(log_path)),
      fault_(fault),
      machine_root_(std::move(machine_root)),
      sample_www_(std::move(sample_www)),
      cut_bytes_(cut_bytes) {
  AddStatisticsEndpoints();
  AddMarketingEndpoints();
}

// Exactly these fifteen members, each a string, including newInstall.
bool CheckActivityBody(const Json::Value& body, std::string* why) {
  return CheckObject(body, "",
                     {{"browser", Kind::kString},
                      {"browserVersion", Kind::kString},
                      {"channel", Kind::kString},
                      {"newInstall", Kind::kString},
                      {"os", Kind::kString},
                      {"pChannel", Kind::kString},
                      {"pProductId", Kind::kString},
                      {"productId", Kind::kString},
                      {"requestType", Kind::kString},
                      {"sProductChannel", Kind::kString},
                      {"sProductId", Kind::kString},
                      {"scene", Kind::kString},
                      {"token", Kind::kString},
                      {"uuid", Kind::kString},
                      {"version", Kind::kString}},
                     why);
}

// The key and IV are captured by value. The decode step opens the envelope with them and parses
// the result strictly.
void Services::AddMarketingEndpoints() {
  const auto offer_key = Kx::kOfferKey;
  const auto offer_iv = Kx::kOfferIv;
  endpoints_[Narrow(Kx::kMarketingActivityPath)] = Endpoint{
      [offer_key, offer_iv](const std::string& body) {
        return ParseBody(Kx::DecryptEnvelope(body, offer_key, offer_iv));
      },
      [this, offer_key, offer_iv](const HttpRequest&, const std::optional<Json::Value>& body) {
        HttpReply reply;
        // This default covers a body that did not decode; CheckActivityBody overwrites it when the
        // schema fails.
        std::string why = "the body is not an enciphered JSON document";
        if (!body || !CheckActivityBody(*body, &why)) {
          Json::Value error(Json::objectValue);
          error["code"] = 1;
          error["msg"] = why;
          reply.status = 400;
          // The error reply is enveloped with the same key and IV as a successful one.
          reply.body = Kx::EncryptEnvelope(WriteJsonLine(error), offer_key, offer_iv);
          return reply;
        }
        // Read at each request, so that a test can change the offer between requests.
        std::string document = kNoOfferDocument;
        std::ifstream in(machine_root_ + "/maker/offer.json", std::ios::binary);
        // The file's contents replace kNoOfferDocument only with a machine root and a file that
        // opened.
        if (!machine_root_.empty() && in) {
          std::ostringstream text;
          text << in.rdbuf();
          document = text.str();
        }
        reply.content_type = "text/plain";
        reply.body = Kx::EncryptEnvelope(document, offer_key, offer_iv);
        return reply;
      }};
  // What the offer page received from its host, posted back by the page's script.
  endpoints_["/offer/echo"] = Endpoint{[](const std::string& body) { return ParseBody(body); },
                                       [](const HttpRequest&, const std::optional<Json::Value>&) {
                                         HttpReply reply;
                                         reply.body = "ok\n";
                                         return reply;
                                       }};
}

namespace {

// Matches on the path's suffix, first match first. "x.json" does not end in ".js", so the order of
// the list does not matter. Unknown suffixes get application/octet-stream.
std::string ContentTypeOf(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".js", "application/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
  };
  for (const auto& [extension, type] : kTypes) {
    const std::string_view e(extension);
    if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0)
      return type;
  }
  return "application/octet-stream";
}

bool ReadRegularFile(const std::string& path, std::string* bytes) {
  struct stat st;
  // The stat check makes directories and other non-regular files count as not found; for example,
  // "/" names the www directory itself.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *bytes = text.str();
  return true;
}

// "bytes=FIRST-" or "bytes=FIRST-LAST" of a body of `size` bytes; false when it is not
// one of those or not satisfiable.
bool ParseRange(std::string_view header, size_t size, size_t* first, size_t* last) {
  // Examples for a 10-byte body: "bytes=2-" gives 2..9, and "bytes=2-100" is trimmed to 2..9.
  // These fail: "bytes=5-3", the suffix form "bytes=-5" (dash at 0), "bytes=10-" (first past
  // last), multiple ranges such as "0-1,3-4", and any range on an empty body.
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return false;
  header.remove_prefix(kUnit.size());
  const size_t dash = header.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  auto number = [](std::string_view text, size_t* value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
  };
  if (!number(header.substr(0, dash), first)) return false;
  const std::string_view tail = header.substr(dash + 1);
  *last = size == 0 ? 0 : size - 1;
  if (!tail.empty() && !number(tail, last)) return false;
  if (*last >= size) *last = size - 1;
  return size > 0 && *first <= *last;
}

// A file sent to the upload folder, by PUT or POST.
bool IsUpload(const HttpRequest& request) {
  // rfind at position 0 is a prefix test for kUploadFolder.
  return (request.method == "PUT" || request.method == "POST") &&
         request.path.rfind(kUploadFolder, 0) == 0 && request.path.find("..") == std::string::npos;
}

}  // namespace

// Serves only GET requests whose path starts with '/' and has no "..". It looks first under the
// machine root's maker/www, then under the sample folder. nullopt lets Handle go on to uploads and
// 404.
std::optional<HttpReply> Services::ServeFile(const HttpRequest& request) const {
  if (request.method != "GET" || request.path.empty() || request.path[0] != '/' ||
      request.path.find("..") != std::string::npos)
    return std::nullopt;
  std::string bytes;
  bool found = !machine_root_.empty() &&
               ReadRegularFile(machine_root_ + "/maker/www" + request.path, &bytes);
  if (!found) found = !sample_www_.empty() && ReadRegularFile(sample_www_ + request.path, &bytes);
  if (!found) return std::nullopt;
  HttpReply reply;
  reply.content_type = ContentTypeOf(request.path);
  reply.extra_headers.push_back("Accept-Ranges: bytes");
  // In no-range mode the Range header is ignored and the whole file is sent, while Accept-Ranges
  // is still advertised.
  const std::string range = fault_ == Fault::kNoRange ? std::string() : request.Header("Range");
  if (!range.empty()) {
    size_t first = 0, last = 0;
    if (!ParseRange(range, bytes.size(), &first, &last)) {
      reply.status = 416;
      reply.extra_headers.push_back("Content-Range: bytes */" + std::to_string(bytes.size()));
      return reply;
    }
    // For example, a 10-byte file with "bytes=2-" gets 206, "Content-Range: bytes 2-9/10" and an
    // 8-byte body.
    reply.status = 206;
    reply.extra_headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                                  std::to_string(last) + "/" + std::to_string(bytes.size()));
    bytes = bytes.substr(first, last - first + 1);
  }
  reply.body = std::move(bytes);
  // Cutting and trickling apply only to file replies, and to the sliced body when a range was
  // asked for.
  if (fault_ == Fault::kCut) reply.cut_after = cut_bytes_;
  if (fault_ == Fault::kTrickle) {
    reply.trickle_bytes = kTrickleBytes;
    reply.trickle_ms = kTrickleMs;
  }
  return reply;
}

void Services::AddStatisticsEndpoints() {
  // Each endpoint captures its own path name, so CheckStatisticsBody picks that path's schema.
  for (const char16_t* path : {Kx::kStatisticsClickPath, Kx::kStatisticsRecordPath}) {
    const std::string name = Narrow(path);
    endpoints_[name] = Endpoint{
        DecodeStatistics, [name](const HttpRequest&, const std::optional<Json::Value>& body) {
          if (!body) return StatisticsReply(400, 1, "the body is not an enciphered JSON document");
          std::string why;
          if (!CheckStatisticsBody(name, *body, &why)) return StatisticsReply(400, 1, why);
          return StatisticsReply(200, 0, "ok");
        }};
  }
}

HttpReply Services::Handle(const HttpRequest& request) {
  // The lookup needs the exact path, so the query string must already be gone.
  auto found = endpoints_.find(request.path);
  const Endpoint* endpoint = found == endpoints_.end() ? nullptr : &found->second;
  // Requests to other paths are logged as statistics bodies would be.
  std::optional<Json::Value> body =
      endpoint ? endpoint->decode(request.body) : DecodeStatistics(request.body);
  // Logging comes before the fault check, so requests that hang or get 500 still appear in the
  // log.
  Log(request, body);

  // These four modes replace the answer entirely; no endpoint, file or upload step runs.
  switch (fault_) {
    case Fault::kHang:
    case Fault::kError500:
    case Fault::kGarbage:
    case Fault::kOversized:
      return FaultReply();
    default:
      break;
  }
  HttpReply reply;
  if (endpoint) {
    reply = endpoint->answer(request, body);
  } else if (std::optional<HttpReply> file = ServeFile(request)) {
    reply = std::move(*file);
  } else if (IsUpload(request)) {
    reply.body = "stored\n";  // the body is in the log
  } else {
    reply.status = 404;
    reply.body = "no such page: " + request.path + "\n";
  }
  // Slow mode and error500-body change a normal reply; error500-body keeps the normal body under
  // status 500.
  if (fault_ == Fault::kSlow) reply.delay_ms = kSlowDelayMs;
  if (fault_ == Fault::kError500WithBody) reply.status = 500;
  return reply;
}

// Called only for the four replacing faults; any other mode returns an unchanged default reply.
HttpReply Services::FaultReply() const {
  HttpReply reply;
  switch (fault_) {
    case Fault::kHang:
      reply.never_answer = true;
      break;
    case Fault::kError500:
      reply.status = 500;
      reply.body = kError500Body;
      break;
    case Fault::kGarbage:
      reply.content_type = "application/octet-stream";
      // The length is passed because the literal holds a NUL byte, which would otherwise end the
      // string early.
      reply.body = std::string("\x89garbage\0\xff{not an envelope}!!", 29);
      break;
    case Fault::kOversized: {
      static constexpr char kPattern[] = "0123456789abcdef";
      reply.body.reserve(kOversizedBytes);
      while (reply.body.size() < kOversizedBytes) reply.body += kPattern;
      reply.body.resize(kOversizedBytes);
      break;
    }
    default:
      break;
  }
  return reply;
}

void Services::Log(const HttpRequest& request, const std::optional<Json::Value>& body) {
  Json::Value entry(Json::objectValue);
  entry["path"] = request.path;
  entry["method"] = request.method;
  Json::Value& headers = entry["headers"] = Json::Value(Json::arrayValue);
  for (const std::string& line : request.header_lines) headers.append(line);
  // A decoded body is logged as JSON under "body"; otherwise the exact bytes go under "raw".
  if (body) {
    entry["body"] = *body;
  } else {
    entry["raw"] = request.body;
  }
  // The line is built before the lock is taken, so only the file write is serialized.
  const std::string line = WriteJsonLine(entry) + "\n";

  std::lock_guard<std::mutex> lock(log_mutex_);
  // The file is opened per entry with O_APPEND, so each write lands at the current end. If opening
  // or writing fails, the entry is simply dropped and the request still gets its answer.
  int fd = ::open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace kxserve
