#include "win32/shlwapi/shlwapi.h"

#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"

namespace win32 {

DWORD SHDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  if (!sub_key || !*sub_key) return ERROR_INVALID_PARAMETER;
  return static_cast<DWORD>(RegDeleteTreeW(key, sub_key));
}

BOOL PathFileExistsW(LPCWSTR path) {
  return path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace win32
