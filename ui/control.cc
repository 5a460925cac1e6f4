/*
 * Implements the control tree and the painting, layout and hit testing of its controls. Each
 * Control keeps its position, size hints, state flags and paint properties, and reports changes to
 * its host; those reports do nothing until a host is attached. A Container owns its children and
 * hands them its host. Its SetPos places floating children at offsets from the content box, and
 * LayoutChildren places the rest; BoxLayout overrides it to stack them along one axis. Painting
 * runs background, state image, text, border and focus ring, with each image cell chosen from the
 * current state through a fallback chain. Option, CheckBox and SelectButton change selection and
 * notify the host.
 */
#include "ui/control.h"

#include <algorithm>

#include "ui/canvas.h"

namespace ui {

Control::Control() = default;
Control::~Control() = default;

// Only marks layout as needed. The new position is applied by the parent's next SetPos.
void Control::SetFloatRect(const Rect& rect) {
  float_rect_ = rect;
  NeedLayout();
}

// Negative values become 0, which layout reads as no fixed size.
void Control::SetFixedWidth(int width) {
  if (width < 0) width = 0;
  if (width == fixed_width_) return;
  fixed_width_ = width;
  NeedLayout();
}

void Control::SetFixedHeight(int height) {
  if (height < 0) height = 0;
  if (height == fixed_height_) return;
  fixed_height_ = height;
  NeedLayout();
}

void Control::SetPadding(const Edges& padding) {
  padding_ = padding;
  NeedLayout();
}

// Both the old and the new area are invalidated, so the spot the control leaves gets repainted.
void Control::SetPos(const Rect& rect) {
  if (rect == pos_) return;
  Invalidate();
  pos_ = rect;
  Invalidate();
}

// Visibility affects both layout, because BoxLayout skips hidden children, and painting.
void Control::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  NeedLayout();
  Invalidate();
  if (host_) host_->ControlStateChanged(this);
}

// True only when this control and every ancestor are visible.
bool Control::IsShown() const {
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void Control::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  // A disabled control drops hover and press, so it does not come back pressed when enabled again.
  if (!enabled) {
    hot_ = false;
    pushed_ = false;
  }
  Invalidate();
  if (host_) host_->ControlStateChanged(this);
}

void Control::SetSelected(bool selected, bool notify) {
  // exchange returns the old value in one step, so only a call that actually changes the selection
  // invalidates and notifies.
  bool was = selected_.exchange(selected, std::memory_order_acq_rel);
  if (was == selected) return;
  Invalidate();
  if (notify && host_) host_->SendNotify(this, u"selectchanged");
}

void Control::SetText(std::u16string_view text) {
  if (text == text_) return;
  text_ = text;
  Invalidate();
}

void Control::SetHot(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  Invalidate();
}

void Control::SetPushed(bool pushed) {
  if (pushed == pushed_) return;
  pushed_ = pushed;
  Invalidate();
}

void Control::SetFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  Invalidate();
}

void Control::Activate() {}

// Leaf hit test. Controls that do not take the mouse let it pass through.
Control* Control::FindAt(int x, int y) {
  return IsVisible() && TakesMouse() && pos_.Contains(x, y) ? this : nullptr;
}

// Depth-first search that checks this control before its children. An empty name matches nothing.
Control* Control::FindByName(std::u16string_view name) {
  if (name.empty()) return nullptr;
  if (name_ == name) return this;
  for (size_t i = 0; i < GetCount(); ++i)
    if (Control* found = GetItemAt(i)->FindByName(name)) return found;
  return nullptr;
}

// Recursive, so a subtree added to a hosted container gets that host throughout.
void Control::SetHost(ControlHost* host) {
  host_ = host;
  for (size_t i = 0; i < GetCount(); ++i) GetItemAt(i)->SetHost(host);
}

void Control::Invalidate() {
  if (host_) host_->Invalidate(this);
}

void Control::NeedLayout() {
  if (host_) host_->NeedLayout();
}

// Disabled outranks pushed, and pushed outranks hot.
std::u16string_view Control::ImageState() const {
  if (!enabled_) return u"disabled";
  if (pushed_) return u"pushed";
  if (hot_) return u"hot";
  return u"normal";
}

