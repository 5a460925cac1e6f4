// What a user of the machine sees besides windows: message boxes (user32/dialog.h), debug
// output (kernel32/debug.h) and shell executions, all recorded in
// <machine>/log/desktop.jsonl, one JSON object a line.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace win32 {

// Appends one entry ("kind" and its fields) to the desktop log, adding the time and the
// process. Entries of concurrent processes never interleave.
void AppendDesktopLog(Json::Value entry);
// Records that a stand-in system program ran, with its command line (kind "program").
void AppendProgramRun(std::u16string_view command_line);
std::vector<Json::Value> ReadDesktopLog(const std::string& machine_root);

}  // namespace win32
