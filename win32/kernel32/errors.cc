#include "win32/kernel32/errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace win32 {
namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EPIPE:
      return ERROR_NO_DATA;
    case EFAULT:
      return ERROR_NOACCESS;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD PathErrorFromErrno(int error, PathLookup lookup) {
  if (error == ENOENT && lookup == PathLookup::kFolder) return ERROR_PATH_NOT_FOUND;
  return ErrorFromErrno(error);
}

DWORD PipeErrorFromErrno(int error, PathLookup lookup) {
  switch (error) {
    case ECONNREFUSED:
      return ERROR_FILE_NOT_FOUND;
    case EAGAIN:
      return ERROR_PIPE_BUSY;
    default:
      return PathErrorFromErrno(error, lookup);
  }
}

DWORD MissingPathError(const std::string& host) {
  const std::string folder = host.substr(0, host.rfind('/'));
  struct stat st;
  if (folder.empty() || (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return PathErrorFromErrno(ENOENT, PathLookup::kLastComponent);
  return PathErrorFromErrno(ENOENT, PathLookup::kFolder);
}

}  // namespace win32
