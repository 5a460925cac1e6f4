// A stable 64-bit hash (FNV-1a) for the stand-in's made-up identifiers and file names.
#pragma once

#include <cstdint>
#include <string_view>

namespace win32 {

inline uint64_t Fnv1aByte(uint64_t h, unsigned char byte) { return (h ^ byte) * 0x100000001b3ull; }

inline uint64_t Fnv1a(std::string_view text, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : text) h = Fnv1aByte(h, c);
  return h;
}

// Over the little-endian bytes of UTF-16 units.
inline uint64_t Fnv1a(std::u16string_view text, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (char16_t c : text) {
    h = Fnv1aByte(h, static_cast<unsigned char>(c & 0xFF));
    h = Fnv1aByte(h, static_cast<unsigned char>(c >> 8));
  }
  return h;
}

}  // namespace win32
