// Ordinal comparison of UTF-16 strings, with Windows' own upper-case folding of each unit
// when case is ignored (the folding the file system and the registry use for names).
#pragma once

#include "win32/types.h"

namespace win32 {

constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// A length of -1 takes the string up to its NUL. 0 (with ERROR_INVALID_PARAMETER) for a
// null string or a length below -1.
WIN32_IMPORT int WINAPI CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2,
                                             int count2, BOOL ignore_case);

// Compares two strings without regard to case: below, at or above 0 as the first sorts before,
// equal to or after the second. A null string sorts before every other. Windows compares by
// its locale's rules; here by the same folding as CompareStringOrdinal, which agrees with them
// on which names are equal.
WIN32_IMPORT int WINAPI lstrcmpiW(LPCWSTR string1, LPCWSTR string2);

}  // namespace win32
