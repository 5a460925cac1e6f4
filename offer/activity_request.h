// One request to the marketing service, as the member manager fills it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "offer/coupon_info.h"

namespace Kx {

struct KxActivityRequest {
  std::u16string url;        // full address of the activity service
  std::u16string productId;  // the product's name, also the key of its install record
  std::u16string sProductId;
  std::u16string sProductChannel;
  std::u16string token;  // the user token the product stored
  uint32_t scene = 1;
  uint32_t requestType = 0;
  // Receives the parsed offer, on the requesting thread; the record is lent for the call.
  std::function<void(const KxCouponInfo&)> onResult;
};

}  // namespace Kx
