// The file under run/ that stands for a named object (a pipe's socket, a mutex's lock files).
// Every process of the machine, of whatever build, must meet at the same file for the same
// name, so the rule below is fixed: changing it splits one object into two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace win32 {

struct ObjectNameRule {
  std::u16string_view also_kept;  // units kept as they are besides ASCII letters, digits, '-', '_'
  size_t max_whole;               // the longest escaped name used whole
  size_t prefix;                  // how much of a longer escaped name is kept ...
  bool whole_escapes;             // ... and whether a cut may fall inside an escape
};

// ASCII letters, digits, '-', '_' and the units of `also_kept` stay; every other UTF-16 unit
// becomes "%XXXX" (upper-case hex), so a name stays one file name inside its folder and
// different names give different files. An escaped name longer than `max_whole`, or "." or
// "..", keeps at most `prefix` bytes of its start and gets '~' and the 16 hex digits of the
// FNV-1a hash of the name's UTF-16LE bytes; '~' never comes out of the escaping, so a
// shortened name cannot meet a whole one.
std::string ObjectFileName(std::u16string_view name, const ObjectNameRule& rule);

}  // namespace win32
