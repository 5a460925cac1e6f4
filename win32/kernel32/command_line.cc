// Command lines as the C runtime and a GUI entry point read them. The program's own code,
// built for both targets.
#include <string>
#include <string_view>
#include <vector>

#include "win32/kernel32/processes.h"

namespace win32 {

std::vector<std::u16string> CommandLineToArgs(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  // The program name: up to the closing quote, or the first blank; no escapes.
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  if (i < line.size()) {
    std::u16string name;
    if (line[i] == u'"') {
      ++i;
      while (i < line.size() && line[i] != u'"') name += line[i++];
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && line[i] != u' ' && line[i] != u'\t') name += line[i++];
    }
    args.push_back(name);
  }
  for (;;) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size()) {
      char16_t c = line[i];
      if (!quoted && (c == u' ' || c == u'\t')) break;
      if (c == u'\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == u'\\') ++n, ++i;
        if (i < line.size() && line[i] == u'"') {
          arg.append(n / 2, u'\\');
          if (n % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(n, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

std::u16string QuoteArgument(std::u16string_view arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string_view::npos)
    return std::u16string(arg);
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"')
      out.append(backslashes * 2 + 1, u'\\');
    else
      out.append(backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

std::u16string CommandLineArguments(std::u16string_view line) {
  size_t i = 0;
  if (i < line.size() && line[i] == u'"') {
    ++i;
    while (i < line.size() && line[i] != u'"') ++i;
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] > u' ') ++i;
  }
  while (i < line.size() && line[i] <= u' ' && line[i] != 0) ++i;
  return std::u16string(line.substr(i));
}

}  // namespace win32
