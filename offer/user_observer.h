// Receivers of what the member manager learns. Every operation has an empty default body.
#pragma once

#include "offer/coupon_info.h"

namespace Kx {

class IUserObserver {
 public:
  virtual ~IUserObserver() = default;
  virtual void OnLogin() {}
  virtual void OnLogout() {}
  virtual void OnUserInfo() {}
  virtual void OnVipInfo() {}
  // An offer record arrived. Called on the fetch thread with the manager's observer lock
  // held: copy what is needed (to the heap, to post it to a window) and return at once;
  // never call back into the manager from here. The record is lent for the call only.
  virtual void OnCouponInfo(const KxCouponInfo& info) {}
};

}  // namespace Kx
