#include "win32/machine/unicode.h"

namespace win32 {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendCodePoint(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendCodePoint(char32_t cp, std::u16string* out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

bool AppendUtf8(std::u16string_view text, bool strict, std::string* out) {
  out->reserve(out->size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendCodePoint(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      if (strict) return false;
      AppendCodePoint(kReplacement, out);
    } else {
      AppendCodePoint(unit, out);
    }
  }
  return true;
}

bool AppendUtf16(std::string_view utf8, bool strict, std::u16string* out,
                 Utf8Replacement replacement) {
  out->reserve(out->size() + utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out->push_back(b);
      ++i;
      continue;
    }
    // The lead byte gives the number of trail bytes and the range of the first one, which
    // excludes overlong forms, surrogates and code points above U+10FFFF.
    int trail = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      trail = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      trail = 2;
      cp = b & 0x0F;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      trail = 3;
      cp = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    size_t used = 1;
    bool ok = trail > 0;
    for (int k = 0; ok && k < trail; ++k) {
      if (i + used >= n) {
        ok = false;
        break;
      }
      const unsigned char c = s[i + used];
      if (c < (k == 0 ? low : 0x80) || c > (k == 0 ? high : 0xBF)) {
        ok = false;
        // Windows takes a first continuation byte that is one, but out of the lead's range,
        // into the same U+FFFD.
        if (replacement == Utf8Replacement::kWindows && k == 0 && c >= 0x80 && c <= 0xBF) ++used;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      ++used;
    }
    if (!ok) {
      // `used` bytes are replaced together: the maximal subpart of an ill-formed sequence, or
      // Windows' longer one.
      if (strict) return false;
      out->push_back(kReplacement);
    } else {
      AppendCodePoint(cp, out);
    }
    i += used;
  }
  return true;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(text, false, &out);
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  AppendUtf16(text, false, &out);
  return out;
}

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out) unit = FoldUnit(unit);
  return out;
}

std::string FoldUtf8(std::string_view utf8) { return ToUtf8(Fold(FromUtf8(utf8))); }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  return true;
}

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

}  // namespace win32
