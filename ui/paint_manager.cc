/*
 * Connects a native window to its skin. Load finds the skin zip, reads the layout through
 * ReadLayout with the window's CreateControl as factory for unknown elements, and then registers
 * fonts, hosts the root, and sets up focus, tooltips and an optional drop shadow. HandleMessage
 * turns window messages into painting, caption hit testing and mouse and keyboard tracking, while
 * controls call back through Invalidate, NeedLayout, SendNotify, OptionSelected and
 * ControlStateChanged. Layout is lazy: layout_dirty_ is set by Load, NeedLayout and WM_SIZE, and
 * EnsureLayout positions the root over the client area before each paint or hit test. hot_ and
 * pushed_ are plain pointers into the tree that ControlStateChanged and ResetInputState clear.
 */
#include "ui/paint_manager.h"

#include <cairo.h>

#include "base/strings.h"
#include "ui/shadow_window.h"
#include "ui/window_impl_base.h"
#include "win32/user32/message.h"
#include "win32/user32/paint.h"

namespace ui {
namespace {

// Sign-extends each 16-bit half, so a captured mouse left of the window gives 0xFFFF as -1 instead
// of 65535.
int LowSigned(win32::LPARAM lparam) { return static_cast<int16_t>(lparam & 0xFFFF); }
int HighSigned(win32::LPARAM lparam) { return static_cast<int16_t>((lparam >> 16) & 0xFFFF); }

// Non-null, shown and enabled; only such controls may stay hot, pushed or be activated by Escape.
bool Interactive(const Control* c) { return c && c->IsShown() && c->IsEnabled(); }

}  // namespace

PaintManager::PaintManager(WindowImplBase* window) : window_(window) {}

PaintManager::~PaintManager() {
  // The shadow goes first: it draws from the skin.
  shadow_.reset();
  // The root's host is cleared while layout_ still owns the tree, before the members are
  // destroyed.
  if (layout_ && layout_->root) layout_->root->SetHost(nullptr);
}

bool PaintManager::Load(win32::HWND hwnd) {
  hwnd_ = hwnd;
  std::u16string zip_name = window_->GetZipFileName();
  switch (window_->GetResourceType()) {
    case kResourceZipInResources:
      // The registered zip is tried first; the package embedded in the module's resources is the
      // fallback.
      skin_ = LoadRegisteredSkinZip(zip_name);
      if (!skin_)
        skin_ = SkinPackage::FromResource(WindowImplBase::GetResourceInstance(),
                                          window_->GetResourceId());
      break;
    case kResourceZip:
      skin_ = LoadRegisteredSkinZip(zip_name);
      break;
    case kResourceFile:
    case kResourceEmbedded:
      // Loose skin files are not read: every skin is a zip package.
      break;
  }
  if (!skin_) {
    error_ = "skin package not found or unreadable";
    return false;
  }
  skin_->SetFolder(window_->GetSkinFolder());
  std::u16string file = window_->GetSkinFile();
  // The XML text is owned by skin_, which stays alive for this object.
  const std::string* xml = skin_->Find(file);
  if (!xml) {
    error_ = "layout " + Kx::ToUtf8(file) + " not in the skin package";
    return false;
  }
  std::string why;
  layout_ = ReadLayout(*xml, &why,
                       [this](std::u16string_view kind) { return window_->CreateControl(kind); });
  if (!layout_) {
    error_ = Kx::ToUtf8(file) + ": " + why;
    return false;
  }
  for (const auto& [id, face] : layout_->fonts) fonts_.Set(id, face);
  fonts_.SetDefault(layout_->default_font);
  layout_->root->SetHost(this);
  focus_.SetRoot(layout_->root.get());
  // Tooltips draw with the window's default font.
  tooltips_.Attach(hwnd_, &fonts_, layout_->default_font);
  // A shadow needs both a picture and a positive band; the shadow window itself is created at
  // WM_CREATE.
  if (!layout_->shadow_image.Empty() && layout_->shadow_size > 0) {
    shadow_ =
        std::make_unique<ShadowWindow>(skin_.get(), layout_->shadow_image, layout_->shadow_size);
  }
  // Makes the first paint or hit test position the root at the client size.
  layout_dirty_ = true;
  return true;
}

Control* PaintManager::Find(std::u16string_view name) const {
  return root() ? root()->FindByName(name) : nullptr;
}

Rect PaintManager::ClientRect() const {
  win32::RECT r{};
  win32::GetClientRect(hwnd_, &r);
  return Rect{0, 0, r.right - r.left, r.bottom - r.top};
}

void PaintManager::EnsureLayout() {
  // The flag is cleared before SetPos, so the new rectangles stay until NeedLayout marks them
  // stale again.
  if (!layout_dirty_ || !root()) return;
  layout_dirty_ = false;
  layout_->root->SetPos(ClientRect());
}

void PaintManager::Invalidate(Control* control) {
  if (!hwnd_) return;
  const Rect& p = control->GetPos();
  // A little more than the control: its focus ring.
  win32::RECT r{p.left - 2, p.top - 2, p.right + 2, p.bottom + 2};
  win32::InvalidateRect(hwnd_, &r, win32::FALSE);
}

void PaintManager::NeedLayout() {
  layout_dirty_ = true;
  // The layout itself waits for the next paint or hit test, through EnsureLayout.
  if (hwnd_) win32::InvalidateRect(hwnd_, nullptr, win32::FALSE);
}

void PaintManager::SendNotify(Control* sender, std::u16string_view type, uintptr_t wparam,
                              intptr_t lparam) {
  Notification n;
  n.type = type;
  n.sender = sender;
  n.wparam = wparam;
  n.lparam = lparam;
  window_->Notify(n);
}

// A depth-first walk over the whole tree, hidden controls included, deselecting every other
// selected option of the same group; an option without a group excludes nothing.
void PaintManager::OptionSelected(Option* selected) {
  if (!selected || selected->GetGroup().empty() || !root()) return;
  std::vector<Control*> stack{root()};
  while (!stack.empty()) {
    Control* c = stack.back();
    stack.pop_back();
    for (size_t i = 0; i < c->GetCount(); ++i) stack.push_back(c->GetItemAt(i));
    auto* other = dynamic_cast<Option*>(c);
    if (other && other != selected && other->GetGroup() == selected->GetGroup() &&
        other->IsSelected())
      other->SetSelected(false);
  }
}

void PaintManager::ControlStateChanged(Control* control) {
  // A hot or pressed control that became hidden or disabled is dropped, and the mouse capture
  // taken for the press is released.
  if (hot_ && !Interactive(hot_)) SetHot(nullptr);
  if (pushed_ && !Interactive(pushed_)) {
    pushed_->SetPushed(false);
    pushed_ = nullptr;
    if (win32::GetCapture() == hwnd_) win32::ReleaseCapture();
  }
  focus_.ControlStateChanged();
  tooltips_.ControlStateChanged();
}

Control* PaintManager::MouseTarget(int x, int y) {
  // Layout first, so the hit test uses current rectangles; a hit that is not shown counts as none.
  EnsureLayout();
  Control* c = root() ? root()->FindAt(x, y) : nullptr;
  return c && c->IsShown() ? c : nullptr;
}

void PaintManager::SetHot(Control* control) {
  // No-op for the same control, so tooltips hear only real changes.
  if (control == hot_) return;
  if (hot_) hot_->SetHot(false);
  hot_ = control;
  if (hot_) hot_->SetHot(true);
  tooltips_.HotChanged(hot_);
}

void PaintManager::OnMouseMove(int x, int y) {
  tooltips_.MouseMoved(x, y);
  Control* target = MouseTarget(x, y);
  // A disabled control under the mouse counts as no control.
  if (target && !target->IsEnabled()) target = nullptr;
  if (pushed_) {
    // While a button is held, only the pressed control can be hot; it looks pushed while
    // the mouse is over it.
    pushed_->SetPushed(target == pushed_);
    SetHot(target == pushed_ ? pushed_ : nullptr);
    return;
  }
  SetHot(target);
}

void PaintManager::OnButtonDown(int x, int y) {
  tooltips_.Hide();
  Control* target = MouseTarget(x, y);
  if (!target || !target->IsEnabled()) return;
  SetHot(target);
  pushed_ = target;
  target->SetPushed(true);
  if (target->IsFocusable()) focus_.SetFocus(target);
  // Capture makes the button-up arrive even when released outside the window.
  win32::SetCapture(hwnd_);
}

void PaintManager::OnButtonUp(int x, int y) {
  Control* pressed = pushed_;
  if (!pressed) return;
  // The press state and capture are cleared before Activate, so the control runs with no press
  // pending; releasing over another control only cancels.
  pushed_ = nullptr;
  pressed->SetPushed(false);
  if (win32::GetCapture() == hwnd_) win32::ReleaseCapture();
  Control* target = MouseTarget(x, y);
  SetHot(target);
  if (target == pressed) pressed->Activate();
}

void PaintManager::OnMouseLeave() {
  // While pressed, hot is kept; OnMouseMove keeps tracking it under capture.
  if (!pushed_) SetHot(nullptr);
  tooltips_.Hide();
}

bool PaintManager::OnKeyDown(win32::UINT vk) {
  // Escape is always consumed, even with no usable escape control.
  if (vk == win32::VK_ESCAPE) {
    Control* escape = window_->GetEscapeControl();
    if (Interactive(escape)) escape->Activate();
    return true;
  }
  // A negative GetKeyState means Shift is held, which lets the focus handle Shift+Tab.
  return focus_.OnKeyDown(vk, win32::GetKeyState(win32::VK_SHIFT) < 0);
}

void PaintManager::ResetInputState() {
  if (pushed_) pushed_->SetPushed(false);
  pushed_ = nullptr;
  SetHot(nullptr);
  tooltips_.Hide();
}

void PaintManager::Render(cairo_t* cr) {
  EnsureLayout();
  cairo_save(cr);
  // SOURCE copies transparent black over everything, so unpainted areas stay fully transparent;
  // save and restore bring the operator back.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  Canvas canvas(cr, skin_.get(), &fonts_);
  // Focus ring and tooltips are drawn after the controls, so they lie on top.
  if (root()) root()->Paint(canvas);
  focus_.PaintRing(canvas);
  tooltips_.Paint(canvas);
}

void PaintManager::Paint() {
  win32::PAINTSTRUCT ps;
  win32::HDC dc = win32::BeginPaint(hwnd_, &ps);
  if (!dc) return;
  // EndPaint still runs when the DC has no cairo surface.
  if (cairo_t* cr = win32::GetDcCairo(dc)) Render(cr);
  win32::EndPaint(hwnd_, &ps);
}

// True means handled with *result set; false lets default processing run.
bool PaintManager::HandleMessage(win32::UINT message, win32::WPARAM wparam, win32::LPARAM lparam,
                                 win32::LRESULT* result) {
  *result = 0;
  switch (message) {
    case win32::WM_CREATE:
      // A shadow window that cannot be created is dropped, and the window works without it.
      if (shadow_ && !shadow_->Create(hwnd_)) shadow_.reset();
      return false;
    case win32::WM_PAINT:
      Paint();
      return true;
    case win32::WM_ERASEBKGND:
      *result = 1;
      return true;
    case win32::WM_SIZE:
      NeedLayout();
      if (shadow_) shadow_->Follow();
      return false;
    case win32::WM_MOVE:
    case win32::WM_SHOWWINDOW:
    case win32::WM_WINDOWPOSCHANGED:
      if (shadow_) shadow_->Follow();
      return false;
    case win32::WM_GETMINMAXINFO:
      if (layout_ && layout_->max_width > 0) {
        auto* info = reinterpret_cast<win32::MINMAXINFO*>(lparam);
        info->ptMaxSize = win32::POINT{layout_->max_width, layout_->max_height};
        // The track size limit equals the maximum, so dragging cannot exceed maxsize.
        info->ptMaxTrackSize = info->ptMaxSize;
        return true;
      }
      return false;
    case win32::WM_NCHITTEST: {
      if (!layout_ || layout_->caption_height <= 0) return false;
      // lparam holds screen coordinates here, converted to client coordinates below.
      win32::POINT pt{LowSigned(lparam), HighSigned(lparam)};
      win32::ScreenToClient(hwnd_, &pt);
      Rect client = ClientRect();
      // Points outside the client area are left to default processing.
      if (!client.Contains(pt.x, pt.y)) return false;
      *result = (pt.y < layout_->caption_height && !MouseTarget(pt.x, pt.y)) ? win32::HTCAPTION
                                                                             : win32::HTCLIENT;
      return true;
    }
    case win32::WM_MOUSEMOVE:
      OnMouseMove(LowSigned(lparam), HighSigned(lparam));
      return true;
    case win32::WM_LBUTTONDOWN:
    case win32::WM_LBUTTONDBLCLK:
      OnButtonDown(LowSigned(lparam), HighSigned(lparam));
      return true;
    case win32::WM_LBUTTONUP:
      OnButtonUp(LowSigned(lparam), HighSigned(lparam));
      return true;
    case win32::WM_MOUSELEAVE:
      OnMouseLeave();
      return true;
    case win32::WM_CAPTURECHANGED:
      // Capture taken by another window cancels the press; hot is left as it was.
      if (pushed_ && reinterpret_cast<win32::HWND>(lparam) != hwnd_) {
        pushed_->SetPushed(false);
        pushed_ = nullptr;
      }
      return false;
    case win32::WM_KILLFOCUS:
      ResetInputState();
      return false;
    case win32::WM_KEYDOWN:
      return OnKeyDown(static_cast<win32::UINT>(wparam));
    case win32::WM_TIMER:
      return tooltips_.OnTimer(static_cast<win32::UINT_PTR>(wparam));
    case win32::WM_DESTROY:
      // Tooltip timers stop and the shadow window goes before the window is destroyed.
      tooltips_.Stop();
      shadow_.reset();
      return false;
  }
  return false;
}

}  // namespace ui
