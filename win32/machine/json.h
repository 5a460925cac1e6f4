// Reading JSON inside the stand-in (machine.json, the desktop log): jsoncpp's parser with its
// default features, behind calls that report a failure with its reason and never throw.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace win32 {

// Parses one JSON value. On failure returns false, leaves *out null and, when error is given,
// puts the parser's message there (a nesting deeper than the parser allows is a failure too).
bool ParseJson(std::string_view text, Json::Value* out, std::string* error = nullptr);

// Reads a whole file and parses it as ParseJson does; a file that cannot be read is a failure
// whose message names the path.
bool ReadJsonFile(const std::string& path, Json::Value* out, std::string* error = nullptr);

}  // namespace win32
