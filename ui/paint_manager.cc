#include "ui/paint_manager.h"

#include <cairo.h>

#include <algorithm>

#include "base/strings.h"
#include "ui/shadow_window.h"
#include "ui/window_impl_base.h"
#include "win32/user32/message.h"
#include "win32/user32/paint.h"

namespace ui {
namespace {

int LowSigned(win32::LPARAM lparam) { return static_cast<int16_t>(lparam & 0xFFFF); }
int HighSigned(win32::LPARAM lparam) { return static_cast<int16_t>((lparam >> 16) & 0xFFFF); }

win32::RECT ToRect(const Rect& r) { return win32::RECT{r.left, r.top, r.right, r.bottom}; }

bool Interactive(const Control* c) { return c && c->IsShown() && c->IsEnabled(); }

constexpr Color kTooltipBack = 0xFFFFFFE8;
constexpr Color kTooltipBorder = 0xFF767676;
constexpr Color kTooltipText = 0xFF333333;

}  // namespace

PaintManager::PaintManager(WindowImplBase* window) : window_(window) {}

PaintManager::~PaintManager() {
  // The shadow goes first: it draws from the skin.
  shadow_.reset();
  if (layout_ && layout_->root) layout_->root->SetHost(nullptr);
}

bool PaintManager::Load(win32::HWND hwnd) {
  hwnd_ = hwnd;
  std::u16string zip_name = window_->GetZipFileName();
  switch (window_->GetResourceType()) {
    case kResourceZipInResources:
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
  if (!layout_->shadow_image.Empty() && layout_->shadow_size > 0) {
    shadow_ =
        std::make_unique<ShadowWindow>(skin_.get(), layout_->shadow_image, layout_->shadow_size);
  }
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
  if (hot_ && !Interactive(hot_)) SetHot(nullptr);
  if (pushed_ && !Interactive(pushed_)) {
    pushed_->SetPushed(false);
    pushed_ = nullptr;
    if (win32::GetCapture() == hwnd_) win32::ReleaseCapture();
  }
  if (focused_ && !Interactive(focused_)) SetFocus(nullptr);
  if (tooltip_owner_ && !Interactive(tooltip_owner_)) HideTooltip();
}

void PaintManager::SetFocus(Control* control) {
  if (control == focused_) return;
  Control* old = focused_;
  focused_ = control;
  if (old) {
    old->SetFocused(false);
    SendNotify(old, u"killfocus", 0, 0);
  }
  if (control) {
    control->SetFocused(true);
    SendNotify(control, u"setfocus", 0, 0);
  }
}

Control* PaintManager::MouseTarget(int x, int y) {
  EnsureLayout();
  Control* c = root() ? root()->FindAt(x, y) : nullptr;
  return c && c->IsShown() ? c : nullptr;
}

void PaintManager::SetHot(Control* control) {
  if (control == hot_) return;
  if (hot_) hot_->SetHot(false);
  hot_ = control;
  if (hot_) hot_->SetHot(true);
  HideTooltip();
  if (hwnd_) win32::KillTimer(hwnd_, kTooltipShowTimer);
  if (hot_ && !hot_->GetToolTip().empty() && hwnd_)
    win32::SetTimer(hwnd_, kTooltipShowTimer, kTooltipDelayMs, nullptr);
}

void PaintManager::OnMouseMove(int x, int y) {
  mouse_inside_ = true;
  mouse_x_ = x;
  mouse_y_ = y;
  Control* target = MouseTarget(x, y);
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
  HideTooltip();
  Control* target = MouseTarget(x, y);
  if (!target || !target->IsEnabled()) return;
  SetHot(target);
  pushed_ = target;
  target->SetPushed(true);
  if (target->IsFocusable()) SetFocus(target);
  win32::SetCapture(hwnd_);
}

void PaintManager::OnButtonUp(int x, int y) {
  Control* pressed = pushed_;
  if (!pressed) return;
  pushed_ = nullptr;
  pressed->SetPushed(false);
  if (win32::GetCapture() == hwnd_) win32::ReleaseCapture();
  Control* target = MouseTarget(x, y);
  SetHot(target);
  if (target == pressed) pressed->Activate();
}

void PaintManager::OnMouseLeave() {
  mouse_inside_ = false;
  if (!pushed_) SetHot(nullptr);
  HideTooltip();
}

std::vector<Control*> PaintManager::FocusOrder() const {
  std::vector<Control*> order;
  if (!root()) return order;
  std::vector<Control*> stack{root()};
  while (!stack.empty()) {
    Control* c = stack.back();
    stack.pop_back();
    if (!c->IsVisible()) continue;
    if (c->IsFocusable() && c->IsEnabled()) order.push_back(c);
    for (size_t i = c->GetCount(); i > 0; --i) stack.push_back(c->GetItemAt(i - 1));
  }
  return order;
}

void PaintManager::MoveFocus(bool forward) {
  std::vector<Control*> order = FocusOrder();
  if (order.empty()) return;
  auto it = std::find(order.begin(), order.end(), focused_);
  Control* next;
  if (it == order.end()) {
    next = forward ? order.front() : order.back();
  } else {
    size_t i = static_cast<size_t>(it - order.begin());
    next = order[forward ? (i + 1) % order.size() : (i + order.size() - 1) % order.size()];
  }
  SetFocus(next);
}

void PaintManager::MoveInGroup(bool forward) {
  auto* current = dynamic_cast<Option*>(focused_);
  if (!current || current->GetGroup().empty()) return;
  std::vector<Control*> group;
  for (Control* c : FocusOrder()) {
    auto* o = dynamic_cast<Option*>(c);
    if (o && o->GetGroup() == current->GetGroup()) group.push_back(o);
  }
  auto it = std::find(group.begin(), group.end(), current);
  if (group.size() < 2 || it == group.end()) return;
  size_t i = static_cast<size_t>(it - group.begin());
  Control* next = group[forward ? (i + 1) % group.size() : (i + group.size() - 1) % group.size()];
  SetFocus(next);
  next->Activate();
}

bool PaintManager::OnKeyDown(win32::UINT vk) {
  switch (vk) {
    case win32::VK_TAB:
      show_focus_ring_ = true;
      MoveFocus(win32::GetKeyState(win32::VK_SHIFT) >= 0);
      if (focused_) Invalidate(focused_);
      return true;
    case win32::VK_LEFT:
    case win32::VK_UP:
    case win32::VK_RIGHT:
    case win32::VK_DOWN:
      show_focus_ring_ = true;
      MoveInGroup(vk == win32::VK_RIGHT || vk == win32::VK_DOWN);
      if (focused_) Invalidate(focused_);
      return true;
    case win32::VK_SPACE:
    case win32::VK_RETURN:
      if (Interactive(focused_)) {
        show_focus_ring_ = true;
        focused_->Activate();
      }
      return true;
    case win32::VK_ESCAPE: {
      Control* escape = window_->GetEscapeControl();
      if (Interactive(escape)) escape->Activate();
      return true;
    }
  }
  return false;
}

void PaintManager::ShowTooltip() {
  if (!hot_ || hot_->GetToolTip().empty()) return;
  tooltip_owner_ = hot_;
  tooltip_text_ = hot_->GetToolTip();
  int w = 0, h = 0;
  {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    Canvas canvas(cr, skin_.get(), &fonts_);
    canvas.MeasureText(tooltip_text_, layout_ ? layout_->default_font : 0, &w, &h);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
  }
  w += 12;
  h += 6;
  // Below the mouse pointer, kept inside the window.
  Rect client = ClientRect();
  int left = std::clamp(mouse_x_, 0, std::max(0, client.right - w));
  int top = mouse_y_ + 20;
  if (top + h > client.bottom) top = std::max(0, mouse_y_ - h - 4);
  tooltip_rect_ = Rect{left, top, left + w, top + h};
  win32::RECT r = ToRect(tooltip_rect_);
  win32::InvalidateRect(hwnd_, &r, win32::FALSE);
  win32::SetTimer(hwnd_, kTooltipHideTimer, kTooltipDurationMs, nullptr);
}

void PaintManager::HideTooltip() {
  if (tooltip_text_.empty()) return;
  win32::RECT r = ToRect(tooltip_rect_);
  tooltip_text_.clear();
  tooltip_owner_ = nullptr;
  if (hwnd_) {
    win32::InvalidateRect(hwnd_, &r, win32::FALSE);
    win32::KillTimer(hwnd_, kTooltipHideTimer);
  }
}

void PaintManager::ResetInputState() {
  if (pushed_) pushed_->SetPushed(false);
  pushed_ = nullptr;
  SetHot(nullptr);
  HideTooltip();
}

void PaintManager::Render(cairo_t* cr) {
  EnsureLayout();
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  Canvas canvas(cr, skin_.get(), &fonts_);
  if (root()) root()->Paint(canvas);
  if (show_focus_ring_ && focused_ && focused_->IsShown()) canvas.FocusRing(focused_->GetPos());
  if (!tooltip_text_.empty()) {
    canvas.FillRect(tooltip_rect_, kTooltipBack);
    canvas.StrokeRect(tooltip_rect_, 1, kTooltipBorder);
    TextStyle style;
    style.font = layout_ ? layout_->default_font : 0;
    style.color = kTooltipText;
    style.align = Control::Align::kCenter;
    canvas.DrawText(tooltip_text_, tooltip_rect_, style);
  }
}

void PaintManager::Paint() {
  win32::PAINTSTRUCT ps;
  win32::HDC dc = win32::BeginPaint(hwnd_, &ps);
  if (!dc) return;
  if (cairo_t* cr = win32::GetDcCairo(dc)) Render(cr);
  win32::EndPaint(hwnd_, &ps);
}

bool PaintManager::HandleMessage(win32::UINT message, win32::WPARAM wparam, win32::LPARAM lparam,
                                 win32::LRESULT* result) {
  *result = 0;
  switch (message) {
    case win32::WM_CREATE:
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
        info->ptMaxTrackSize = info->ptMaxSize;
        return true;
      }
      return false;
    case win32::WM_NCHITTEST: {
      if (!layout_ || layout_->caption_height <= 0) return false;
      win32::POINT pt{LowSigned(lparam), HighSigned(lparam)};
      win32::ScreenToClient(hwnd_, &pt);
      Rect client = ClientRect();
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
      if (wparam == kTooltipShowTimer) {
        win32::KillTimer(hwnd_, kTooltipShowTimer);
        ShowTooltip();
        return true;
      }
      if (wparam == kTooltipHideTimer) {
        HideTooltip();
        return true;
      }
      return false;
    case win32::WM_DESTROY:
      win32::KillTimer(hwnd_, kTooltipShowTimer);
      win32::KillTimer(hwnd_, kTooltipHideTimer);
      shadow_.reset();
      return false;
  }
  return false;
}

}  // namespace ui
