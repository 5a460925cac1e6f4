// The C runtime's file streams and file status over the machine's drives: the path is a
// Windows path (in the ANSI code page for the narrow functions); the stream is the host's.
#pragma once

#include <cstdint>
#include <cstdio>

namespace win32 {

// fopen with a Windows path. Null, with errno set, when the path is invalid (a name
// Windows refuses gives EINVAL), the file cannot be opened, or it is a folder.
std::FILE* fopen(const char* ansi_path, const char* mode);
std::FILE* _wfopen(const char16_t* path, const char16_t* mode);

// The descriptor of a stream, and setting a file's size through it (0 or an errno value).
int _fileno(std::FILE* stream);
int _chsize_s(int fd, int64_t size);

// The runtime's 64-bit-time, 32-bit-size status record, as far as callers read it.
struct _stat64i32 {
  uint32_t st_mode;
  int32_t st_size;  // the low 32 bits of the size
};
// The Windows runtime's <sys/stat.h> has them as macros of the same values.
#ifndef _S_IFDIR
constexpr uint32_t _S_IFDIR = 0x4000;
#endif
#ifndef _S_IFREG
constexpr uint32_t _S_IFREG = 0x8000;
#endif

// 0 on success, -1 with errno set otherwise.
int _stat64i32(const char* ansi_path, struct _stat64i32* status);

}  // namespace win32
