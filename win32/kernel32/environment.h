// The process's environment variables. Windows only: the machine tool's agent reads the
// system's folders and user from them; the stand-in's programs get them from the machine.
#pragma once

#include "win32/types.h"

namespace win32 {

// The length copied without the NUL; when the buffer is too small, the size needed with
// the NUL; 0 (ERROR_ENVVAR_NOT_FOUND) when there is no such variable.
WIN32_IMPORT DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

}  // namespace win32
