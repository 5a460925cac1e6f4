#include "app/main_frame.h"

#include <memory>
#include <optional>
#include <utility>

#include "app/product.h"
#include "app/self_deletion.h"
#include "base/install_record.h"
#include "base/path.h"
#include "base/process.h"
#include "base/thread.h"
#include "offer/coupon_dlg.h"
#include "offer/user_manager.h"
#include "stat/click_reporter.h"
#include "ui/control.h"
#include "win32/ieframe/exdisp.h"
#include "win32/shlwapi/shlwapi.h"
#include "win32/user32/dialog.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace Kx {
namespace {

constexpr char16_t kProductProgram[] = u"OrvaneRUZUrevivaer.exe";
constexpr char16_t kFailureText[] = u"OrvanePDF转换器卸载失败！";
constexpr char16_t kFailureCaption[] = u"安装提示";
constexpr win32::UINT kCloseCodeLeave = 2;
constexpr win32::UINT kCloseCodeOfferAccepted = 1;

// The offer dialog's window and what its outcome reports.
constexpr win32::DWORD kOfferStyle = 0x10CE0000;
constexpr win32::DWORD kOfferExStyle = 0x100;
constexpr char16_t kOfferAcceptedEvent[] = u"TC_05";
constexpr char16_t kOfferDeclinedEvent[] = u"TC_06";
constexpr char16_t kProductStartArguments[] = u"--from=4";

// The survey options in the order they are tested, and their events.
struct SurveyAnswer {
  const char16_t* control;
  const char16_t* event;
};
constexpr SurveyAnswer kSurveyAnswers[] = {
    {u"try_checkbox", u"ZHQ_371"},
    {u"try_checkbox2", u"ZHQ_372"},
    {u"try_checkbox3", u"ZHQ_373"},
};
constexpr char16_t kNoAnswerEvent[] = u"ZHQ_374";
constexpr char16_t kKeepSettings[] = u"try_checkbox4";

}  // namespace

KxMainFrame::~KxMainFrame() {
  // The fetch thread may still answer after the window has gone; it must not find us.
  if (observing_) KxUserManager::Instance().RemoveObserver(this);
}

void KxMainFrame::InitWindow() {
  CenterWindow();
  btn_close_ = FindControl(u"btn_close");
  btn_min_ = FindControl(u"btn_min");
  btn_see_ = FindControl(u"btn_see");
  btn_uninstall_ = FindControl(u"btn_uninstall");
  btn_quit_ = FindControl(u"btn_quit");
  btn_cancel_ = FindControl(u"btn_Cancel");
  main_install_ = FindControl(u"mainInstall");
  install_process_ = FindControl(u"install_process");
  install_finish_ = FindControl(u"install_finish");
  install_check_ = FindControl(u"install_check");
  KxUserManager::Instance().AddObserver(this);
  observing_ = true;
  if (IsProcessRunning(kProductProgram)) {
    SetPageState(kProductRunning);
    ShowPage(install_check_);
  } else {
    RequestOffer();
  }
}

void KxMainFrame::ShowPage(ui::Control* page) {
  for (ui::Control* each : {main_install_, install_process_, install_finish_, install_check_})
    if (each) each->SetVisible(each == page);
}

void KxMainFrame::RequestOffer() {
  // An offer's page needs the browser: its engine starts while the request is out.
  win32::PrepareWebBrowser();
  KxUserManager::Instance().RequestCouponInfo({2, 0, u"", u""});
}

win32::LRESULT KxMainFrame::HandleMessage(win32::UINT message, win32::WPARAM wparam,
                                          win32::LPARAM lparam) {
  switch (message) {
    case win32::WM_NCLBUTTONDBLCLK:
      return 0;
    case win32::WM_CLOSE:
      if (page_state() == kRemoving) return 0;
      win32::PostQuitMessage(1);
      break;
  }
  return WindowImplBase::HandleMessage(message, wparam, lparam);
}

