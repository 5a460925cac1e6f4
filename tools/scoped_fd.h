// A host file descriptor that closes itself, for the tools that work on the host directly.
#pragma once

#include <unistd.h>

#include "base/scoped_handle.h"

namespace kxtools {

struct FdTraits {
  using Handle = int;
  static int InvalidValue() { return -1; }
  static bool IsValid(int fd) { return fd >= 0; }
  static void Free(int fd) { ::close(fd); }
};
using ScopedFd = Kx::ScopedGeneric<FdTraits>;

}  // namespace kxtools
