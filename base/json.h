// Reading JSON text into a Json::Value (jsoncpp), with the reader's settings chosen here once.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace Kx {

enum class JsonSyntax {
  // jsoncpp's defaults: comments and trailing commas are allowed, text after the value is
  // ignored, and a repeated key keeps its last value.
  kLenient,
  // RFC 8259 only: no comments, trailing commas or text after the value, no repeated keys.
  // Any value may stand at the root.
  kStrict,
};

// Parses text into *value. On failure returns false, leaves *value as it was and, when error
// is given, sets *error to the reader's message. Never throws: a text nested deeper than the
// reader allows (1000 levels) fails like any other malformed text.
bool ParseJson(std::string_view text, Json::Value* value, std::string* error = nullptr,
               JsonSyntax syntax = JsonSyntax::kLenient);

}  // namespace Kx
