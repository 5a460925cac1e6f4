/*
 * Runs the offer dialog's web page. When the window is made, CreateWebPage creates a render host
 * in it, hands the host the table of three script-callable methods and sizes it to the whole
 * window. The script methods run on the view's thread: DoClose and DoOpenLoginDlg post
 * WM_KX_COUPON_END to the dialog's window, and HandleCustomMessage answers it by tearing the page
 * down and closing with the posted result. The two threads share script_lock_ and page_gone_. Each
 * script method checks page_gone_ under the lock, and TearDownWebPage sets it under the same lock
 * before closing the view, so no method reaches the dialog after that.
 */
#include "offer/coupon_dlg.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <string_view>

#include "base/strings.h"
#include "offer/user_manager.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace Kx {

namespace {

bool IsWebAddress(std::u16string_view url) {
  for (std::u16string_view scheme : {u"https://", u"http://"})
    if (url.size() > scheme.size() && CompareNoCase(url.substr(0, scheme.size()), scheme) == 0)
      return true;
  return false;
}

}  // namespace

KxCouponDlg::KxCouponDlg(const KxCouponInfo& info) : offer_(info) {}

bool KxCouponDlg::FitOffer(const KxCouponInfo& info, const win32::RECT& work_area, int* width,
                           int* height) {
  // Each side is checked against its own minimum: 199x360 fails, and 200x150 passes.
  if (info.windowsWidth < kMinWidth || info.windowsHeight < kMinHeight) return false;
  if (!IsWebAddress(info.linkUrl)) return false;
  *width = std::min<int>(info.windowsWidth, std::max<int>(work_area.right - work_area.left, 0));
  *height = std::min<int>(info.windowsHeight, std::max<int>(work_area.bottom - work_area.top, 0));
  // A work area with no width or height clamps to 0 and refuses the offer. For example,
  // 100000x100000 on a 1920x1040 area gives 1920x1040.
  return *width > 0 && *height > 0;
}

// This also runs after WM_KX_COUPON_END has already torn the page down; host_ is then null, so
// only the flag and the table are reset again.
KxCouponDlg::~KxCouponDlg() { TearDownWebPage(); }

// InitWindow runs while the window is being created, which is what lets CreateWebPage take the
// window to be at the origin.
void KxCouponDlg::InitWindow() { CreateWebPage(); }

void KxCouponDlg::SetHostMethods(const KxExternalMethod* methods, int32_t count) {
  host_->SetExternalMethods(methods, count);
}

// Runs while the window is being created, so it still stands at its creation position, the
// screen origin: the window's rectangle with left and top set to 0 covers the whole dialog.
void KxCouponDlg::CreateWebPage() {
  // window_ is written before the host or the view exists, so script methods that read it on the
  // view's thread find it set.
  window_ = GetHWND();
  {
    std::lock_guard<std::mutex> lock(script_lock_);
    // Cleared under the lock, so a page made again after a tear-down can reach the dialog.
    page_gone_ = false;
  }
  if (!host_) host_ = std::make_unique<KxRenderHost>();
  // The table is made once and kept in methods_ until tear-down. The host is handed it after each
  // entry is filled, with counts 1, 2, then 3.
  if (!methods_) {
    const KxExternalMethod entries[kMethodCount] = {
        {u"DoInitWeb", kDoInitWebId, 0, this, &KxCouponDlg::DoInitWeb},
        {u"DoClose", kDoCloseId, 0, this, &KxCouponDlg::DoClose},
        {u"DoOpenLoginDlg", kDoOpenLoginDlgId, 0, this, &KxCouponDlg::DoOpenLoginDlg},
    };
    methods_ = std::make_unique<KxExternalMethod[]>(kMethodCount);
    for (int32_t i = 0; i < kMethodCount; ++i) {
      methods_[i] = entries[i];
      SetHostMethods(methods_.get(), i + 1);
    }
  }
  // `this` is passed as the delegate that receives OnNavigateError.
  host_->Create(0, GetHWND(), offer_.linkUrl, this);
  // GetWindowRect gives screen coordinates; zeroing left and top turns right and bottom into the
  // width and height only because the window is at the origin. A 560x360 dialog gives {0, 0, 560,
  // 360}.
  win32::RECT rect{};
  win32::GetWindowRect(GetHWND(), &rect);
  rect.left = 0;
  rect.top = 0;
  host_->SetRect(rect);
  host_->ShowHost();
}

