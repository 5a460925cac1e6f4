// A stable 64-bit hash (FNV-1a) for the stand-in's made-up identifiers.
#pragma once

#include <cstdint>
#include <string_view>

namespace win32 {

inline uint64_t Fnv1a(std::string_view text, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace win32
