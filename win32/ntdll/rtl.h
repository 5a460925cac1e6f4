// The run-time library of ntdll: the version of the running system.
//
// The version is machine.json "windows_version", "major.minor.build" (default 10.0.19045).
#pragma once

#include "win32/types.h"

namespace win32 {

// The version of the running system; the build number carries 0xF0000000 in its high
// bits (a free build), as Windows reports it. Null pointers are skipped.
WIN32_IMPORT void WINAPI RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);

}  // namespace win32
