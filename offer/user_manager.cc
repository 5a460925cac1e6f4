#include "offer/user_manager.h"

#include <chrono>
#include <memory>
#include <thread>

#include "base/path.h"
#include "offer/coupon_utils.h"
#include "stat/endpoints.h"

namespace Kx {

KxUserManager& KxUserManager::Instance() {
  // The fetch procedure uses the utilities; made first, they are destroyed after the
  // manager's destructor has waited for a running fetch.
  KxCouponUtils::Instance();
  static KxUserManager manager;
  return manager;
}

KxUserManager::~KxUserManager() {
  // A fetch still running keeps its own reference to its thread object; it must not reach
  // a destroyed manager, so the end of the process waits for it (at most its time-outs).
  WaitForFetch(10 * 1000);
}

std::u16string KxUserManager::ActivityUrl() { return kMarketingActivityUrl; }

void KxUserManager::AddObserver(IUserObserver* observer) {
  KxAutoLock lock(observer_lock_);
  observers_.push_back(observer);
}

void KxUserManager::RemoveObserver(IUserObserver* observer) {
  KxAutoLock lock(observer_lock_);
  std::erase(observers_, observer);
}

KxActivityRequest* KxUserManager::NewRequest(uint32_t scene, uint32_t request_type,
                                             const std::u16string& s_product_id,
                                             const std::u16string& s_product_channel) {
  auto* request = new KxActivityRequest();
  request->url = ActivityUrl();
  request->productId = kProductId;
  request->sProductId = s_product_id;
  request->sProductChannel = s_product_channel;
  request->scene = scene;
  request->requestType = request_type;
  KxCouponUtils::ReadUserToken(u"01", &request->token);
  request->onResult = [this](const KxCouponInfo& info) { NotifyCouponInfo(info); };
  return request;
}

void KxUserManager::RequestCouponInfo(const KxCouponRequestArgs& args) {
  KxAutoLock lock(thread_lock_);
  if (fetch_thread_ && fetch_thread_->IsRunning()) return;
  if (!fetch_thread_) fetch_thread_ = KxRefPtr<KxThread>(new KxThread(&FetchProcedure, nullptr));
  if (!fetch_thread_) return;
  std::unique_ptr<KxActivityRequest> request(
      NewRequest(args.scene, args.requestType, args.sProductId, args.sProductChannel));
  if (!fetch_thread_->SetArgument(request.get()) || !fetch_thread_->Start()) return;
  // The fetch procedure owns the request now.
  request.release();
  last_scene_ = args.scene;
  last_request_type_ = args.requestType;
}

void KxUserManager::FetchProcedure(void* argument) {
  // Destroyed on every path, also when the request raises.
  std::unique_ptr<KxActivityRequest> request(static_cast<KxActivityRequest*>(argument));
  std::u16string folder;
  GetAppDataFolder(kProductId, true, &folder);
  folder = CombinePath(folder, u"VipData");
  if (!PathExists(folder)) CreateDirectoryTree(folder);
  KxCouponUtils::Instance().SetDataFolder(folder);
  KxCouponUtils::Instance().RequestActivity(*request);
}

void KxUserManager::NotifyCouponInfo(const KxCouponInfo& info) {
  KxAutoLock lock(observer_lock_);
  // The list as it stood when the walk began.
  const std::vector<IUserObserver*> observers = observers_;
  for (IUserObserver* observer : observers)
    if (observer) observer->OnCouponInfo(info);
}

Json::Value KxUserManager::BuildOfferPageJson() {
  uint32_t scene, request_type;
  {
    KxAutoLock lock(thread_lock_);
    scene = last_scene_;
    request_type = last_request_type_;
  }
  std::unique_ptr<KxActivityRequest> request(NewRequest(scene, request_type, u"", u""));
  return KxCouponUtils::BuildActivityJson(*request);
}

bool KxUserManager::IsFetching() {
  KxAutoLock lock(thread_lock_);
  return fetch_thread_ && fetch_thread_->IsRunning();
}

bool KxUserManager::WaitForFetch(win32::DWORD milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (IsFetching()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace Kx
