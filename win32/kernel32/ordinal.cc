#include "win32/kernel32/ordinal.h"

#include "win32/kernel32/errors.h"
#include "win32/machine/unicode.h"

namespace win32 {

int CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2,
                         BOOL ignore_case) {
  if (!string1 || !string2 || count1 < -1 || count2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n1 = count1 < 0 ? WideLength(string1) : static_cast<size_t>(count1);
  size_t n2 = count2 < 0 ? WideLength(string2) : static_cast<size_t>(count2);
  for (size_t i = 0; i < n1 && i < n2; ++i) {
    char16_t a = ignore_case ? FoldUnit(string1[i]) : string1[i];
    char16_t b = ignore_case ? FoldUnit(string2[i]) : string2[i];
    if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (n1 == n2) return CSTR_EQUAL;
  return n1 < n2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

int lstrcmpiW(LPCWSTR string1, LPCWSTR string2) {
  if (!string1 || !string2) return string1 ? 1 : string2 ? -1 : 0;
  return CompareStringOrdinal(string1, -1, string2, -1, TRUE) - CSTR_EQUAL;
}

}  // namespace win32
