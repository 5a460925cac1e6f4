// File streams and file status in a Windows build: the system C runtime's own, with the
// program's UTF-16 text passed as the runtime's wchar_t (the same 16-bit unit).
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "win32/kernel32/files.h"
#include "win32/kernel32/nls.h"
#include "win32/msvcrt/stdio.h"

namespace win32 {
namespace {

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

std::FILE* fopen(const char* ansi_path, const char* mode) { return std::fopen(ansi_path, mode); }

std::FILE* _wfopen(const char16_t* path, const char16_t* mode) {
  return ::_wfopen(Wide(path), Wide(mode));
}

int _fileno(std::FILE* stream) { return stream ? ::_fileno(stream) : -1; }

int _chsize_s(int fd, int64_t size) { return ::_chsize_s(fd, size); }

int _stat64i32(const char* ansi_path, struct _stat64i32* status) {
  int units = MultiByteToWideChar(CP_ACP, 0, ansi_path, -1, nullptr, 0);
  std::u16string path(units > 0 ? units : 0, u'\0');
  if (units <= 0 || MultiByteToWideChar(CP_ACP, 0, ansi_path, -1, path.data(), units) != units ||
      path.find_first_of(u"*?") != std::u16string::npos) {
    errno = ENOENT;
    return -1;
  }
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    errno = ENOENT;
    return -1;
  }
  FindClose(find);
  status->st_mode = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? _S_IFDIR : _S_IFREG;
  status->st_size = static_cast<int32_t>(data.nFileSizeLow);
  return 0;
}

}  // namespace win32
