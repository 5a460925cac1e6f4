#include "ui/window_impl_base.h"

#include <atomic>

#include "ui/paint_manager.h"
#include "win32/user32/message.h"
#include "win32/user32/paint.h"
#include "win32/user32/window.h"

namespace ui {
namespace {

std::atomic<win32::HINSTANCE> g_resource_instance{nullptr};

}  // namespace

WindowImplBase::WindowImplBase() : manager_(std::make_unique<PaintManager>(this)) {}

WindowImplBase::~WindowImplBase() {
  if (hwnd_ && win32::IsWindow(hwnd_)) {
    // The object goes before its window: the window must not call back into it.
    win32::SetWindowLongPtrW(hwnd_, win32::GWLP_USERDATA, 0);
    win32::DestroyWindow(hwnd_);
  }
}

void WindowImplBase::SetResourceInstance(win32::HINSTANCE instance) {
  g_resource_instance.store(instance);
}

win32::HINSTANCE WindowImplBase::GetResourceInstance() { return g_resource_instance.load(); }

win32::HWND WindowImplBase::Create(win32::HWND parent, const char16_t* title, win32::DWORD style,
                                   win32::DWORD ex_style, int x, int y, int width, int height) {
  if (hwnd_) return nullptr;
  win32::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = win32::CS_DBLCLKS;
  wc.lpfnWndProc = &WindowImplBase::WindowProc;
  wc.hInstance = GetResourceInstance();
  wc.lpszClassName = GetWindowClassName();
  win32::RegisterClassExW(&wc);  // a second window of the class finds it registered
  skin_error_.clear();
  win32::HWND hwnd =
      win32::CreateWindowExW(ex_style, GetWindowClassName(), title, style, x, y, width, height,
                             parent, nullptr, GetResourceInstance(), this);
  return hwnd;
}

win32::RECT WindowImplBase::GetWorkArea() const {
  win32::MONITORINFO info{};
  info.cbSize = sizeof info;
  win32::HMONITOR monitor =
      hwnd_ ? win32::MonitorFromWindow(hwnd_, win32::MONITOR_DEFAULTTONEAREST) : nullptr;
  if (!monitor || !win32::GetMonitorInfoW(monitor, &info))
    win32::SystemParametersInfoW(win32::SPI_GETWORKAREA, 0, &info.rcWork, 0);
  return info.rcWork;
}

void WindowImplBase::CenterWindow() {
  if (!hwnd_) return;
  win32::RECT r{};
  win32::GetWindowRect(hwnd_, &r);
  const win32::RECT work = GetWorkArea();
  int w = r.right - r.left, h = r.bottom - r.top;
  int left = work.left + ((work.right - work.left) - w) / 2;
  int top = work.top + ((work.bottom - work.top) - h) / 2;
  // A window larger than the work area keeps its top left inside it.
  if (left < work.left) left = work.left;
  if (top < work.top) top = work.top;
  win32::SetWindowPos(hwnd_, nullptr, left, top, -1, -1,
                      win32::SWP_NOSIZE | win32::SWP_NOZORDER | win32::SWP_NOACTIVATE);
}

void WindowImplBase::ShowWindow(bool show, bool take_focus) {
  if (!hwnd_) return;
  win32::ShowWindow(hwnd_, show ? (take_focus ? win32::SW_SHOWNORMAL : win32::SW_SHOWNOACTIVATE)
                                : win32::SW_HIDE);
  if (show && take_focus) win32::SetFocus(hwnd_);
}

win32::UINT WindowImplBase::ShowModal() {
  if (!hwnd_) return static_cast<win32::UINT>(-1);
  win32::HWND hwnd = hwnd_;
  win32::HWND owner = win32::GetWindow(hwnd, win32::GW_OWNER);
  bool disabled_owner = owner && win32::IsWindowEnabled(owner);
  if (disabled_owner) win32::EnableWindow(owner, win32::FALSE);
  modal_owner_ = disabled_owner ? owner : nullptr;
  modal_result_ = 0;
  ShowWindow(true, true);
  win32::MSG msg;
  while (win32::IsWindow(hwnd)) {
    win32::BOOL got = win32::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT ends the modal loop and goes on to the outer loop.
      win32::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    win32::TranslateMessage(&msg);
    win32::DispatchMessageW(&msg);
  }
  if (modal_owner_) {
    win32::EnableWindow(modal_owner_, win32::TRUE);
    win32::SetActiveWindow(modal_owner_);
    modal_owner_ = nullptr;
  }
  return modal_result_;
}

void WindowImplBase::Close(win32::UINT code) {
  if (hwnd_ && win32::IsWindow(hwnd_)) win32::PostMessageW(hwnd_, win32::WM_CLOSE, code, 0);
}

win32::LRESULT WindowImplBase::SendMessage(win32::UINT message, win32::WPARAM wparam,
                                           win32::LPARAM lparam) {
  return win32::SendMessageW(hwnd_, message, wparam, lparam);
}

bool WindowImplBase::PostMessage(win32::UINT message, win32::WPARAM wparam, win32::LPARAM lparam) {
  return win32::PostMessageW(hwnd_, message, wparam, lparam) != 0;
}

Control* WindowImplBase::FindControl(std::u16string_view name) const {
  return manager_->Find(name);
}

Control* WindowImplBase::GetRoot() const { return manager_->root(); }

Control* WindowImplBase::GetFocusedControl() const { return manager_->focus_manager()->focused(); }

void WindowImplBase::SetFocusedControl(Control* control) {
  manager_->focus_manager()->SetFocus(control);
}

void WindowImplBase::Repaint() {
  if (!hwnd_) return;
  win32::InvalidateRect(hwnd_, nullptr, win32::FALSE);
  win32::UpdateWindow(hwnd_);
}

const std::string& WindowImplBase::GetSkinError() const {
  return skin_error_.empty() ? manager_->error() : skin_error_;
}

PaintManager* WindowImplBase::GetPaintManager() const { return manager_.get(); }

int WindowImplBase::MessageLoop() {
  win32::MSG msg;
  while (true) {
    win32::BOOL got = win32::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got < 0) return -1;
    win32::TranslateMessage(&msg);
    win32::DispatchMessageW(&msg);
  }
}

