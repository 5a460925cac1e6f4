// The system's upper case of text. Windows only: the stand-in folds names itself.
#pragma once

#include "win32/types.h"

namespace win32 {

// Converts `length` units in place; the number converted.
WIN32_IMPORT DWORD WINAPI CharUpperBuffW(LPWSTR text, DWORD length);

}  // namespace win32
