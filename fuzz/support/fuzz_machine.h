// A fresh machine in a temporary folder (in memory when /dev/shm exists), bound to the
// fuzzing process for its whole run and removed when the process exits normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/machine/store.h"

namespace kxfuzz {

// Creates and binds the machine on first call; aborts when that fails (a fuzzer without its
// machine would only report noise). `offline`: enter as the machine tool does.
const std::string& FuzzMachine(bool offline = false);

// Fuzzing only: every registry change made while it lives is undone when it ends, so that
// each input starts from the same registry. One write transaction of the machine's database
// spans the input and is rolled back; the registry calls inside join it, so their commits
// write nothing to disk. Made after FuzzMachine().
class RegistryRollback {
 public:
  RegistryRollback();
  RegistryRollback(const RegistryRollback&) = delete;
  RegistryRollback& operator=(const RegistryRollback&) = delete;

 private:
  win32::Transaction transaction_;
};

// Reads fuzzer bytes from the front: each call takes what it needs, zeros once the bytes
// are used up.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
    return v;
  }
  // The rest of the bytes.
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// UTF-16LE units of the bytes (an odd last byte is dropped).
std::u16string Units(const std::string& bytes);

}  // namespace kxfuzz
