// The desktop window. Windows only: the machine tool's agent asks for it so that Wine's
// desktop process runs before a program starts, rather than as a process that program
// started.
#pragma once

#include "win32/types.h"

namespace win32 {

WIN32_IMPORT HWND WINAPI GetDesktopWindow();

}  // namespace win32
