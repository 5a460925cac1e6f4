// The offer that the marketing service answered: plain values, copied between threads.
#pragma once

#include <cstdint>
#include <string>

namespace Kx {

struct KxMemberBadge {
  bool show = false;
  std::u16string text;
  std::u16string url;        // the badge picture
  std::u16string imagePath;  // the local copy of that picture
  int32_t windowsWidth = 0;
  int32_t windowsHeight = 0;
};

struct KxCouponInfo {
  bool show = false;
  std::u16string url;  // the offer picture
  int32_t windowsWidth = 0;
  int32_t windowsHeight = 0;
  std::u16string linkUrl;  // the offer page
  uint32_t scene = 1;
  int64_t countDown = 0;
  KxMemberBadge memberBadge;
};

}  // namespace Kx