namespace {

// The cell of `image` that shows `state`, falling back to a related state's cell.
int CellFor(const ImageRef& image, std::u16string_view state) {
  // index returns the position of a state name in image.states, or -1 when it is absent.
  auto index = [&](std::u16string_view s) -> int {
    for (size_t i = 0; i < image.states.size(); ++i)
      if (image.states[i] == s) return static_cast<int>(i);
    return -1;
  };
  static constexpr std::pair<std::u16string_view, std::u16string_view> kFallbacks[] = {
      {u"pushed", u"hot"},
      {u"hot", u"normal"},
      {u"disabled", u"normal"},
      {u"selected", u"normal"},
      {u"unselected", u"normal"}};
  std::u16string_view s = state;
  // Follows the fallback chain for at most 4 steps and ends at cell 0. With states {normal, hot},
  // pushed is missing, so it falls back to hot and returns 1.
  for (int guard = 0; guard < 4; ++guard) {
    int i = index(s);
    if (i >= 0) return i;
    auto it = std::find_if(std::begin(kFallbacks), std::end(kFallbacks),
                           [&](const auto& f) { return f.first == s; });
    if (it == std::end(kFallbacks)) break;
    s = it->second;
  }
  return 0;
}

Rect Inset(const Rect& r, const Edges& e) {
  return Rect{r.left + e.left, r.top + e.top, r.right - e.right, r.bottom - e.bottom};
}

}  // namespace

void Control::PaintBackground(Canvas& canvas) {
  canvas.FillRect(pos_, bk_color);
  // The background image is always drawn as a single cell.
  if (!bk_image.Empty()) canvas.DrawImage(bk_image.file, 0, 1, pos_, bk_image.corner);
}

void Control::PaintStateImage(Canvas& canvas, const Rect& where) {
  if (image.Empty()) return;
  // One cell per declared state; an image with no states has one cell.
  int count = std::max<int>(1, static_cast<int>(image.states.size()));
  canvas.DrawImage(image.file, CellFor(image, ImageState()), count, where, image.corner);
}

void Control::PaintText(Canvas& canvas, const Rect& where) {
  TextStyle style;
  style.font = font;
  // A zero disabled_text_color means text_color is used even when the control is disabled.
  style.color = (!enabled_ && disabled_text_color) ? disabled_text_color : text_color;
  style.align = text_align;
  style.vcenter = vcenter;
  style.word_wrap = word_wrap;
  canvas.DrawText(text_, Inset(where, text_padding), style);
}

void Control::PaintBorder(Canvas& canvas) { canvas.StrokeRect(pos_, border_size, border_color); }

// Later calls draw over earlier ones, so text sits above the state image, and the border and focus
// ring go on top.
void Control::Paint(Canvas& canvas) {
  PaintBackground(canvas);
  PaintStateImage(canvas, pos_);
  PaintText(canvas, pos_);
  PaintBorder(canvas);
  if (focused_) canvas.FocusRing(pos_);
}

// Text boxes wrap and start their text at the top.
TextBox::TextBox() {
  word_wrap = true;
  vcenter = false;
}

// Only controls that override this take the mouse; for the others, FindAt returns null.
bool Button::TakesMouse() const { return true; }

void Button::Activate() {
  if (host_ && IsEnabled()) host_->SendNotify(this, u"click");
}

// The click is sent before the selection changes.
void Option::Activate() {
  if (!IsEnabled()) return;
  if (host_) host_->SendNotify(this, u"click");
  SetSelected(true);
}

// The base call does not notify, so the host learns of the group selection through OptionSelected
// before "selectchanged". Both happen only on a real change, and the group step only when the
// option becomes selected and has a group.
void Option::SetSelected(bool selected, bool notify) {
  bool changed = selected != IsSelected();
  Control::SetSelected(selected, false);
  if (!changed) return;
  if (selected && host_ && !group_.empty()) host_->OptionSelected(this);
  if (notify && host_) host_->SendNotify(this, u"selectchanged");
}

// A disabled but selected control still shows its selected cell. Other states fall back through
// CellFor, so a missing "unselected" cell shows "normal".
std::u16string_view SelectButton::ImageState() const {
  if (!IsEnabled()) return IsSelected() ? u"selected" : u"disabled";
  return IsSelected() ? u"selected" : u"unselected";
}

void SelectButton::Paint(Canvas& canvas) {
  PaintBackground(canvas);
  // The check picture sits at the left, centred vertically, at its cell's size.
  if (!image.Empty()) {
    int w = 0, h = 0;
    canvas.ImageSize(image.file, &w, &h);
    int count = std::max<int>(1, static_cast<int>(image.states.size()));
    // The picture keeps its natural cell size. A 16 × 48 strip with 3 states draws 16 × 16,
    // centred vertically at the left edge. The text still gets the whole of pos_, so text_padding
    // has to leave room for the picture.
    int ch = h / count;
    int top = pos_.top + (pos_.Height() - ch) / 2;
    Rect where{pos_.left, top, pos_.left + w, top + ch};
    int cell = CellFor(image, ImageState());
    canvas.DrawImage(image.file, cell, count, where, image.corner);
  }
  PaintText(canvas, pos_);
  PaintBorder(canvas);
  if (IsFocused()) canvas.FocusRing(pos_);
}

void CheckBox::Activate() {
  if (!IsEnabled()) return;
  if (host_) host_->SendNotify(this, u"click");
  // Toggles the selection and notifies the host.
  SetSelected(!IsSelected(), true);
}

