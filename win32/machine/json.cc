#include "win32/machine/json.h"

#include <json/reader.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace win32 {

bool ParseJson(std::string_view text, Json::Value* out, std::string* error) {
  std::string message;
  bool ok = false;
  try {
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ok = reader->parse(text.data(), text.data() + text.size(), out, &message);
  } catch (const std::exception& e) {
    // jsoncpp throws when a text nests deeper than its stack limit.
    message = e.what();
  }
  if (!ok) {
    *out = Json::Value();
    if (error) *error = message.empty() ? "malformed JSON" : message;
  }
  return ok;
}

bool ReadJsonFile(const std::string& path, Json::Value* out, std::string* error) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int cause = errno;
    *out = Json::Value();
    if (error) *error = path + ": " + (cause ? std::strerror(cause) : "cannot be opened");
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseJson(text.view(), out, error);
}

}  // namespace win32
