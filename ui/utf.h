// UTF-8 / UTF-16 conversions for the framework's texts; invalid sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace ui {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

}  // namespace ui
