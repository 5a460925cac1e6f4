// The render view over the WebBrowser control ("Shell.Explorer"), on a thread of its own with
// its own message loop, so that a slow page never blocks the window that hosts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "web/ie_render_client_site.h"
#include "web/render_view.h"
#include "win32/atl/atl.h"
#include "win32/ieframe/exdisp.h"
#include "win32/ole32/com_ptr.h"

namespace Kx {

// Messages of the view window (posted by the view's operations).
constexpr win32::UINT WM_KX_IE_NAVIGATE = 3125;       // lParam: StrDupW URL
constexpr win32::UINT WM_KX_IE_RELOAD = 3126;         //
constexpr win32::UINT WM_KX_IE_FOCUS = 3127;          //
constexpr win32::UINT WM_KX_IE_RESIZE = 3128;         // width, height
constexpr win32::UINT WM_KX_IE_SHOW = 3129;           // 1 and the host, or 0
constexpr win32::UINT WM_KX_IE_CLEAR_METHODS = 3130;  //
constexpr win32::UINT WM_KX_IE_CALL_SCRIPT = 3132;    // heap name, heap argument list

constexpr win32::UINT kIEEventSinkId = 20000;

class KxIERenderView : public win32::CWindowImplBase,
                       public win32::IDispEventImpl,
                       public KxRenderView {
 public:
  KxIERenderView();
  // Closes the view and waits for its thread to end, at whatever point of its start-up.
  ~KxIERenderView() override;

  // KxRenderView
  bool Create(win32::HWND host, int32_t view_id) override;
  void Navigate(const std::u16string& url) override;
  void Reload() override;
  void Close() override;
  void Focus() override;
  void Resize(int width, int height) override;
  void Show(win32::HWND host) override;
  void Hide() override;
  bool IsCreated() override;
  void CallScript(const std::u16string& function, const std::vector<std::u16string>& args) override;
  void SetLocalData(const std::u16string& key, const std::u16string& value) override;
  void SetExternalMethods(const KxExternalMethod* methods, int32_t count) override;
  void ClearExternalMethods() override;
  void DetachHost() override;
  win32::HWND GetWindow() override;
  void SetZoom(double percent) override;

  // The view window's messages, before the AX window's own procedure.
  win32::BOOL ProcessWindowMessage(win32::HWND hwnd, win32::UINT message, win32::WPARAM wparam,
                                   win32::LPARAM lparam, win32::LRESULT& result,
                                   win32::DWORD map_id) override;
  // The browser's events.
  void OnSinkEvent(win32::DISPID member, win32::DISPPARAMS* params) override;

 private:
  static win32::DWORD WINAPI ThreadMain(void* self);
  void Run();
  bool CreateBrowser();
  void ReleaseBrowser();
  void NavigateTo(const char16_t* url);
  void ShowInHost(win32::HWND host);
  void HideFromHost();
  void ResizeTo(int width, int height);
  void FocusPage();
  void CallPageFunction(const std::u16string& name, const std::vector<std::u16string>& args);
  bool IsTopLevel(win32::IDispatch* frame);
  // Posts to the host a StrDupW copy of `text` (freed here when the post fails).
  void PostText(win32::UINT message, win32::WPARAM wparam, const std::u16string& text);
  // Posts an operation to the view window; false (nothing posted) while there is none.
  bool PostToView(win32::UINT message, win32::WPARAM wparam, win32::LPARAM lparam);

  // Set once the browser is made, cleared as the window goes: the operations' target.
  std::atomic<win32::HWND> view_window_{nullptr};
  // Asked for by the owner at any point of the start-up; the view's thread looks at both
  // after it has set view_window_, the owner after it has set them, so one of the two acts.
  std::atomic<bool> closing_{false};
  std::atomic<bool> methods_cleared_{false};
  std::atomic<win32::HWND> host_{nullptr};
  // Held across each post of text, so that DetachHost never passes a post in flight.
  std::mutex post_mutex_;
  bool detached_ = false;  // under post_mutex_
  std::atomic<int32_t> view_id_{-1};
  std::atomic<int> zoom_{100};
  win32::HANDLE thread_ = nullptr;
  win32::ComPtr<win32::IWebBrowser2> browser_;       // view thread only
  win32::ComPtr<KxIERenderClientSite> client_site_;  // view thread only
  const KxExternalMethod* methods_ = nullptr;
  int32_t method_count_ = 0;
};

}  // namespace Kx
