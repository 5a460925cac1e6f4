// What only the stand-in has and a program above win32/ may use where no Windows call
// exists. Every use outside win32/ is visible by including this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "win32/types.h"

namespace win32 {

// A numeric debugging switch from the machine's machine.json (a top-level member of that
// name holding an integer). False when absent or not an integer; a real Windows build has
// no such switches.
bool GetStandinSwitch(std::string_view name, int64_t* value);

// Deletes a folder and everything in it as SetFileAttributesW (clearing read-only),
// DeleteFileW and RemoveDirectoryW would entry by entry, walking by handle: a link is removed
// as a link and never followed, a file in use or denied stays, and so do the folders that
// hold it; a folder that is itself a link is removed as a link. FALSE, with the last error
// of what stayed, when anything stays. A real Windows build does this with FindFirstFileW.
BOOL DeleteFolderTreeW(LPCWSTR folder);

}  // namespace win32
