// The retention-offer dialog: a modal skinned window of the offer's size, filled by the
// offer's web page. The page asks for its start-up data and ends the dialog through three
// script-callable methods:
//   "DoInitWeb"       the request description, the dialog's size and the offer picture (JSON)
//   "DoClose"         ends the dialog with kDeclined
//   "DoOpenLoginDlg"  ends the dialog with kAccepted
// Closing the window any other way (Esc, Alt+F4) ends it with a result other than kAccepted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "offer/coupon_info.h"
#include "ui/window_impl_base.h"
#include "web/render_host.h"
#include "web/render_view.h"
#include "win32/types.h"

namespace Kx {

// Posted to the dialog's own window; wParam the dialog's result, lParam 0.
constexpr win32::UINT WM_KX_COUPON_END = 1224;

class KxCouponDlg : public ui::WindowImplBase, public KxRenderDelegate {
 public:
  static constexpr win32::UINT kAccepted = 1;
  static constexpr win32::UINT kDeclined = 2;

  // Ids of the script-callable methods, in the order of the table.
  static constexpr int32_t kDoInitWebId = 10001;
  static constexpr int32_t kDoCloseId = 10002;
  static constexpr int32_t kDoOpenLoginDlgId = 10003;
  static constexpr int32_t kMethodCount = 3;

  // The smallest dialog an offer page can be shown in.
  static constexpr int kMinWidth = 200;
  static constexpr int kMinHeight = 150;

  explicit KxCouponDlg(const KxCouponInfo& info);
  ~KxCouponDlg() override;

  // Whether the offer can be shown, and the dialog's size on a screen whose work area is
  // `work_area`. The page is made for the size the service chose: a size below the minimum
  // (0, negative or missing included) cannot show it, nor can a page that is not an http or
  // https address, and such an offer is not shown. A size beyond the work area is cut to it,
  // so that the whole dialog stays on the screen and within reach.
  static bool FitOffer(const KxCouponInfo& info, const win32::RECT& work_area, int* width,
                       int* height);

  // ui::WindowImplBase
  const char16_t* GetWindowClassName() const override { return u"KxCouponDlg"; }
  void InitWindow() override;
  std::u16string GetSkinFile() override { return u"KxCouponDlg.xml"; }
  std::u16string GetSkinFolder() override { return u"skin_uninstall"; }
  ui::ResourceKind GetResourceType() const override { return ui::kResourceZipInResources; }
  std::u16string GetZipFileName() const override { return u"skin_uninstall.zip"; }
  int GetResourceId() const override { return 102; }
  // No page is shown: the keyboard comes back to the dialog, so that Esc closes it.
  void OnNavigateError(const std::u16string& url, int32_t status) override;
  win32::LRESULT HandleCustomMessage(win32::UINT message, win32::WPARAM wparam,
                                     win32::LPARAM lparam, bool& handled) override;

  const KxCouponInfo& offer() const { return offer_; }

 protected:
  // Hands the method table, filled up to `count` entries, to the host.
  virtual void SetHostMethods(const KxExternalMethod* methods, int32_t count);

 private:
  // Script-callable methods; they run on the view's thread.
  static void DoInitWeb(void* context, const KxJsArgs& args, KxJsValue* result);
  static void DoClose(void* context, const KxJsArgs& args, KxJsValue* result);
  static void DoOpenLoginDlg(void* context, const KxJsArgs& args, KxJsValue* result);

  void CreateWebPage();
  void TearDownWebPage();
  // What DoInitWeb gives to script; false when the window's rectangle cannot be read.
  bool InitWebText(std::u16string* text);
  // Posts WM_KX_COUPON_END with `result`, unless the page is gone.
  void End(win32::UINT result);

  KxCouponInfo offer_;
  std::unique_ptr<KxRenderHost> host_;
  std::unique_ptr<KxExternalMethod[]> methods_;
  // The dialog's window for the script methods, which run on the view's thread; set before
  // the view exists and never changed (a destroyed window's handle is never reused).
  win32::HWND window_ = nullptr;
  // Held by a script method while it runs; tear-down waits for it and then marks the page
  // gone, so no method reaches the dialog after that.
  std::mutex script_lock_;
  bool page_gone_ = false;
};

}  // namespace Kx
