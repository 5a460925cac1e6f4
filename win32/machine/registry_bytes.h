// The bytes of registry data: UTF-16 units and DWORDs little-endian, on both targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win32::regstore {

std::u16string UnitsOf(std::string_view bytes);  // an odd last byte is left out
std::string BytesOf(std::u16string_view units);
std::string SzBytes(std::u16string_view text);  // the units and one NUL unit
std::string DwordBytes(uint32_t value);
uint32_t DwordOf(std::string_view bytes);  // the first 4 bytes; 0 when shorter

}  // namespace win32::regstore
