// The process-wide keeper of the member's offers: runs the marketing request on a fetch
// thread of its own and tells the registered observers when an offer record has arrived.
//
// From the window (user-interface thread):
//   KxUserManager::Instance().AddObserver(this);
//   KxUserManager::Instance().RequestCouponInfo({2, 0, u"", u""});
// and in IUserObserver::OnCouponInfo (fetch thread), when info.show is set, a heap copy of
// the record is posted to the window with message 1125, whose handler then owns it.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/sync.h"
#include "base/thread.h"
#include "offer/activity_request.h"
#include "offer/coupon_info.h"
#include "offer/user_observer.h"

namespace Kx {

struct KxCouponRequestArgs {
  uint32_t scene = 2;
  uint32_t requestType = 0;
  std::u16string sProductId;
  std::u16string sProductChannel;
};

class KxUserManager {
 public:
  // The product whose install record the request reads, and the data folders' name.
  static constexpr char16_t kProductId[] = u"OrvaneRUZUrevivaer";

  static KxUserManager& Instance();

  // Appends an observer (not owned; it must outlive the manager's use of it).
  void AddObserver(IUserObserver* observer);
  // Takes an observer off the list; once it returns, no call to it is running or will start.
  void RemoveObserver(IUserObserver* observer);
  // Starts one request in the background, unless one is still running (then it is
  // dropped). The same thread object serves every request.
  void RequestCouponInfo(const KxCouponRequestArgs& args);
  // Calls OnCouponInfo of every observer, in registration order, under the observer lock.
  void NotifyCouponInfo(const KxCouponInfo& info);
  // The request description of the last scene and request type (not sent).
  Json::Value BuildOfferPageJson();

  // True while a request runs.
  bool IsFetching();
  // Waits until no request runs; false when the limit passed first.
  bool WaitForFetch(win32::DWORD milliseconds);

  // The address of the marketing service's activity endpoint.
  static std::u16string ActivityUrl();

  KxUserManager(const KxUserManager&) = delete;
  KxUserManager& operator=(const KxUserManager&) = delete;

 private:
  KxUserManager() = default;
  ~KxUserManager();

  KxActivityRequest* NewRequest(uint32_t scene, uint32_t request_type,
                                const std::u16string& s_product_id,
                                const std::u16string& s_product_channel);
  static void FetchProcedure(void* argument);

  KxCriticalSection observer_lock_;
  std::vector<IUserObserver*> observers_;
  KxCriticalSection thread_lock_;  // guards fetch_thread_
  KxRefPtr<KxThread> fetch_thread_;
  uint32_t last_scene_ = 1;
  uint32_t last_request_type_ = 0;
};

}  // namespace Kx
