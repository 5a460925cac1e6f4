#include "win32/msvcrt/stdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/nls.h"
#include "win32/machine/paths.h"

namespace win32 {
namespace {

std::u16string FromAnsi(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return std::u16string();
  const int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), units);
  return wide;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    default:
      return ENOENT;
  }
}

// The host path of a Windows path; false with errno set.
bool HostOf(const std::u16string& path, std::string* host) {
  std::u16string full;
  DWORD error = 0;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (!FullWindowsPath(path, &full, &error) || !HostPathOf(full, host, &error)) {
    errno = ErrnoOf(error);
    return false;
  }
  return true;
}

std::FILE* OpenHost(const std::string& host, const char* mode) {
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EACCES;
      return nullptr;
    }
    // Read-only is enforced here, since the host lets its owner and root write anyway.
    const bool writes = std::strpbrk(mode, "wa+") != nullptr;
    if (writes && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      errno = EACCES;
      return nullptr;
    }
  }
  // The runtime's "b" and "t" mean nothing to the host; "e" keeps the stream from children.
  std::string host_mode;
  for (const char* c = mode; *c; ++c)
    if (*c == 'r' || *c == 'w' || *c == 'a' || *c == '+') host_mode += *c;
  host_mode += 'e';
  return std::fopen(host.c_str(), host_mode.c_str());
}

}  // namespace

std::FILE* fopen(const char* ansi_path, const char* mode) {
  if (!ansi_path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string host;
  if (!HostOf(FromAnsi(ansi_path), &host)) return nullptr;
  return OpenHost(host, mode);
}

std::FILE* _wfopen(const char16_t* path, const char16_t* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string host;
  if (!HostOf(path, &host)) return nullptr;
  std::string narrow_mode;
  for (const char16_t* c = mode; *c; ++c) narrow_mode += static_cast<char>(*c & 0x7F);
  return OpenHost(host, narrow_mode.c_str());
}

int _fileno(std::FILE* stream) { return stream ? ::fileno(stream) : -1; }

int _chsize_s(int fd, int64_t size) {
  if (fd < 0 || size < 0) return EINVAL;
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int _stat64i32(const char* ansi_path, struct _stat64i32* status) {
  if (!ansi_path || !status) {
    errno = EINVAL;
    return -1;
  }
  std::string host;
  if (!HostOf(FromAnsi(ansi_path), &host)) {
    errno = ENOENT;  // the runtime's answer for any name it cannot find, refused ones too
    return -1;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return -1;
  status->st_mode = S_ISDIR(st.st_mode) ? _S_IFDIR : _S_IFREG;
  status->st_size = static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
  return 0;
}

}  // namespace win32
