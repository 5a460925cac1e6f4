// The tooltips of a window's controls. The tooltip of the control under the mouse shows
// after the mouse has rested kDelayMs on it, below the pointer and inside the window, and
// goes after kDurationMs, when the mouse moves to another control, leaves or presses, or
// when its control is hidden or disabled. The window draws it over its controls. One per
// PaintManager, used on the window's thread only.
#pragma once

#include <string>

#include "ui/control.h"
#include "win32/types.h"
#include "win32/user32/window.h"

namespace ui {

class FontSet;

class TooltipManager {
 public:
  static constexpr win32::UINT_PTR kShowTimer = 0x5401;
  static constexpr win32::UINT_PTR kHideTimer = 0x5402;
  static constexpr win32::UINT kDelayMs = 500;
  static constexpr win32::UINT kDurationMs = 5000;

  TooltipManager() = default;
  TooltipManager(const TooltipManager&) = delete;
  TooltipManager& operator=(const TooltipManager&) = delete;

  // The window whose timers and client area it uses, and the font of its texts.
  void Attach(win32::HWND hwnd, FontSet* fonts, int font);

  // The control under the mouse changed (null: none): the tooltip shown goes and the delay
  // of `hot`'s own starts.
  void HotChanged(Control* hot);
  void MouseMoved(int x, int y);
  // WM_TIMER; false for a timer that is not a tooltip's.
  bool OnTimer(win32::UINT_PTR id);
  void Hide();
  // The tooltip of a control that is no longer shown and enabled goes.
  void ControlStateChanged();
  // WM_DESTROY: the timers stop.
  void Stop();
  void Paint(Canvas& canvas) const;

  // The tooltip shown now ("" when none) and where, in client coordinates.
  const std::u16string& text() const { return text_; }
  const Rect& rect() const { return rect_; }

 private:
  void Show();

  win32::HWND hwnd_ = nullptr;
  FontSet* fonts_ = nullptr;
  int font_ = 0;
  Control* hot_ = nullptr;
  Control* owner_ = nullptr;
  std::u16string text_;
  Rect rect_;
  int mouse_x_ = 0, mouse_y_ = 0;
};

}  // namespace ui