void KxCouponDlg::TearDownWebPage() {
  {
    std::lock_guard<std::mutex> lock(script_lock_);
    // Set first and under the lock: a script method already running is waited for, and any later
    // one returns at once.
    page_gone_ = true;
  }
  // The order is: the view forgets the methods and closes, then the host's window is destroyed,
  // then the host is deleted; methods_ is freed last.
  if (host_) {
    if (KxRenderView* view = host_->view()) {
      view->ClearExternalMethods();
      view->Close();
    }
    // Gone already when the dialog's window went first.
    if (win32::HWND hwnd = host_->window()) win32::DestroyWindow(hwnd);
    host_.reset();
  }
  methods_.reset();
}

win32::LRESULT KxCouponDlg::HandleCustomMessage(win32::UINT message, win32::WPARAM wparam,
                                                win32::LPARAM lparam, bool& handled) {
  switch (message) {
    // Closes with the result carried in wParam, kAccepted or kDeclined.
    case WM_KX_COUPON_END:
      TearDownWebPage();
      Close(static_cast<win32::UINT>(wparam));
      break;
    case win32::WM_KEYDOWN:
      // The layout has no close button for Esc to press; a page that never ends the dialog
      // (or an empty one, when the browser could not be made) must still be closable.
      if (wparam == win32::VK_ESCAPE) {
        handled = true;
        Close(kDeclined);
      }
      break;
  }
  return 0;
}

void KxCouponDlg::OnNavigateError(const std::u16string&, int32_t) {
  if (window_) win32::SetFocus(window_);
}

bool KxCouponDlg::InitWebText(std::u16string* text) {
  win32::RECT rect{};
  // Uses window_ rather than GetHWND, as the script methods do; a failed read gives script
  // nothing.
  if (!win32::GetWindowRect(window_, &rect)) return false;
  Json::Value page = KxUserManager::Instance().BuildOfferPageJson();
  // The window's current size, taken after any centring.
  page["width"] = static_cast<Json::Int>(rect.right - rect.left);
  page["height"] = static_cast<Json::Int>(rect.bottom - rect.top);
  page["imageUrl"] = WideToAnsi(offer_.url);
  const std::string styled = Json::StyledWriter().write(page);
  // A failed conversion still returns true, handing script an empty string.
  if (!Utf8ToWide(styled.data(), styled.size(), text)) text->clear();
  return true;
}

void KxCouponDlg::End(win32::UINT result) {
  std::lock_guard<std::mutex> lock(script_lock_);
  // After tear-down nothing is posted, so a late script call cannot post to the dialog's window.
  if (page_gone_) return;
  // Posted rather than sent, so the dialog ends on its own thread through HandleCustomMessage.
  win32::PostMessageW(window_, WM_KX_COUPON_END, result, 0);
}

void KxCouponDlg::DoInitWeb(void* context, const KxJsArgs&, KxJsValue* result) {
  auto* self = static_cast<KxCouponDlg*>(context);
  // The lock is held for the whole call, so tear-down waits until the text has been handed over.
  std::lock_guard<std::mutex> lock(self->script_lock_);
  if (self->page_gone_) return;
  std::u16string text;
  if (self->InitWebText(&text) && result) result->SetString(std::move(text));
}

void KxCouponDlg::DoClose(void* context, const KxJsArgs&, KxJsValue*) {
  // End takes the lock itself, so the two ending methods do not lock here.
  static_cast<KxCouponDlg*>(context)->End(kDeclined);
}

void KxCouponDlg::DoOpenLoginDlg(void* context, const KxJsArgs&, KxJsValue*) {
  static_cast<KxCouponDlg*>(context)->End(kAccepted);
}

}  // namespace Kx
