// Named sections of shared memory. Windows only: the machine tool's agent is the system's
// debug monitor through the section that OutputDebugString writes to.
#pragma once

#include "win32/types.h"

namespace win32 {

constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_READ = 0x0004;

WIN32_IMPORT HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes,
                                              DWORD protect, DWORD maximum_size_high,
                                              DWORD maximum_size_low, LPCWSTR name);
WIN32_IMPORT LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desired_access,
                                         DWORD file_offset_high, DWORD file_offset_low,
                                         SIZE_T bytes);
WIN32_IMPORT BOOL WINAPI UnmapViewOfFile(LPCVOID base);

}  // namespace win32