win32::LRESULT WindowImplBase::HandleMessage(win32::UINT message, win32::WPARAM wparam,
                                             win32::LPARAM lparam) {
  bool handled = false;
  win32::LRESULT result = HandleCustomMessage(message, wparam, lparam, handled);
  if (handled) return result;
  return FrameworkMessage(message, wparam, lparam);
}

win32::LRESULT WindowImplBase::FrameworkMessage(win32::UINT message, win32::WPARAM wparam,
                                                win32::LPARAM lparam) {
  win32::HWND hwnd = hwnd_;
  switch (message) {
    case win32::WM_CREATE: {
      if (!manager_->Load(hwnd)) return -1;
      const WindowLayout* layout = manager_->layout();
      if (layout->width > 0 && layout->height > 0)
        win32::SetWindowPos(hwnd, nullptr, 0, 0, layout->width, layout->height,
                            win32::SWP_NOMOVE | win32::SWP_NOZORDER | win32::SWP_NOACTIVATE);
      win32::LRESULT ignored;
      manager_->HandleMessage(message, wparam, lparam, &ignored);
      InitWindow();
      return 0;
    }
    case win32::WM_CLOSE:
      modal_result_ = static_cast<win32::UINT>(wparam);
      // The owner comes back before this window goes, so activation returns to it.
      if (modal_owner_) {
        win32::EnableWindow(modal_owner_, win32::TRUE);
        win32::SetActiveWindow(modal_owner_);
        modal_owner_ = nullptr;
      }
      win32::DestroyWindow(hwnd);
      return 0;
  }
  win32::LRESULT result = 0;
  if (manager_->HandleMessage(message, wparam, lparam, &result)) return result;
  return win32::DefWindowProcW(hwnd, message, wparam, lparam);
}

win32::LRESULT CALLBACK WindowImplBase::WindowProc(win32::HWND hwnd, win32::UINT message,
                                                   win32::WPARAM wparam, win32::LPARAM lparam) {
  if (message == win32::WM_NCCREATE) {
    auto* cs = reinterpret_cast<win32::CREATESTRUCTW*>(lparam);
    auto* self = static_cast<WindowImplBase*>(cs->lpCreateParams);
    win32::SetWindowLongPtrW(hwnd, win32::GWLP_USERDATA, reinterpret_cast<win32::LONG_PTR>(self));
    if (self) self->hwnd_ = hwnd;
  }
  auto* self =
      reinterpret_cast<WindowImplBase*>(win32::GetWindowLongPtrW(hwnd, win32::GWLP_USERDATA));
  if (!self) return win32::DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == win32::WM_NCDESTROY) {
    win32::LRESULT result = self->HandleMessage(message, wparam, lparam);
    win32::SetWindowLongPtrW(hwnd, win32::GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->OnFinalMessage(hwnd);
    return result;
  }
  return self->HandleMessage(message, wparam, lparam);
}

}  // namespace ui