win32::LRESULT KxMainFrame::HandleCustomMessage(win32::UINT message, win32::WPARAM wparam,
                                                win32::LPARAM lparam, bool& handled) {
  switch (message) {
    case WM_KX_PROGRESS:
      handled = true;
      OnProgressMessage(static_cast<KxProgressStatus>(static_cast<int32_t>(wparam)),
                        static_cast<int32_t>(lparam));
      return 0;
    case WM_KX_SHOW_OFFER:
      handled = true;
      OnShowOffer(wparam);
      return 0;
    case WM_KX_START_UNINSTALL:
      handled = true;
      StartRemoval();
      return 0;
  }
  return 0;
}

void KxMainFrame::Notify(ui::Notification& notification) {
  if (notification.type != u"click") return;
  ui::Control* sender = notification.sender;
  if (sender == btn_uninstall_) StartRemoval();
  if (sender == btn_see_ || sender == btn_close_) {
    Close(kCloseCodeLeave);
    win32::PostQuitMessage(0);
  }
  if (sender == btn_min_) PostMessage(win32::WM_SYSCOMMAND, win32::SC_MINIMIZE, 0);
  if (sender == btn_quit_) {
    TerminateProcessByName(kProductProgram);
    SetPageState(kSurvey);
    ShowPage(main_install_);
    RequestOffer();
  }
  if (sender == btn_cancel_) {
    Close(kCloseCodeLeave);
    win32::PostQuitMessage(0);
  }
}

ui::Control* KxMainFrame::GetEscapeControl() {
  if (page_state() == kRemoving) return nullptr;
  return btn_close_;
}

void KxMainFrame::StartRemoval() {
  // The offer's dialog is modal: its end decides whether the removal is still wanted.
  if (offer_open_) {
    removal_asked_during_offer_ = true;
    return;
  }
  // One removal per window: a second start while one runs, or after it, is ignored.
  if (page_state() == kRemoving || page_state() == kFinished) return;
  SetPageState(kRemoving);
  ShowPage(install_process_);
  // Nothing may end the loop while the worker removes files.
  if (btn_close_) btn_close_->SetEnabled(false);
  KxRefPtr<KxThread> worker(new KxThread(&KxMainFrame::RemovalWorker, this));
  worker->Start();
}

// The removal worker: the survey answer and the keep-settings box are read once, then the
// removal runs and reports through OnProgress.
void KxMainFrame::RemovalWorker(void* argument) {
  auto* window = static_cast<KxMainFrame*>(argument);
  if (!window) return;
  ui::Control* keep = window->FindControl(kKeepSettings);
  bool remove_user_data = keep && !keep->IsSelected();
  const char16_t* event = kNoAnswerEvent;
  for (const SurveyAnswer& answer : kSurveyAnswers) {
    ui::Control* option = window->FindControl(answer.control);
    if (option && option->IsSelected()) {
      event = answer.event;
      break;
    }
  }
  KxClickReporter::Instance().Report(event, 1);
  KxUninstaller uninstaller;
  uninstaller.Uninstall(remove_user_data, window);
}

void KxMainFrame::OnProgress(KxProgressStatus status, int32_t position, int32_t) {
  win32::PostMessageW(GetHWND(), WM_KX_PROGRESS, static_cast<win32::WPARAM>(status),
                      static_cast<win32::LPARAM>(position));
}

int KxMainFrame::ProgressWidth(int track_width, int32_t position) {
  if (position < 1) position = 1;
  if (position > 100) position = 100;
  return static_cast<int>(static_cast<int64_t>(track_width) * position / 100);
}

