// Converting through the code-page functions in the code-page tests, on both targets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/nls.h"

namespace win32::nls_testing {

// Converts with a size query first, as callers do; the last error is kept in *error.
inline std::u16string Decode(UINT cp, std::string_view bytes, DWORD flags = 0,
                             DWORD* error = nullptr) {
  SetLastError(ERROR_SUCCESS);
  const int size = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(cp, flags, bytes.data(), size, nullptr, 0);
  if (error) *error = GetLastError();
  if (needed <= 0) return u"<fail>";
  std::u16string out(static_cast<size_t>(needed), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), size, out.data(), needed), needed);
  return out;
}

inline std::string Encode(UINT cp, std::u16string_view text, DWORD flags = 0,
                          const char* default_char = nullptr, BOOL* used = nullptr,
                          DWORD* error = nullptr) {
  SetLastError(ERROR_SUCCESS);
  const int size = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(cp, flags, text.data(), size, nullptr, 0, default_char, used);
  if (error) *error = GetLastError();
  if (needed <= 0) return "<fail>";
  std::string out(static_cast<size_t>(needed), '\0');
  EXPECT_EQ(
      WideCharToMultiByte(cp, flags, text.data(), size, out.data(), needed, default_char, used),
      needed);
  return out;
}

inline std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace win32::nls_testing
