// Version resources of the machine's files: GetFileVersionInfoSizeW, GetFileVersionInfoW
// and VerQueryValueW. A bare file name is looked for as a module is: the application's
// folder, the system folder (SysWOW64 for a 32-bit process on a 64-bit machine), then the
// Windows folder.
#pragma once

#include <string>

#include "win32/types.h"

namespace win32 {

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(VS_FIXEDFILEINFO) == 52 && offsetof(VS_FIXEDFILEINFO, dwFileVersionMS) == 8);
#endif

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

inline WORD HIWORD(DWORD value) { return static_cast<WORD>(value >> 16); }
inline WORD LOWORD(DWORD value) { return static_cast<WORD>(value & 0xFFFF); }

// The size of the file's version block (Windows may ask for more room than the block takes);
// 0 when it has none, with ERROR_RESOURCE_DATA_NOT_FOUND for a file without resources (not
// an image) and ERROR_RESOURCE_TYPE_NOT_FOUND for an image without a version. *handle is
// set to 0.
WIN32_IMPORT DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR file_name, LPDWORD handle);
// Copies up to `length` bytes of the version block into data; a smaller buffer receives the
// block truncated, and the call succeeds.
WIN32_IMPORT BOOL WINAPI GetFileVersionInfoW(LPCWSTR file_name, DWORD handle, DWORD length,
                                             LPVOID data);
// "\" gives the VS_FIXEDFILEINFO inside the block; other sub-blocks are not kept.
WIN32_IMPORT BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer,
                                        UINT* length);

// The contents of a system library that the machine keeps as a stand-in: its version is
// the machine fact `fact`, or `default_version` when the fact is absent.
std::string SystemLibraryStub(const std::string& fact, const std::string& default_version);

}  // namespace win32
