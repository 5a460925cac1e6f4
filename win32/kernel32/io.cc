#include "win32/kernel32/io.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "win32/kernel32/descriptor_object.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/overlapped_objects.h"

namespace win32 {
namespace {

// write(2) with SIGPIPE held back on this thread and any SIGPIPE it raised consumed, so
// that a pipe without a reader gives EPIPE instead of ending the process.
ssize_t WriteQuietly(int fd, const void* data, size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

}  // namespace

BOOL CreatePipe(HANDLE* read_pipe, HANDLE* write_pipe, LPSECURITY_ATTRIBUTES, DWORD size) {
  if (!read_pipe || !write_pipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  // Both ends are close-on-exec: a child gets a copy only through the dup2 of its standard
  // handles.
  ScopedFd read_end(fds[0]);
  ScopedFd write_end(fds[1]);
  if (size > 0) ::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(size));  // a hint only
  *read_pipe = InsertHandle(std::make_shared<DescriptorObject>(std::move(read_end)));
  *write_pipe = InsertHandle(std::make_shared<DescriptorObject>(std::move(write_end)));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

// The descriptor behind a handle without I/O of its own, for a synchronous transfer, and the
// object that keeps it open; null, with the last error set, when the arguments are wrong or
// the handle has no descriptor.
std::shared_ptr<KernelObject> SyncTarget(HANDLE file, bool arguments_ok, int* fd) {
  if (!arguments_ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<KernelObject> object = LookupHandle(file);
  if (!object) return nullptr;
  *fd = object->HostFd();
  if (*fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED overlapped) {
  if (bytes_read) *bytes_read = 0;
  if (std::shared_ptr<IoObject> io = LookupHandleAs<IoObject>(file))
    return io->Read(buffer, bytes_to_read, bytes_read, overlapped);
  int fd = -1;
  // Keep the object, and so its descriptor, alive for the whole read.
  std::shared_ptr<KernelObject> object =
      SyncTarget(file, !overlapped && (buffer || !bytes_to_read), &fd);
  if (!object) return FALSE;
  if (bytes_to_read == 0) return TRUE;
  ssize_t n;
  do {
    n = ::read(fd, buffer, bytes_to_read);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (n == 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
  }
  if (bytes_read) *bytes_read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped) {
  if (bytes_written) *bytes_written = 0;
  if (std::shared_ptr<IoObject> io = LookupHandleAs<IoObject>(file))
    return io->Write(buffer, bytes_to_write, bytes_written, overlapped);
  int fd = -1;
  std::shared_ptr<KernelObject> object =
      SyncTarget(file, !overlapped && (buffer || !bytes_to_write), &fd);
  if (!object) return FALSE;
  const char* data = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < bytes_to_write) {
    ssize_t n = WriteQuietly(fd, data + done, bytes_to_write - done);
    if (n < 0) {
      if (bytes_written) *bytes_written = done;
      SetLastError(ErrorFromErrno(errno));
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (bytes_written) *bytes_written = done;
  return TRUE;
}

}  // namespace win32
