// The inside of a skinned window: its layout, skin and fonts, the control states that the
// mouse changes (hot, pushed), the keys, painting, and the delivery of notifications. The
// focus and the tooltips are parts of their own that it owns. One per WindowImplBase, used on
// the window's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/control.h"
#include "ui/focus_manager.h"
#include "ui/layout_reader.h"
#include "ui/skin_package.h"
#include "ui/tooltip_manager.h"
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
  FocusManager* focus_manager() { return &focus_; }
  const FocusManager* focus_manager() const { return &focus_; }
  const TooltipManager* tooltip_manager() const { return &tooltips_; }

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
  void ResetInputState();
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
  FocusManager focus_{this};
  TooltipManager tooltips_;
  std::unique_ptr<ShadowWindow> shadow_;
};

}  // namespace ui
