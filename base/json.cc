/*
 * Wraps jsoncpp's CharReader so callers get a bool, an optional error text and no exceptions.
 * NewReader chooses jsoncpp's defaults or its strict mode for each call. ParseJson parses into a
 * local value and moves it into the caller's only on success.
 */
#include "base/json.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace Kx {
namespace {

std::unique_ptr<Json::CharReader> NewReader(JsonSyntax syntax) {
  Json::CharReaderBuilder builder;
  if (syntax == JsonSyntax::kStrict) {
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // strictMode also demands an object or array at the root; turning strictRoot off lets "42" or
    // a lone string parse.
    builder["strictRoot"] = false;
  }
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

bool ParseJson(std::string_view text, Json::Value* value, std::string* error, JsonSyntax syntax) {
  Json::Value parsed;
  std::string errors;
  bool ok = false;
  try {
    const std::unique_ptr<Json::CharReader> reader = NewReader(syntax);
    ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
  } catch (const std::exception& e) {
    // jsoncpp throws past its depth limit (and on exhausted memory).
    errors = e.what();
  }
  // Both a reader failure and a caught exception arrive here, so the caller's value stays as it
  // was in either case.
  if (!ok) {
    if (error) *error = errors;
    return false;
  }
  *value = std::move(parsed);
  return true;
}

}  // namespace Kx
