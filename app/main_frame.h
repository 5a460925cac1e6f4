// The uninstall window: the survey, progress, finish and running-product pages of one
// skinned 600 x 400 window, the removal worker it starts and the offer it is told about.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/uninstaller.h"
#include "offer/user_observer.h"
#include "ui/window_impl_base.h"
#include "win32/types.h"

namespace Kx {

// Messages of the window; their numbers are also its interface to other programs.
constexpr win32::UINT WM_KX_PROGRESS = 1124;         // wParam KxProgressStatus, lParam percent
constexpr win32::UINT WM_KX_SHOW_OFFER = 1125;       // wParam: the window's own offer copy
constexpr win32::UINT WM_KX_START_UNINSTALL = 1126;  // same as the uninstall button

class KxMainFrame : public ui::WindowImplBase,
                    public IUninstallCallbackEvent,
                    public IUserObserver {
 public:
  enum PageState : int32_t { kSurvey = 0, kRemoving = 1, kFinished = 2, kProductRunning = 3 };

  KxMainFrame() = default;
  ~KxMainFrame() override;

  // ui::WindowImplBase
  const char16_t* GetWindowClassName() const override { return u"KxMainFrame"; }
  win32::LRESULT HandleMessage(win32::UINT message, win32::WPARAM wparam,
                               win32::LPARAM lparam) override;
  void InitWindow() override;
  std::u16string GetSkinFile() override { return u"UninstallWnd.xml"; }
  std::u16string GetSkinFolder() override { return u"skin_uninstall"; }
  ui::ResourceKind GetResourceType() const override { return ui::kResourceZipInResources; }
  std::u16string GetZipFileName() const override { return u"skin_uninstall.zip"; }
  int GetResourceId() const override { return 102; }
  win32::LRESULT HandleCustomMessage(win32::UINT message, win32::WPARAM wparam,
                                     win32::LPARAM lparam, bool& handled) override;
  void Notify(ui::Notification& notification) override;
  ui::Control* GetEscapeControl() override;

  // IUninstallCallbackEvent, from the removal worker.
  void OnProgress(KxProgressStatus status, int32_t position, int32_t total) override;
  // IUserObserver, from the offer fetch thread.
  void OnCouponInfo(const KxCouponInfo& info) override;

  PageState page_state() const { return page_state_.load(); }

  // The width of a progress bar on a track of `track_width` pixels at `position` percent,
  // the position clamped to 1 ... 100.
  static int ProgressWidth(int track_width, int32_t position);

 protected:
  void SetPageState(PageState state) { page_state_.store(state); }

 private:
  static void RemovalWorker(void* window);

  void ShowPage(ui::Control* page);
  void StartRemoval();
  void RequestOffer();
  void OnProgressMessage(KxProgressStatus status, int32_t position);
  void OnRemovalFinished();
  void OnShowOffer(win32::WPARAM posted);
  // The offer's dialog, modal over the window: its result; none when it could not be made.
  std::optional<win32::UINT> ShowOfferDialog(const KxCouponInfo& info, int width, int height);

  ui::Control* btn_close_ = nullptr;
  ui::Control* btn_min_ = nullptr;
  ui::Control* btn_see_ = nullptr;
  ui::Control* btn_uninstall_ = nullptr;
  ui::Control* btn_quit_ = nullptr;
  ui::Control* btn_cancel_ = nullptr;
  ui::Control* main_install_ = nullptr;
  ui::Control* install_process_ = nullptr;
  ui::Control* install_finish_ = nullptr;
  ui::Control* install_check_ = nullptr;
  std::atomic<PageState> page_state_{kSurvey};
  bool observing_ = false;
  // While the offer's dialog is up, a removal asked for by message waits for its end.
  bool offer_open_ = false;
  bool removal_asked_during_offer_ = false;
  // The offers this window posted to itself and not yet received: message 1125 from anybody
  // else carries a number that is no offer of ours.
  std::mutex posted_offers_lock_;
  std::map<win32::WPARAM, std::unique_ptr<KxCouponInfo>> posted_offers_;
};

// Runs the windowed branch: creates the window, shows it and runs the message loop until the
// window ends it.
void RunMainWindow(win32::HINSTANCE instance);

}  // namespace Kx
