// The child window an owner places where a web page should appear: it makes the view,
// relays the view's events to the owner's delegate, and tells the view where to draw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/render_view.h"
#include "win32/atl/atl.h"

namespace Kx {

class KxRenderHost : public win32::CWindowImplBase {
 public:
  KxRenderHost();
  ~KxRenderHost() override;  // deletes the view

  // Stores the table (not owned) for the view; the last call counts.
  void SetExternalMethods(const KxExternalMethod* methods, int32_t count);
  // Creates the host window as a child of `parent` and the view in it; false when the
  // window cannot be made (there is then no view).
  bool Create(int32_t view_id, win32::HWND parent, const std::u16string& url,
              KxRenderDelegate* delegate);
  // Places the host window (client coordinates of the parent) and sizes the page to it.
  void SetRect(const win32::RECT& rect);
  void ShowHost();

  KxRenderView* view() const { return view_.get(); }
  win32::HWND window() const { return m_hWnd; }

  win32::BOOL ProcessWindowMessage(win32::HWND hwnd, win32::UINT message, win32::WPARAM wparam,
                                   win32::LPARAM lparam, win32::LRESULT& result,
                                   win32::DWORD map_id) override;

  // Which view a host makes: the Internet Explorer view unless a test says otherwise.
  using ViewFactory = std::function<std::unique_ptr<KxRenderView>()>;
  static void SetViewFactoryForTesting(ViewFactory factory);

 private:
  // Frees the strings of the view's messages still queued for the window.
  void DropQueuedText();

  std::unique_ptr<KxRenderView> view_;
  int32_t view_id_ = -1;
  KxRenderDelegate* delegate_ = nullptr;
  std::u16string url_;
  const KxExternalMethod* methods_ = nullptr;
  int32_t method_count_ = 0;
};

}  // namespace Kx
