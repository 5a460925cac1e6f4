// The skinned window: a top-level window of win32/user32 whose client area is drawn from a
// layout of the skin package (see layout_reader.h for the layout dialect).
//
// A window class derives from WindowImplBase and fills its hooks. The framework
//  - registers the class and creates the window; on WM_CREATE it loads the layout named by
//    the skin hooks, sizes the window to the layout's size (when the layout gives one) and
//    calls InitWindow while the window still stands at its creation position;
//  - paints the control tree on WM_PAINT with cairo, and a soft drop shadow in a separate
//    layered, click-through window that follows the window outside its rectangle (the
//    window's own rectangle stays the layout's size);
//  - turns mouse and keys into hot, pushed and focused states and into notifications
//    ("click" for buttons, "selectchanged" for options and check boxes) handed to Notify;
//  - answers WM_NCHITTEST with HTCAPTION inside the layout's caption band outside any
//    control that takes the mouse, so dragging there moves the window;
//  - shows tooltips after the mouse rests on a control;
//  - ends a modal display with the code given to Close.
//
// Keyboard: Tab / Shift+Tab move the focus through the shown, enabled buttons, options and
// check boxes in layout order; Space and Enter activate the focused one; arrow keys move and
// select within an option group; Esc activates the control GetEscapeControl names.
//
// Every message goes to HandleMessage first (the raw hook); its default runs
// HandleCustomMessage and then the framework's own handling (FrameworkMessage).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ui/control.h"
#include "win32/types.h"
#include "win32/user32/window.h"

namespace ui {

class PaintManager;
class SkinPackage;

// Where the skin's files come from.
enum ResourceKind : int {
  kResourceFile = 1,            // loose files in the skin folder (not read: no skin found)
  kResourceZip = 2,             // a zip file in the skin folder
  kResourceEmbedded = 3,        // (not used: no skin found)
  kResourceZipInResources = 4,  // a zip held in the executable's resources, type "ZIPRES"
};

// CW_USEDEFAULT's value.
constexpr int kUseDefault = static_cast<int>(0x80000000u);

class WindowImplBase {
 public:
  WindowImplBase();

  // Hooks, in slot order.
  virtual const char16_t* GetWindowClassName() const = 0;
  virtual win32::LRESULT HandleMessage(win32::UINT message, win32::WPARAM wparam,
                                       win32::LPARAM lparam);
  virtual ~WindowImplBase();
  virtual void InitWindow() {}
  virtual std::u16string GetSkinFile() = 0;
  virtual std::u16string GetSkinFolder() { return u""; }
  virtual ResourceKind GetResourceType() const { return kResourceFile; }
  virtual std::u16string GetZipFileName() const { return u""; }
  virtual int GetResourceId() const { return 0; }
  virtual win32::LRESULT HandleCustomMessage(win32::UINT message, win32::WPARAM wparam,
                                             win32::LPARAM lparam, bool& handled) {
    return 0;
  }
  virtual void Notify(Notification& notification) {}
  // Builds a control for a layout element the framework does not know; null: skipped.
  virtual std::unique_ptr<Control> CreateControl(std::u16string_view kind) { return nullptr; }
  // The control Esc activates, or null when Esc does nothing (closing not allowed).
  virtual Control* GetEscapeControl() { return nullptr; }
  // After WM_NCDESTROY; the window handle is gone.
  virtual void OnFinalMessage(win32::HWND hwnd) {}

  // Creates the window (class GetWindowClassName, registered on first use). Positions and
  // sizes take kUseDefault. Returns null on failure (layout missing or unreadable included).
  win32::HWND Create(win32::HWND parent, const char16_t* title, win32::DWORD style,
                     win32::DWORD ex_style, int x = kUseDefault, int y = kUseDefault,
                     int width = kUseDefault, int height = kUseDefault);
  win32::HWND GetHWND() const { return hwnd_; }

  // Centres the window on the work area of its monitor.
  void CenterWindow();
  // The work area of the window's monitor (of the primary one while there is no window).
  win32::RECT GetWorkArea() const;
  void ShowWindow(bool show = true, bool take_focus = true);
  // Shows the window modally: disables the owner, runs a nested message loop until the
  // window is destroyed, enables the owner again. Returns the code given to Close (or the
  // wParam of the WM_CLOSE that ended it). A WM_QUIT met inside is posted again and ends the
  // modal loop too.
  win32::UINT ShowModal();
  // Posts WM_CLOSE with `code` as wParam when the window exists.
  void Close(win32::UINT code = 1);

  win32::LRESULT SendMessage(win32::UINT message, win32::WPARAM wparam = 0,
                             win32::LPARAM lparam = 0);
  bool PostMessage(win32::UINT message, win32::WPARAM wparam = 0, win32::LPARAM lparam = 0);

  // Controls of the loaded layout.
  Control* FindControl(std::u16string_view name) const;
  Control* GetRoot() const;
  Control* GetFocusedControl() const;
  void SetFocusedControl(Control* control);
  // Repaints now (WM_PAINT through UpdateWindow).
  void Repaint();
  // Why the last Create failed to load its skin ("" when it did not).
  const std::string& GetSkinError() const;
  // The window's insides (input states, tooltip, rendering); for tools and tests.
  PaintManager* GetPaintManager() const;

  // The module whose resources hold the skin packages.
  static void SetResourceInstance(win32::HINSTANCE instance);
  static win32::HINSTANCE GetResourceInstance();
  // Runs the thread's message loop until WM_QUIT; returns its exit code.
  static int MessageLoop();

 protected:
  // The framework's own handling of a message (after the hooks).
  win32::LRESULT FrameworkMessage(win32::UINT message, win32::WPARAM wparam, win32::LPARAM lparam);

 private:
  friend class PaintManager;
  static win32::LRESULT CALLBACK WindowProc(win32::HWND hwnd, win32::UINT message,
                                            win32::WPARAM wparam, win32::LPARAM lparam);

  win32::HWND hwnd_ = nullptr;
  std::unique_ptr<PaintManager> manager_;
  win32::HWND modal_owner_ = nullptr;  // the owner a modal display disabled
  win32::UINT modal_result_ = 0;
  std::string skin_error_;
};

}  // namespace ui
