// What only the stand-in has and a program above win32/ may use where no Windows call
// exists. Every use outside win32/ is visible by including this header.
#pragma once

#include <cstdint>
#include <string_view>

namespace win32 {

// A numeric debugging switch from the machine's machine.json (a top-level member of that
// name holding an integer). False when absent or not an integer; a real Windows build has
// no such switches.
bool GetStandinSwitch(std::string_view name, int64_t* value);

}  // namespace win32
