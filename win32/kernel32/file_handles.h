// Opening files and folders by name for queries, and the final path of an open handle:
// the path with every link (junction, symbolic link) of every component resolved.
#pragma once

#include "win32/types.h"

namespace win32 {

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

constexpr DWORD FILE_NAME_NORMALIZED = 0x0;
constexpr DWORD FILE_NAME_OPENED = 0x8;
constexpr DWORD VOLUME_NAME_DOS = 0x0;
constexpr DWORD VOLUME_NAME_GUID = 0x1;
constexpr DWORD VOLUME_NAME_NT = 0x2;
constexpr DWORD VOLUME_NAME_NONE = 0x4;

// A pipe name ("\\.\pipe\NAME") opens the client end of a named pipe (pipes.h).
// Opens or creates a file. With write access, or a disposition other than OPEN_EXISTING, the
// file is opened for writing: CREATE_NEW fails on an existing file with ERROR_FILE_EXISTS,
// OPEN_EXISTING and TRUNCATE_EXISTING on a missing one with ERROR_FILE_NOT_FOUND;
// CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with ERROR_ALREADY_EXISTS as
// the last error; a read-only file or a folder fails with ERROR_ACCESS_DENIED. Sharing
// modes are not enforced. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS (else ERROR_ACCESS_DENIED). Links are followed unless
// FILE_FLAG_OPEN_REPARSE_POINT is given; a chain of links that never ends fails with
// ERROR_CANT_RESOLVE_FILENAME, a link whose target is missing with ERROR_FILE_NOT_FOUND
// or ERROR_PATH_NOT_FOUND. Closed with CloseHandle.
WIN32_IMPORT HANDLE WINAPI CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                                       LPSECURITY_ATTRIBUTES security, DWORD creation_disposition,
                                       DWORD flags_and_attributes, HANDLE template_file);

// The path of the file the handle has open, as the file system names it (case as stored).
// VOLUME_NAME_DOS gives "\\?\C:\...", VOLUME_NAME_NONE the path without its drive; the
// others fail with ERROR_NOT_SUPPORTED. The result is the length without the NUL, or,
// when the buffer is too small, the size needed including the NUL (nothing written).
WIN32_IMPORT DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR file_path,
                                                    DWORD file_path_length, DWORD flags);

}  // namespace win32