// The parent link lets IsShown walk up the tree. The host is passed down before the child is
// stored.
void Container::Add(std::unique_ptr<Control> child) {
  child->parent_ = this;
  child->SetHost(host_);
  children_.push_back(std::move(child));
  NeedLayout();
}

namespace {

// A floating child's rectangle within its parent's.
Rect FloatPlacement(const Control& child, const Rect& parent) {
  // A fixed size overrides the float rect's size. The float rect's left and top are offsets from
  // the content box: content at (10, 10) and float (5, 5, 25, 15) give (15, 15, 35, 25).
  const Rect& f = child.GetFloatRect();
  int w = child.GetFixedWidth() > 0 ? child.GetFixedWidth() : f.Width();
  int h = child.GetFixedHeight() > 0 ? child.GetFixedHeight() : f.Height();
  int left = parent.left + f.left, top = parent.top + f.top;
  return Rect{left, top, left + std::max(w, 0), top + std::max(h, 0)};
}

}  // namespace

// Floating children are placed first, then the rest through LayoutChildren. This runs even when
// the rect is unchanged, so changed size hints take effect.
void Container::SetPos(const Rect& rect) {
  Control::SetPos(rect);
  Rect content = Inset(rect, inset);
  for (const auto& child : children_)
    if (child->IsFloat()) child->SetPos(FloatPlacement(*child, content));
  LayoutChildren(content);
}

// Each non-floating child, hidden ones included, fills the content box less its padding. A fixed
// size is measured from the top-left corner.
void Container::LayoutChildren(const Rect& content) {
  for (const auto& child : children_) {
    if (child->IsFloat()) continue;
    Rect r = Inset(content, child->GetPadding());
    if (child->GetFixedWidth() > 0) r.right = r.left + child->GetFixedWidth();
    if (child->GetFixedHeight() > 0) r.bottom = r.top + child->GetFixedHeight();
    child->SetPos(r);
  }
}

// The first pass adds up fixed sizes, padding along the axis and gaps between visible flowing
// children; flexible children then share the rest equally. For a vertical box 100 high with one
// child fixed at 20, two flexible children and a gap of 5: fixed_total = 20 + 10 = 30, so each
// flexible child gets 35.
void BoxLayout::LayoutChildren(const Rect& content) {
  int fixed_total = 0, flexible = 0, flow_count = 0;
  for (size_t i = 0; i < GetCount(); ++i) {
    const Control* child = GetItemAt(i);
    if (child->IsFloat() || !child->IsVisible()) continue;
    const Edges& m = child->GetPadding();
    int fixed = vertical_ ? child->GetFixedHeight() : child->GetFixedWidth();
    fixed_total += (vertical_ ? m.top + m.bottom : m.left + m.right);
    if (fixed > 0)
      fixed_total += fixed;
    else
      ++flexible;
    ++flow_count;
  }
  if (flow_count > 1) fixed_total += child_gap * (flow_count - 1);
  int available = (vertical_ ? content.Height() : content.Width()) - fixed_total;
  // When the fixed parts exceed the content, flexible children get 0 and the fixed ones run past
  // the end. Division remainders are left unused.
  int share = flexible > 0 ? std::max(available, 0) / flexible : 0;
  int cursor = vertical_ ? content.top : content.left;
  for (size_t i = 0; i < GetCount(); ++i) {
    Control* child = GetItemAt(i);
    if (child->IsFloat() || !child->IsVisible()) continue;
    const Edges& m = child->GetPadding();
    Rect r;
    if (vertical_) {
      int h = child->GetFixedHeight() > 0 ? child->GetFixedHeight() : share;
      int w =
          child->GetFixedWidth() > 0 ? child->GetFixedWidth() : content.Width() - m.left - m.right;
      r = Rect{content.left + m.left, cursor + m.top, content.left + m.left + w,
               cursor + m.top + h};
      cursor = r.bottom + m.bottom + child_gap;
    } else {
      int w = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : share;
      int h = child->GetFixedHeight() > 0 ? child->GetFixedHeight()
                                          : content.Height() - m.top - m.bottom;
      r = Rect{cursor + m.left, content.top + m.top, cursor + m.left + w, content.top + m.top + h};
      cursor = r.right + m.right + child_gap;
    }
    child->SetPos(r);
  }
}

// A hidden container hides its whole subtree from hit testing.
Control* Container::FindAt(int x, int y) {
  if (!IsVisible() || !pos_.Contains(x, y)) return nullptr;
  // Later children are drawn over earlier ones, so they are asked first.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (Control* found = (*it)->FindAt(x, y)) return found;
  return TakesMouse() ? this : nullptr;
}

// The border is drawn after the children so it stays on top. Containers draw no state image, text
// or focus ring.
void Container::Paint(Canvas& canvas) {
  PaintBackground(canvas);
  for (const auto& child : children_)
    if (child->IsVisible()) child->Paint(canvas);
  PaintBorder(canvas);
}

}  // namespace ui
