// shlwapi: the shell's light helpers over the registry and the file system.
#pragma once

#include "win32/advapi32/registry.h"
#include "win32/types.h"

namespace win32 {

// Deletes a subkey with everything below it (RegDeleteTreeW); an empty name is refused.
WIN32_IMPORT DWORD WINAPI SHDeleteKeyW(HKEY key, LPCWSTR sub_key);
// Whether a file or folder is at the path.
WIN32_IMPORT BOOL WINAPI PathFileExistsW(LPCWSTR path);
// A copy of `text` from LocalAlloc, which the caller frees with LocalFree; null for a null
// text or when no memory is left.
WIN32_IMPORT LPWSTR WINAPI StrDupW(LPCWSTR text);

}  // namespace win32
