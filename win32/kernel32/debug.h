// Debug output: each string is recorded in the machine's desktop log as a debugger would
// show it.
#pragma once

#include "win32/types.h"

namespace win32 {

WIN32_IMPORT void WINAPI OutputDebugStringW(LPCWSTR text);  // null is an empty string

}  // namespace win32
