// A kernel object that is one host descriptor (a file opened by name, an end of an anonymous
// pipe): reads and writes go straight to the descriptor, which closes with the last handle.
#pragma once

#include <utility>

#include "win32/kernel32/handles.h"
#include "win32/machine/scoped_fd.h"

namespace win32 {

class DescriptorObject final : public KernelObject {
 public:
  explicit DescriptorObject(ScopedFd fd) : fd_(std::move(fd)) {}
  int HostFd() const override { return fd_.get(); }

 private:
  ScopedFd fd_;
};

}  // namespace win32
