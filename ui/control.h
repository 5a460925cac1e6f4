// The framework's controls: a tree of views that lay themselves out, draw themselves from
// their own state and report what the user did to them as notifications.
//
// A control never reaches into its window: it asks its host (the window that owns the tree)
// to repaint, to take the focus, or to deliver a notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;

namespace ui {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// Left, top, right, bottom widths of a margin or an inset.
struct Edges {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Edges&) const = default;
};

using Color = uint32_t;  // 0xAARRGGBB, not premultiplied

// A picture of the skin cut into equal horizontal strips ("cells") stacked vertically; each
// cell is the picture of one state. `states` names the cells in order.
struct ImageRef {
  std::u16string file;
  std::vector<std::u16string> states;  // empty: one cell used for every state
  Edges corner;                        // nine-grid corners in image pixels (0: plain stretch)
  bool Empty() const { return file.empty(); }
};

class Control;
class Canvas;
class Option;

// What a control tells its window.
struct Notification {
  std::u16string type;  // "click", "selectchanged", "setfocus", "killfocus"
  Control* sender = nullptr;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// The window side of a control tree.
class ControlHost {
 public:
  virtual ~ControlHost() = default;
  virtual void Invalidate(Control* control) = 0;
  virtual void NeedLayout() = 0;
  virtual void SendNotify(Control* sender, std::u16string_view type, uintptr_t wparam = 0,
                          intptr_t lparam = 0) = 0;
  // Clears other options of `option`'s group when it becomes selected.
  virtual void OptionSelected(Option* option) = 0;
  // A control that becomes hidden or disabled gives up hot, pushed and focused states.
  virtual void ControlStateChanged(Control* control) = 0;
};

enum class MouseEvent { kEnter, kLeave, kDown, kUp, kMove };

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The element name of the control's kind in a layout ("Control", "Button", ...).
  virtual std::u16string_view Kind() const { return u"Control"; }

  const std::u16string& GetName() const { return name_; }
  void SetName(std::u16string_view name) { name_ = name; }

  // Geometry. A floating control is placed at `float_rect` within its parent's rectangle;
  // any other control is placed by its parent's layout. A fixed width or height (> 0) wins
  // over the float rectangle's and the layout's size.
  const Rect& GetPos() const { return pos_; }
  int GetWidth() const { return pos_.Width(); }
  int GetHeight() const { return pos_.Height(); }
  bool IsFloat() const { return float_; }
  void SetFloat(bool value) { float_ = value; }
  const Rect& GetFloatRect() const { return float_rect_; }
  void SetFloatRect(const Rect& rect);
  int GetFixedWidth() const { return fixed_width_; }
  void SetFixedWidth(int width);
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedHeight(int height);
  const Edges& GetPadding() const { return padding_; }
  void SetPadding(const Edges& padding);
  // Places the control (and, for containers, its children) in window client coordinates.
  virtual void SetPos(const Rect& rect);

  // State. `IsVisible` is the control's own flag; `IsShown` also asks every ancestor.
  bool IsVisible() const { return visible_; }
  void SetVisible(bool visible);
  bool IsShown() const;
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Selected state of options and check boxes; may be read from any thread.
  bool IsSelected() const { return selected_.load(std::memory_order_acquire); }
  virtual void SetSelected(bool selected, bool notify = true);

  const std::u16string& GetText() const { return text_; }
  void SetText(std::u16string_view text);
  const std::u16string& GetToolTip() const { return tooltip_; }
  void SetToolTip(std::u16string_view text) { tooltip_ = text; }

  // Appearance.
  Color text_color = 0xFF000000;
  Color disabled_text_color = 0xFFAAAAAA;
  int font = -1;  // font id of the window; -1: the window's default font
  Color bk_color = 0;
  ImageRef bk_image;
  int border_size = 0;
  Color border_color = 0;
  Edges text_padding;
  enum class Align { kLeft, kCenter, kRight };
  Align text_align = Align::kLeft;
  bool vcenter = true;     // single-line text centred vertically
  bool word_wrap = false;  // several lines, broken at word and CJK boundaries
  ImageRef image;          // the state image of buttons, options and check boxes

  // Input. A control that takes the mouse can become hot and pushed; a focusable one takes
  // part in Tab order and shows a focus ring.
  virtual bool TakesMouse() const { return false; }
  virtual bool IsFocusable() const { return false; }
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  bool IsFocused() const { return focused_; }
  void SetHot(bool hot);
  void SetPushed(bool pushed);
  void SetFocused(bool focused);
  // The user activated the control (a click completed, Space or Enter).
  virtual void Activate();

