#include "win32/machine/pending.h"

namespace win32 {
namespace {

constexpr char16_t kPrefix[] = u"\\??\\";

std::u16string StripPrefix(std::u16string s) {
  if (!s.empty() && s[0] == u'!') s.erase(0, 1);
  if (s.rfind(kPrefix, 0) == 0) s.erase(0, 4);
  return s;
}

}  // namespace

std::vector<PendingOperation> ParsePendingOperations(std::u16string units) {
  // Each string ends with a NUL and the list with one more; empty strings inside the list
  // are the empty targets of deletions.
  if (!units.empty() && units.back() == 0) units.pop_back();
  std::vector<std::u16string> strings;
  size_t start = 0;
  while (start < units.size()) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    strings.push_back(units.substr(start, end - start));
    start = end + 1;
  }
  std::vector<PendingOperation> out;
  for (size_t i = 0; i < strings.size(); i += 2) {
    PendingOperation op;
    op.source = StripPrefix(strings[i]);
    if (i + 1 < strings.size()) {
      op.replace = !strings[i + 1].empty() && strings[i + 1][0] == u'!';
      op.target = StripPrefix(strings[i + 1]);
    }
    out.push_back(std::move(op));
  }
  return out;
}

}  // namespace win32
