// The control's DWebBrowserEvents2 connection point: the sinks advised on it, by cookie.
#include <utility>
#include <vector>

#include "win32/ieframe/web_browser.h"

namespace win32::ieframe {

HRESULT EventPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = DIID_DWebBrowserEvents2;
  return S_OK;
}

HRESULT EventPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  if (!container_) return E_UNEXPECTED;
  *container = ComPtr<IConnectionPointContainer>::Retain(container_).release();
  return S_OK;
}

HRESULT EventPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  ComPtr<IDispatch> dispatch;
  if (FAILED(sink->QueryInterface(DIID_DWebBrowserEvents2, dispatch.receive_void())) &&
      FAILED(sink->QueryInterface(IID_IDispatch, dispatch.receive_void())))
    return CONNECT_E_CANNOTCONNECT;
  *cookie = ++last_cookie_;
  sinks_.emplace(*cookie, std::move(dispatch));
  return S_OK;
}

HRESULT EventPoint::Unadvise(DWORD cookie) {
  auto found = sinks_.find(cookie);
  if (found == sinks_.end()) return CONNECT_E_NOCONNECTION;
  ComPtr<IDispatch> sink = std::move(found->second);
  sinks_.erase(found);
  return S_OK;
}

void EventPoint::Fire(DISPID member, VARIANT* args, UINT count) {
  std::vector<ComPtr<IDispatch>> sinks;
  for (auto& [cookie, sink] : sinks_) sinks.push_back(sink);
  DISPPARAMS params{args, nullptr, count, 0};
  for (const ComPtr<IDispatch>& sink : sinks)
    sink->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

void EventPoint::Disconnect() {
  container_ = nullptr;
  auto sinks = std::move(sinks_);
  sinks_.clear();
}

}  // namespace win32::ieframe
