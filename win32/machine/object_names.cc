#include "win32/machine/object_names.h"

#include "win32/machine/hash.h"

namespace win32 {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string* out, char16_t c, std::u16string_view also_kept) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
      c == u'-' || c == u'_' || also_kept.find(c) != std::u16string_view::npos) {
    out->push_back(static_cast<char>(c));
    return;
  }
  out->push_back('%');
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(c >> shift) & 0xF]);
}

}  // namespace

std::string ObjectFileName(std::u16string_view name, const ObjectNameRule& rule) {
  std::string escaped;
  for (char16_t c : name) AppendEscaped(&escaped, c, rule.also_kept);
  if (escaped.size() <= rule.max_whole && escaped != "." && escaped != "..") return escaped;
  std::string shortened;
  if (rule.whole_escapes) {
    for (char16_t c : name) {
      std::string unit;
      AppendEscaped(&unit, c, rule.also_kept);
      if (shortened.size() + unit.size() > rule.prefix) break;
      shortened += unit;
    }
  } else {
    shortened = escaped.substr(0, rule.prefix);
  }
  shortened.push_back('~');
  const uint64_t hash = Fnv1a(name, 0);
  for (int shift = 60; shift >= 0; shift -= 4) shortened.push_back(kHex[(hash >> shift) & 0xF]);
  return shortened;
}

}  // namespace win32
