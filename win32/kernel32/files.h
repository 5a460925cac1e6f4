// Files and folders of the machine's drives, with Windows semantics: case-insensitive
// names, the read-only attribute enforced, links shown as reparse points, files in use by
// live machine processes protected from deletion.
#pragma once

#include "win32/types.h"

namespace win32 {

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// dwReserved0 of a reparse point's find data: its reparse tag.
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(WIN32_FIND_DATAW) == 592);
#endif

WIN32_IMPORT DWORD WINAPI GetFileAttributesW(LPCWSTR file_name);
// Only FILE_ATTRIBUTE_READONLY is kept; the other settable attributes are accepted.
WIN32_IMPORT BOOL WINAPI SetFileAttributesW(LPCWSTR file_name, DWORD attributes);

// "dir\*.*", "dir\*", "dir\name" or wildcard patterns with * and ?; "." and ".." come
// first for folders other than a drive root. Names longer than MAX_PATH - 1 are skipped.
WIN32_IMPORT HANDLE WINAPI FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data);
WIN32_IMPORT BOOL WINAPI FindNextFileW(HANDLE find_file, LPWIN32_FIND_DATAW find_data);
WIN32_IMPORT BOOL WINAPI FindClose(HANDLE find_file);

WIN32_IMPORT BOOL WINAPI CreateDirectoryW(LPCWSTR path_name, LPSECURITY_ATTRIBUTES security);
// A link (junction, symbolic link) is removed itself, never what it points to.
WIN32_IMPORT BOOL WINAPI RemoveDirectoryW(LPCWSTR path_name);
// The image or a loaded module of a live process cannot be deleted: ERROR_ACCESS_DENIED, as
// Windows answers for a mapped file.
WIN32_IMPORT BOOL WINAPI DeleteFileW(LPCWSTR file_name);
// Writes through a link at the target name, as Windows does; callers that must not use
// an existing name pass fail_if_exists.
WIN32_IMPORT BOOL WINAPI CopyFileW(LPCWSTR existing_file_name, LPCWSTR new_file_name,
                                   BOOL fail_if_exists);
WIN32_IMPORT BOOL WINAPI MoveFileW(LPCWSTR existing_file_name, LPCWSTR new_file_name);
// MOVEFILE_DELAY_UNTIL_REBOOT records the operation in the Session Manager's
// PendingFileRenameOperations (an elevated process only); a null new name deletes.
WIN32_IMPORT BOOL WINAPI MoveFileExW(LPCWSTR existing_file_name, LPCWSTR new_file_name,
                                     DWORD flags);

// The length of the path without its NUL, or, when the buffer is too small, the size needed
// with the NUL. Every unit of the buffer that is not the path is cleared to zero.
WIN32_IMPORT DWORD WINAPI GetTempPathW(DWORD buffer_length, LPWSTR buffer);
WIN32_IMPORT DWORD WINAPI GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path,
                                            DWORD buffer_length);
WIN32_IMPORT DWORD WINAPI GetLongPathNameW(LPCWSTR short_path, LPWSTR long_path,
                                           DWORD buffer_length);
WIN32_IMPORT DWORD WINAPI GetFullPathNameW(LPCWSTR file_name, DWORD buffer_length, LPWSTR buffer,
                                           LPWSTR* file_part);
WIN32_IMPORT DWORD WINAPI GetCurrentDirectoryW(DWORD buffer_length, LPWSTR buffer);
WIN32_IMPORT BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path_name);

}  // namespace win32
