// The inside of a skinned window: its layout, skin and fonts, the control states that input
// changes (hot, pushed, focused), tooltips, keyboard navigation and painting. One per
// WindowImplBase, used on the window's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/control.h"
#include "ui/layout_reader.h"
#include "ui/skin_package.h"
#include "win32/user32/window.h"

namespace ui {

class WindowImplBase;
class ShadowWindow;

class PaintManager : public ControlHost {
 public:
  explicit PaintManager(WindowImplBase* window);
  ~PaintManager() override;

  // Reads the skin the window's hooks name and builds the control tree. False (with
  // error() set) when the package or the layout cannot be read.
  bool Load(win32::HWND hwnd);
  const std::string& error() const { return error_; }
  const WindowLayout* layout() const { return layout_.get(); }

  Control* root() const { return layout_ ? layout_->root.get() : nullptr; }
  Control* Find(std::u16string_view name) const;
  Control* focused() const { return focused_; }
  void SetFocus(Control* control);

  // The framework's handling of a message; false when the message is not its business.
  bool HandleMessage(win32::UINT message, win32::WPARAM wparam, win32::LPARAM lparam,
                     win32::LRESULT* result);

  // Draws the whole window at its current size into `cr` (client coordinates).
  void Render(cairo_t* cr);

  // ControlHost.
  void Invalidate(Control* control) override;
  void NeedLayout() override;
  void SendNotify(Control* sender, std::u16string_view type, uintptr_t wparam,
                  intptr_t lparam) override;
  void OptionSelected(Option* option) override;
  void ControlStateChanged(Control* control) override;

  static constexpr win32::UINT_PTR kTooltipShowTimer = 0x5401;
  static constexpr win32::UINT_PTR kTooltipHideTimer = 0x5402;
  static constexpr win32::UINT kTooltipDelayMs = 500;
  static constexpr win32::UINT kTooltipDurationMs = 5000;

  // The tooltip shown now ("" when none) and where.
  const std::u16string& tooltip_text() const { return tooltip_text_; }
  const Rect& tooltip_rect() const { return tooltip_rect_; }
  bool focus_ring_shown() const { return show_focus_ring_; }

 private:
  void EnsureLayout();
  Rect ClientRect() const;
  Control* MouseTarget(int x, int y);
  void SetHot(Control* control);
  void OnMouseMove(int x, int y);
  void OnButtonDown(int x, int y);
  void OnButtonUp(int x, int y);
  void OnMouseLeave();
  bool OnKeyDown(win32::UINT vk);
  void MoveFocus(bool forward);
  void MoveInGroup(bool forward);
  void ShowTooltip();
  void HideTooltip();
  void ResetInputState();
  std::vector<Control*> FocusOrder() const;
  void Paint();

  WindowImplBase* window_;
  win32::HWND hwnd_ = nullptr;
  std::unique_ptr<SkinPackage> skin_;
  std::unique_ptr<WindowLayout> layout_;
  FontSet fonts_;
  std::string error_;
  bool layout_dirty_ = true;
  Control* hot_ = nullptr;
  Control* pushed_ = nullptr;
  Control* focused_ = nullptr;
  bool show_focus_ring_ = false;
  bool mouse_inside_ = false;
  int mouse_x_ = 0, mouse_y_ = 0;
  Control* tooltip_owner_ = nullptr;
  std::u16string tooltip_text_;
  Rect tooltip_rect_;
  std::unique_ptr<ShadowWindow> shadow_;
};

}  // namespace ui
