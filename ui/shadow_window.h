// The drop shadow of a skinned window: an owned, layered, click-through window that never
// takes activation, standing `size` pixels around its owner's rectangle and drawn only
// outside it, so the owner's own rectangle stays exactly its layout size.
#pragma once

#include <memory>

#include "ui/control.h"
#include "ui/skin_package.h"
#include "win32/user32/window.h"

namespace ui {

class ShadowWindow {
 public:
  // `skin` must outlive the shadow window.
  ShadowWindow(SkinPackage* skin, const ImageRef& image, int size);
  ~ShadowWindow();
  ShadowWindow(const ShadowWindow&) = delete;
  ShadowWindow& operator=(const ShadowWindow&) = delete;

  bool Create(win32::HWND owner);
  win32::HWND hwnd() const { return hwnd_; }
  int size() const { return size_; }
  // Follows the owner: its rectangle, visibility and minimised state.
  void Follow();
  // Draws the shadow for an owner of `width` × `height` into `cr`, whose origin is the
  // shadow window's top left (the owner's top left is at size, size).
  void Render(cairo_t* cr, int width, int height);

 private:
  static win32::LRESULT CALLBACK Proc(win32::HWND hwnd, win32::UINT message, win32::WPARAM wparam,
                                      win32::LPARAM lparam);

  SkinPackage* skin_;
  ImageRef image_;
  int size_;
  win32::HWND owner_ = nullptr;
  win32::HWND hwnd_ = nullptr;
};

}  // namespace ui
