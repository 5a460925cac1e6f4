#include "win32/kernel32/file_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "win32/kernel32/descriptor_object.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_create.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/pipes.h"
#include "win32/machine/paths.h"
#include "win32/machine/strbuf.h"

namespace win32 {
namespace {

constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;

HANDLE Failed(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE) {
  if (!file_name) return Failed(ERROR_INVALID_PARAMETER);
  if (IsPipeName(file_name))
    return OpenNamedPipeClient(file_name, desired_access, flags_and_attributes);
  if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING)
    return Failed(ERROR_INVALID_PARAMETER);
  std::u16string full;
  std::string host;
  DWORD error = ERROR_SUCCESS;
  if (!FullWindowsPath(file_name, &full, &error) || !HostPathOf(full, &host, &error))
    return Failed(error);
  if (creation_disposition != OPEN_EXISTING || (desired_access & kWriteAccess)) {
    bool existed = false;
    ScopedFd fd =
        CreateHostFile(full, host, creation_disposition,
                       (desired_access & (GENERIC_READ | FILE_READ_DATA)) != 0, &error, &existed);
    if (!fd) return Failed(error);
    const bool reopened =
        existed && (creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS);
    SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return InsertHandle(std::make_shared<DescriptorObject>(std::move(fd)));
  }
  bool own_link = (flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  ScopedFd fd(::open(host.c_str(), O_PATH | O_CLOEXEC | (own_link ? O_NOFOLLOW : 0)));
  if (!fd) return Failed(errno == ENOENT ? MissingPathError(host) : ErrorFromErrno(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Failed(ERROR_ACCESS_DENIED);
  if (S_ISDIR(st.st_mode) && !(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS))
    return Failed(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && (desired_access & (GENERIC_READ | FILE_READ_DATA))) {
    // Reading needs a descriptor that reads: reopen what the path descriptor names.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    ScopedFd data(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (!data) return Failed(ErrorFromErrno(errno));
    fd = std::move(data);
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::make_shared<DescriptorObject>(std::move(fd)));
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR file_path, DWORD file_path_length,
                                DWORD flags) {
  std::shared_ptr<KernelObject> object = LookupHandle(file);
  if (!object) return 0;
  int fd = object->HostFd();
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DWORD volume = flags & 0x7;
  if ((flags & ~DWORD{0xF}) != 0 || (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE &&
                                     volume != VOLUME_NAME_GUID && volume != VOLUME_NAME_NT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::string host(4096, '\0');
  ssize_t n = ::readlink(self.c_str(), host.data(), host.size());
  if (n <= 0 || static_cast<size_t>(n) >= host.size() || host[0] != '/') {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  host.resize(static_cast<size_t>(n));
  std::u16string path = WindowsPathOf(host);
  path = volume == VOLUME_NAME_DOS ? u"\\\\?\\" + path : path.substr(2);
  DWORD result = ReturnString(path, file_path, file_path_length);
  SetLastError(ERROR_SUCCESS);
  return result;
}

}  // namespace win32
