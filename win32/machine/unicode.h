// UTF-8/UTF-16 conversion and the 1:1 upper-case folding of UTF-16 units that the
// stand-in uses for case-insensitive names (files, registry, processes, objects).
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// The one UTF-8 coder of the stand-in, code page 65001's too. Lossless for valid input; an
// unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// An ill-formed sequence becomes one U+FFFD per maximal subpart, as Unicode recommends (so
// "\xE2\x82z" gives U+FFFD 'z', "\xC0\x80" two U+FFFD).
std::u16string FromUtf8(std::string_view text);

// How an ill-formed UTF-8 sequence is replaced: one U+FFFD per maximal subpart (Unicode), or
// as Windows' MultiByteToWideChar does, which differs in one case: a lead byte and a first
// continuation byte outside the range the lead allows (an overlong form, a surrogate, a code
// point above U+10FFFF) make one U+FFFD together.
enum class Utf8Replacement { kMaximalSubpart, kWindows };

// The same conversions, appending to *out. With `strict` an unpaired surrogate or an
// ill-formed sequence fails instead of being replaced: false, with *out holding the part
// converted before it.
bool AppendUtf8(std::u16string_view text, bool strict, std::string* out);
bool AppendUtf16(std::string_view utf8, bool strict, std::u16string* out,
                 Utf8Replacement replacement = Utf8Replacement::kMaximalSubpart);

// Upper-cases each UTF-16 unit on its own (surrogates unchanged), as Windows folds names.
char16_t FoldUnit(char16_t unit);
std::u16string Fold(std::u16string_view text);
std::string FoldUtf8(std::string_view utf8);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// Length of a NUL-terminated wide string.
size_t WideLength(const char16_t* text);

}  // namespace win32