  // Children (only containers have any).
  virtual size_t GetCount() const { return 0; }
  virtual Control* GetItemAt(size_t) const { return nullptr; }
  Control* GetParent() const { return parent_; }
  // The topmost visible control that takes the mouse at a point, or null; containers look
  // at their children.
  virtual Control* FindAt(int x, int y);
  // Depth-first search of this control and its descendants.
  Control* FindByName(std::u16string_view name);

  void SetHost(ControlHost* host);
  ControlHost* GetHost() const { return host_; }

  // Painting into window client coordinates.
  virtual void Paint(Canvas& canvas);

  // The state name used to pick an image cell: "disabled", "pushed", "hot", "normal",
  // with "selected" / "unselected" for options and check boxes.
  virtual std::u16string_view ImageState() const;

 protected:
  friend class Container;
  void Invalidate();
  void NeedLayout();
  void PaintBackground(Canvas& canvas);
  void PaintStateImage(Canvas& canvas, const Rect& where);
  void PaintText(Canvas& canvas, const Rect& where);
  void PaintBorder(Canvas& canvas);

  Control* parent_ = nullptr;
  ControlHost* host_ = nullptr;
  Rect pos_;

 private:
  std::u16string name_;
  std::u16string text_;
  std::u16string tooltip_;
  bool float_ = false;
  Rect float_rect_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  Edges padding_;
  bool visible_ = true;
  bool enabled_ = true;
  std::atomic<bool> selected_{false};
  bool hot_ = false;
  bool pushed_ = false;
  bool focused_ = false;
};

// Text; takes no input.
class Label : public Control {
 public:
  std::u16string_view Kind() const override { return u"Label"; }
};

// Read-only multi-line text on a background picture; word-wrapped.
class TextBox : public Label {
 public:
  TextBox();
  std::u16string_view Kind() const override { return u"Text"; }
};

// A push button drawn from a cell image; "click" on activation.
class Button : public Label {
 public:
  std::u16string_view Kind() const override { return u"Button"; }
  // Disabled buttons still own their rectangle (no caption dragging there) but stay cold.
  bool TakesMouse() const override;
  bool IsFocusable() const override { return true; }
  void Activate() override;
};

// What options and check boxes share: a button with a selected state, drawn as its check
// picture (cells "selected", "unselected") at the left with the text beside it.
class SelectButton : public Button {
 public:
  std::u16string_view ImageState() const override;
  void Paint(Canvas& canvas) override;
};

// A radio option of a group: activation selects it and clears the group's others.
class Option : public SelectButton {
 public:
  std::u16string_view Kind() const override { return u"Option"; }
  const std::u16string& GetGroup() const { return group_; }
  void SetGroup(std::u16string_view group) { group_ = group; }
  void Activate() override;
  void SetSelected(bool selected, bool notify = true) override;

 private:
  std::u16string group_;
};

// A check box: activation toggles it.
class CheckBox : public SelectButton {
 public:
  std::u16string_view Kind() const override { return u"CheckBox"; }
  void Activate() override;
};

// A control with children. A floating child is placed at its float rectangle in any
// container; the others are placed by the container's layout: here, each fills the content
// box (the rectangle inside `inset`) less its padding, at its fixed size where it has one.
class Container : public Control {
 public:
  std::u16string_view Kind() const override { return u"Container"; }

  Edges inset;        // space inside the border before the children
  int child_gap = 0;  // space between children of a vertical or horizontal layout

  void Add(std::unique_ptr<Control> child);
  size_t GetCount() const override { return children_.size(); }
  Control* GetItemAt(size_t i) const override {
    return i < children_.size() ? children_[i].get() : nullptr;
  }
  void SetPos(const Rect& rect) override;
  Control* FindAt(int x, int y) override;
  void Paint(Canvas& canvas) override;

 protected:
  // Places the children that do not float within `content`.
  virtual void LayoutChildren(const Rect& content);

 private:
  std::vector<std::unique_ptr<Control>> children_;
};

// Children one after another along an axis, `child_gap` apart, hidden ones taking no room:
// fixed sizes first, the rest shared equally by the others; across the axis each fills the
// content box less its padding, at its fixed size where it has one.
class BoxLayout : public Container {
 protected:
  explicit BoxLayout(bool vertical) : vertical_(vertical) {}
  void LayoutChildren(const Rect& content) override;

 private:
  bool vertical_;
};

// Children stacked top to bottom.
class VerticalLayout : public BoxLayout {
 public:
  VerticalLayout() : BoxLayout(true) {}
  std::u16string_view Kind() const override { return u"VerticalLayout"; }
};

// Children side by side, left to right.
class HorizontalLayout : public BoxLayout {
 public:
  HorizontalLayout() : BoxLayout(false) {}
  std::u16string_view Kind() const override { return u"HorizontalLayout"; }
};

}  // namespace ui
