/*
 * Tracks which control of one tree has the keyboard focus, and turns keys into focus moves and
 * activations. The Tab order is rebuilt from the tree on each Tab or arrow key, so hidden or
 * disabled controls drop out of it at once. SetFocus alone flips the focused flags and sends
 * killfocus, then setfocus. The ring turns on with the first key that moves or uses the focus.
 */
#include "ui/focus_manager.h"

#include <algorithm>

#include "ui/canvas.h"
#include "win32/user32/window.h"

namespace ui {
namespace {

bool Interactive(const Control* c) { return c && c->IsShown() && c->IsEnabled(); }

// The control `forward` (or backward) of `current` in `order`, wrapping around; the first
// (or last) when `current` is not in it.
Control* Next(const std::vector<Control*>& order, const Control* current, bool forward) {
  // Callers pass a non-empty order. The index wraps: with four entries, forward from index 3 gives
  // (3+1)%4=0, and backward from 0 gives (0+4-1)%4=3. Adding size before subtracting keeps the
  // unsigned index from going below zero.
  auto it = std::find(order.begin(), order.end(), current);
  if (it == order.end()) return forward ? order.front() : order.back();
  size_t i = static_cast<size_t>(it - order.begin());
  return order[forward ? (i + 1) % order.size() : (i + order.size() - 1) % order.size()];
}

}  // namespace

void FocusManager::SetFocus(Control* control) {
  if (control == focused_) return;
  Control* old = focused_;
  focused_ = control;
  if (old) {
    old->SetFocused(false);
    host_->SendNotify(old, u"killfocus", 0, 0);
  }
  if (control) {
    control->SetFocused(true);
    host_->SendNotify(control, u"setfocus", 0, 0);
  }
}

std::vector<Control*> FocusManager::FocusOrder() const {
  std::vector<Control*> order;
  if (!root_) return order;
  std::vector<Control*> stack{root_};
  while (!stack.empty()) {
    Control* c = stack.back();
    stack.pop_back();
    if (!c->IsVisible()) continue;
    if (c->IsFocusable() && c->IsEnabled()) order.push_back(c);
    // Children are pushed last-first so they pop in index order, which gives a pre-order walk; a
    // hidden control's whole subtree is never pushed.
    for (size_t i = c->GetCount(); i > 0; --i) stack.push_back(c->GetItemAt(i - 1));
  }
  return order;
}

void FocusManager::AdvanceFocus(bool forward) {
  std::vector<Control*> order = FocusOrder();
  if (!order.empty()) SetFocus(Next(order, focused_, forward));
}

void FocusManager::MoveInGroup(bool forward) {
  auto* current = dynamic_cast<Option*>(focused_);
  if (!current || current->GetGroup().empty()) return;
  std::vector<Control*> group;
  for (Control* c : FocusOrder()) {
    auto* o = dynamic_cast<Option*>(c);
    if (o && o->GetGroup() == current->GetGroup()) group.push_back(o);
  }
  // The group holds only shown, enabled options, so disabled ones are skipped. A lone option, or
  // one no longer in the order, keeps the focus, and activating the option that is reached selects
  // it.
  if (group.size() < 2 || std::find(group.begin(), group.end(), current) == group.end()) return;
  Control* next = Next(group, current, forward);
  SetFocus(next);
  next->Activate();
}

bool FocusManager::OnKeyDown(win32::UINT vk, bool shift) {
  switch (vk) {
    case win32::VK_TAB:
      ring_shown_ = true;
      AdvanceFocus(!shift);
      if (focused_) host_->Invalidate(focused_);
      return true;
    // Arrow keys are consumed even when the focus is not on a grouped option.
    case win32::VK_LEFT:
    case win32::VK_UP:
    case win32::VK_RIGHT:
    case win32::VK_DOWN:
      ring_shown_ = true;
      MoveInGroup(vk == win32::VK_RIGHT || vk == win32::VK_DOWN);
      if (focused_) host_->Invalidate(focused_);
      return true;
    case win32::VK_SPACE:
    case win32::VK_RETURN:
      if (Interactive(focused_)) {
        ring_shown_ = true;
        focused_->Activate();
      }
      return true;
  }
  return false;
}

void FocusManager::ControlStateChanged() {
  if (focused_ && !Interactive(focused_)) SetFocus(nullptr);
}

void FocusManager::PaintRing(Canvas& canvas) const {
  if (ring_shown_ && focused_ && focused_->IsShown()) canvas.FocusRing(focused_->GetPos());
}

}  // namespace ui
