#include "win32/shlwapi/shlwapi.h"

#include <cstring>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/memory.h"

namespace win32 {

DWORD SHDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  if (!sub_key || !*sub_key) return ERROR_INVALID_PARAMETER;
  return static_cast<DWORD>(RegDeleteTreeW(key, sub_key));
}

BOOL PathFileExistsW(LPCWSTR path) {
  return path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

LPWSTR StrDupW(LPCWSTR text) {
  if (!text) return nullptr;
  size_t length = 0;
  while (text[length]) ++length;
  auto* copy = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (length + 1) * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
  return copy;
}

}  // namespace win32