void KxMainFrame::OnProgressMessage(KxProgressStatus status, int32_t position) {
  if (status == KxProgressStatus::kFailed) {
    win32::MessageBoxW(GetHWND(), kFailureText, kFailureCaption, win32::MB_OK);
    PostMessage(win32::WM_CLOSE, 0, 0);
    win32::PostQuitMessage(1);
    return;
  }
  if (status == KxProgressStatus::kFinished) {
    if (btn_close_) btn_close_->SetEnabled(true);
    OnRemovalFinished();
    return;
  }
  if (btn_close_) btn_close_->SetEnabled(false);
  ui::Control* status_label = FindControl(u"status");
  ui::Control* bar = FindControl(u"progress_fg");
  ui::Control* track = FindControl(u"progress_bg");
  if (!status_label || !bar || !track) return;
  bar->SetFixedWidth(ProgressWidth(track->GetWidth(), position));
  if (position >= 100) {
    SetPageState(kFinished);
    ShowPage(install_finish_);
  }
}

void KxMainFrame::OnRemovalFinished() {
  WriteCompatibilityAssistantMark();
  ScheduleSelfDeletion();
  SetPageState(kFinished);
  ShowPage(install_finish_);
  if (win32::IsIconic(GetHWND())) win32::ShowWindow(GetHWND(), win32::SW_SHOWNORMAL);
}

void KxMainFrame::OnCouponInfo(const KxCouponInfo& info) {
  if (!info.show) return;
  auto copy = std::make_unique<KxCouponInfo>(info);
  const auto key = reinterpret_cast<win32::WPARAM>(copy.get());
  std::lock_guard<std::mutex> lock(posted_offers_lock_);
  // Kept until the message arrives (or the window goes); the window then owns it.
  if (win32::PostMessageW(GetHWND(), WM_KX_SHOW_OFFER, key, 0))
    posted_offers_.emplace(key, std::move(copy));
}

void KxMainFrame::OnShowOffer(win32::WPARAM posted) {
  std::unique_ptr<KxCouponInfo> info;
  {
    std::lock_guard<std::mutex> lock(posted_offers_lock_);
    auto it = posted_offers_.find(posted);
    if (it == posted_offers_.end()) return;
    info = std::move(it->second);
    posted_offers_.erase(it);
  }
  // An offer accepted now would end the program while the worker removes files; a second
  // offer while one is shown waits for nobody.
  if (offer_open_ || page_state() == kRemoving || page_state() == kFinished) return;
  int width = 0, height = 0;
  if (!KxCouponDlg::FitOffer(*info, GetWorkArea(), &width, &height)) return;

  offer_open_ = true;
  const std::optional<win32::UINT> result = ShowOfferDialog(*info, width, height);
  offer_open_ = false;
  const bool removal_asked = std::exchange(removal_asked_during_offer_, false);
  if (result == KxCouponDlg::kAccepted) {
    KxClickReporter::Instance().Report(kOfferAcceptedEvent, 1);
    // The product starts again only when it is still there; otherwise the window stays.
    const std::u16string product = CombinePath(GetInstallPath(kProductKeyName), kProductProgram);
    if (page_state() == kSurvey && win32::PathFileExistsW(product.c_str())) {
      StartProcessAsShellUser(product, kProductStartArguments);
      Close(kCloseCodeOfferAccepted);
      win32::PostQuitMessage(0);
      return;
    }
  } else if (result) {
    KxClickReporter::Instance().Report(kOfferDeclinedEvent, 1);
  }
  if (removal_asked) StartRemoval();
}

std::optional<win32::UINT> KxMainFrame::ShowOfferDialog(const KxCouponInfo& info, int width,
                                                        int height) {
  auto dialog = std::make_unique<KxCouponDlg>(info);
  if (!dialog->Create(GetHWND(), u"KxCouponDlg", kOfferStyle, kOfferExStyle, 0, 0, width, height))
    return std::nullopt;
  dialog->CenterWindow();
  return dialog->ShowModal();
}

void RunMainWindow(win32::HINSTANCE instance) {
  ui::WindowImplBase::SetResourceInstance(instance);
  KxMainFrame frame;
  if (!frame.Create(nullptr, u"KxMainFrame", 0x10CE0000, 0x100)) return;
  frame.CenterWindow();
  frame.ShowWindow(true, true);
  ui::WindowImplBase::MessageLoop();
}

}  // namespace Kx
