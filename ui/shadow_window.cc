#include "ui/shadow_window.h"

#include <cairo.h>

#include "ui/canvas.h"
#include "win32/user32/message.h"
#include "win32/user32/paint.h"

namespace ui {
namespace {

constexpr char16_t kShadowClass[] = u"KxUiShadow";
constexpr win32::LRESULT kNoActivate = 3;  // MA_NOACTIVATE

// Opacity along the band, from the owner's edge (t = 0) outwards (t = 1): a soft quadratic
// fall-off.
void AddFalloff(cairo_pattern_t* pattern) {
  for (int i = 0; i <= 4; ++i) {
    double t = i / 4.0;
    cairo_pattern_add_color_stop_rgba(pattern, t, 0, 0, 0, (1 - t) * (1 - t));
  }
}

}  // namespace

ShadowWindow::ShadowWindow(SkinPackage* skin, const ImageRef& image, int size)
    : skin_(skin), image_(image), size_(size) {}

ShadowWindow::~ShadowWindow() {
  if (hwnd_ && win32::IsWindow(hwnd_)) {
    win32::SetWindowLongPtrW(hwnd_, win32::GWLP_USERDATA, 0);
    win32::DestroyWindow(hwnd_);
  }
}

bool ShadowWindow::Create(win32::HWND owner) {
  owner_ = owner;
  win32::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &ShadowWindow::Proc;
  wc.lpszClassName = kShadowClass;
  win32::RegisterClassExW(&wc);  // fails harmlessly when registered already
  win32::RECT r{};
  win32::GetWindowRect(owner, &r);
  hwnd_ = win32::CreateWindowExW(win32::WS_EX_LAYERED | win32::WS_EX_TRANSPARENT |
                                     win32::WS_EX_NOACTIVATE | win32::WS_EX_TOOLWINDOW,
                                 kShadowClass, u"", win32::WS_POPUP, r.left - size_, r.top - size_,
                                 r.right - r.left + 2 * size_, r.bottom - r.top + 2 * size_, owner,
                                 nullptr, nullptr, this);
  return hwnd_ != nullptr;
}

void ShadowWindow::Follow() {
  if (!hwnd_ || !win32::IsWindow(owner_)) return;
  win32::RECT r{}, mine{};
  win32::GetWindowRect(owner_, &r);
  win32::GetWindowRect(hwnd_, &mine);
  win32::RECT want{r.left - size_, r.top - size_, r.right + size_, r.bottom + size_};
  if (want.left != mine.left || want.top != mine.top || want.right != mine.right ||
      want.bottom != mine.bottom) {
    bool resized = (want.right - want.left) != (mine.right - mine.left) ||
                   (want.bottom - want.top) != (mine.bottom - mine.top);
    win32::SetWindowPos(hwnd_, nullptr, want.left, want.top, want.right - want.left,
                        want.bottom - want.top, win32::SWP_NOACTIVATE | win32::SWP_NOZORDER);
    if (resized) win32::InvalidateRect(hwnd_, nullptr, win32::FALSE);
  }
  bool show = win32::IsWindowVisible(owner_) && !win32::IsIconic(owner_);
  if (show != (win32::IsWindowVisible(hwnd_) != 0))
    win32::ShowWindow(hwnd_, show ? win32::SW_SHOWNA : win32::SW_HIDE);
}

void ShadowWindow::Render(cairo_t* cr, int width, int height) {
  const double s = size_, w = width, h = height;
  if (s <= 0 || w <= 0 || h <= 0) return;
  // The band's opacity: linear bands along the sides, radial ones at the corners; nothing
  // over the owner's rectangle.
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  struct Side {
    double x, y, rw, rh, x0, y0, x1, y1;
  };
  const Side sides[] = {
      {s, 0, w, s, 0, s, 0, 0},                  // top: from the edge upwards
      {s, s + h, w, s, 0, s + h, 0, 2 * s + h},  // bottom
      {0, s, s, h, s, 0, 0, 0},                  // left
      {s + w, s, s, h, s + w, 0, 2 * s + w, 0},  // right
  };
  for (const Side& side : sides) {
    cairo_pattern_t* g = cairo_pattern_create_linear(side.x0, side.y0, side.x1, side.y1);
    AddFalloff(g);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, side.x, side.y, side.rw, side.rh);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  const double corners[][4] = {
      {s, s, 0, 0}, {s + w, s, s + w, 0}, {s, s + h, 0, s + h}, {s + w, s + h, s + w, s + h}};
  for (const auto& c : corners) {
    cairo_pattern_t* g = cairo_pattern_create_radial(c[0], c[1], 0, c[0], c[1], s);
    AddFalloff(g);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, c[2], c[3], s, s);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  cairo_pattern_t* mask = cairo_pop_group(cr);

  cairo_push_group(cr);
  Canvas canvas(cr, skin_, nullptr);
  Rect all{0, 0, width + 2 * size_, height + 2 * size_};
  if (!canvas.DrawImage(image_.file, 0, 1, all, image_.corner))
    canvas.FillRect(all, 0x40000000);  // no picture: a plain grey shadow
  cairo_pattern_t* picture = cairo_pop_group(cr);
  cairo_set_source(cr, picture);
  cairo_mask(cr, mask);
  cairo_pattern_destroy(picture);
  cairo_pattern_destroy(mask);
}

win32::LRESULT CALLBACK ShadowWindow::Proc(win32::HWND hwnd, win32::UINT message,
                                           win32::WPARAM wparam, win32::LPARAM lparam) {
  if (message == win32::WM_NCCREATE) {
    auto* cs = reinterpret_cast<win32::CREATESTRUCTW*>(lparam);
    win32::SetWindowLongPtrW(hwnd, win32::GWLP_USERDATA,
                             reinterpret_cast<win32::LONG_PTR>(cs->lpCreateParams));
  }
  auto* self =
      reinterpret_cast<ShadowWindow*>(win32::GetWindowLongPtrW(hwnd, win32::GWLP_USERDATA));
  switch (message) {
    case win32::WM_NCHITTEST:
      return win32::HTTRANSPARENT;
    case win32::WM_MOUSEACTIVATE:
      return kNoActivate;
    case win32::WM_ERASEBKGND:
      return 1;
    case win32::WM_PAINT: {
      win32::PAINTSTRUCT ps;
      win32::HDC dc = win32::BeginPaint(hwnd, &ps);
      if (cairo_t* cr = dc ? win32::GetDcCairo(dc) : nullptr) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        win32::RECT r{};
        win32::GetClientRect(hwnd, &r);
        if (self)
          self->Render(cr, r.right - r.left - 2 * self->size_, r.bottom - r.top - 2 * self->size_);
      }
      if (dc) win32::EndPaint(hwnd, &ps);
      return 0;
    }
    case win32::WM_NCDESTROY:
      if (self) self->hwnd_ = nullptr;
      break;
  }
  return win32::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace ui
