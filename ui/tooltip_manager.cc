#include "ui/tooltip_manager.h"

#include <cairo.h>

#include <algorithm>

#include "ui/canvas.h"
#include "win32/user32/message.h"
#include "win32/user32/paint.h"

namespace ui {
namespace {

constexpr Color kBack = 0xFFFFFFE8;
constexpr Color kBorder = 0xFF767676;
constexpr Color kText = 0xFF333333;

win32::RECT ToRect(const Rect& r) { return win32::RECT{r.left, r.top, r.right, r.bottom}; }

}  // namespace

void TooltipManager::Attach(win32::HWND hwnd, FontSet* fonts, int font) {
  hwnd_ = hwnd;
  fonts_ = fonts;
  font_ = font;
}

void TooltipManager::HotChanged(Control* hot) {
  hot_ = hot;
  Hide();
  if (hwnd_) win32::KillTimer(hwnd_, kShowTimer);
  if (hot_ && !hot_->GetToolTip().empty() && hwnd_)
    win32::SetTimer(hwnd_, kShowTimer, kDelayMs, nullptr);
}

void TooltipManager::MouseMoved(int x, int y) {
  mouse_x_ = x;
  mouse_y_ = y;
}

bool TooltipManager::OnTimer(win32::UINT_PTR id) {
  if (id == kShowTimer) {
    win32::KillTimer(hwnd_, kShowTimer);
    Show();
    return true;
  }
  if (id == kHideTimer) {
    Hide();
    return true;
  }
  return false;
}

void TooltipManager::Show() {
  if (!hot_ || hot_->GetToolTip().empty()) return;
  owner_ = hot_;
  text_ = hot_->GetToolTip();
  int w = 0, h = 0;
  {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    Canvas canvas(cr, nullptr, fonts_);
    canvas.MeasureText(text_, font_, &w, &h);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
  }
  w += 12;
  h += 6;
  // Below the mouse pointer, kept inside the window.
  win32::RECT client{};
  win32::GetClientRect(hwnd_, &client);
  const int client_width = client.right - client.left, client_height = client.bottom - client.top;
  int left = std::clamp(mouse_x_, 0, std::max(0, client_width - w));
  int top = mouse_y_ + 20;
  if (top + h > client_height) top = std::max(0, mouse_y_ - h - 4);
  rect_ = Rect{left, top, left + w, top + h};
  win32::RECT r = ToRect(rect_);
  win32::InvalidateRect(hwnd_, &r, win32::FALSE);
  win32::SetTimer(hwnd_, kHideTimer, kDurationMs, nullptr);
}

void TooltipManager::Hide() {
  if (text_.empty()) return;
  win32::RECT r = ToRect(rect_);
  text_.clear();
  owner_ = nullptr;
  if (hwnd_) {
    win32::InvalidateRect(hwnd_, &r, win32::FALSE);
    win32::KillTimer(hwnd_, kHideTimer);
  }
}

void TooltipManager::ControlStateChanged() {
  if (owner_ && !(owner_->IsShown() && owner_->IsEnabled())) Hide();
}

void TooltipManager::Stop() {
  if (!hwnd_) return;
  win32::KillTimer(hwnd_, kShowTimer);
  win32::KillTimer(hwnd_, kHideTimer);
}

void TooltipManager::Paint(Canvas& canvas) const {
  if (text_.empty()) return;
  canvas.FillRect(rect_, kBack);
  canvas.StrokeRect(rect_, 1, kBorder);
  TextStyle style;
  style.font = font_;
  style.color = kText;
  style.align = Control::Align::kCenter;
  canvas.DrawText(text_, rect_, style);
}

}  // namespace ui
