// The control's DWebBrowserEvents2 connection point: the sinks advised on it, by cookie; and
// the enumeration of the control's points, which is that one.
#include <utility>
#include <vector>

#include "win32/ieframe/web_browser.h"

namespace win32::ieframe {

HRESULT STDMETHODCALLTYPE EventPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = DIID_DWebBrowserEvents2;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
EventPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  if (!container_) return E_UNEXPECTED;
  *container = ComPtr<IConnectionPointContainer>::Retain(container_).release();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EventPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  ComPtr<IDispatch> dispatch;
  if (FAILED(sink->QueryInterface(DIID_DWebBrowserEvents2, dispatch.receive_void())) &&
      FAILED(sink->QueryInterface(IID_IDispatch, dispatch.receive_void())))
    return CONNECT_E_CANNOTCONNECT;
  *cookie = ++last_cookie_;
  sinks_.emplace(*cookie, std::move(dispatch));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EventPoint::Unadvise(DWORD cookie) {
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

HRESULT STDMETHODCALLTYPE EventPoints::Next(ULONG count, IConnectionPoint** points,
                                            ULONG* fetched) {
  if (!points || (!fetched && count != 1)) return E_POINTER;
  ULONG given = 0;
  if (count > 0 && next_ == 0) {
    points[given++] = ComPtr<IConnectionPoint>(point_).release();
    next_ = 1;
  }
  if (fetched) *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE EventPoints::Skip(ULONG count) {
  ULONG skipped = count > 0 && next_ == 0 ? 1 : 0;
  next_ += skipped;
  return skipped == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE EventPoints::Reset() {
  next_ = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EventPoints::Clone(IEnumConnectionPoints** copy) {
  if (!copy) return E_POINTER;
  *copy = new EventPoints(point_.get(), next_);
  return S_OK;
}

}  // namespace win32::ieframe
