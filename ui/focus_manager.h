// The keyboard focus of a window's control tree: which control has it, the order Tab moves
// it in (the shown, enabled, focusable controls in layout order, wrapping around), the arrow
// keys within an option group, Space and Enter on the focused control, and the focus ring,
// which shows from the first key that moves or uses the focus. One per PaintManager, used
// on the window's thread only.
#pragma once

#include <vector>

#include "ui/control.h"
#include "win32/types.h"

namespace ui {

class FocusManager {
 public:
  // `host` repaints controls and delivers "setfocus" and "killfocus".
  explicit FocusManager(ControlHost* host) : host_(host) {}
  FocusManager(const FocusManager&) = delete;
  FocusManager& operator=(const FocusManager&) = delete;

  // The tree whose controls take the focus (null: none).
  void SetRoot(Control* root) { root_ = root; }

  Control* focused() const { return focused_; }
  // "killfocus" goes to the control that loses the focus, then "setfocus" to the new one.
  void SetFocus(Control* control);
  bool ring_shown() const { return ring_shown_; }

  // Tab (Shift+Tab backwards), the arrow keys, Space and Enter; false for any other key.
  bool OnKeyDown(win32::UINT vk, bool shift);
  // A focused control that is no longer shown and enabled loses the focus.
  void ControlStateChanged();
  // The ring around the focused control, once a key has shown it.
  void PaintRing(Canvas& canvas) const;

 private:
  std::vector<Control*> FocusOrder() const;
  void AdvanceFocus(bool forward);
  void MoveInGroup(bool forward);

  ControlHost* host_;
  Control* root_ = nullptr;
  Control* focused_ = nullptr;
  bool ring_shown_ = false;
};

}  // namespace ui
