/*
 * Turns a layout document into a WindowLayout: window attributes, a table of fonts and a tree of
 * controls under a plain Container root. ReadLayout parses the XML with pugixml and hands the root
 * element to one Reader. The Reader reads the window's attributes, then every Font child, then the
 * controls depth-first, checking each attribute's syntax and range as it goes. Any failure stops
 * the read at once: only the first message reaches the caller's error string, and ReadLayout
 * returns null. The tree is returned without a host.
 */
#include "ui/layout_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>

#include "base/strings.h"

namespace ui {
namespace {

// Coordinates and sizes are kept within the signed 16-bit range.
constexpr int kMinCoord = -32768;
constexpr int kMaxCoord = 32767;

// One read of one document; controls_ counts controls across the whole tree for the kMaxControls
// limit.
class Reader {
 public:
  Reader(const ControlFactory& factory, std::string* error) : factory_(factory), error_(error) {}

  bool ReadWindow(const pugi::xml_node& node, WindowLayout* layout);

 private:
  // Returns false so callers can write return Fail(...) or ok = Fail(...). Only the first failure
  // is recorded, in the form <Button> width="x": not a number list.
  bool Fail(const pugi::xml_node& node, const pugi::xml_attribute* attr, const std::string& why) {
    if (error_->empty()) {
      *error_ = std::string("<") + node.name() + ">";
      if (attr) *error_ += std::string(" ") + attr->name() + "=\"" + attr->value() + "\"";
      *error_ += ": " + why;
    }
    return false;
  }

  bool Int(const pugi::xml_node& node, const pugi::xml_attribute& attr, int min, int max, int* out);
  bool Ints(const pugi::xml_node& node, const pugi::xml_attribute& attr, int min, int max,
            size_t min_count, size_t max_count, std::vector<int>* out);
  bool Bool(const pugi::xml_node& node, const pugi::xml_attribute& attr, bool* out);
  bool ColorValue(const pugi::xml_node& node, const pugi::xml_attribute& attr, Color* out);
  bool EdgesValue(const pugi::xml_node& node, const pugi::xml_attribute& attr, int min, int max,
                  Edges* out);
  bool ReadFont(const pugi::xml_node& node, WindowLayout* layout);
  bool ReadChildren(const pugi::xml_node& node, Container* parent, int depth);
  std::unique_ptr<Control> NewControl(std::string_view kind);
  bool ReadAttributes(const pugi::xml_node& node, Control* control);

  const ControlFactory& factory_;
  std::string* error_;
  int controls_ = 0;
};

bool Reader::Int(const pugi::xml_node& node, const pugi::xml_attribute& attr, int min, int max,
                 int* out) {
  std::vector<int> values;
  if (!Ints(node, attr, min, max, 1, 1, &values)) return false;
  *out = values[0];
  return true;
}

// Parses comma-separated integers with optional spaces around each one, so " 10 , 20" gives 10 and
// 20. An empty value, a trailing comma or a '+' sign fails as not a number list, since from_chars
// needs a digit or '-' where a number starts.
bool Reader::Ints(const pugi::xml_node& node, const pugi::xml_attribute& attr, int min, int max,
                  size_t min_count, size_t max_count, std::vector<int>* out) {
  std::string_view text = attr.value();
  out->clear();
  size_t pos = 0;
  while (true) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // Parsing into long long lets a value beyond int reach the min/max check as it stands instead
    // of being cut to int first.
    long long value = 0;
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    auto [next, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc::result_out_of_range) return Fail(node, &attr, "number out of range");
    if (ec != std::errc() || next == begin) return Fail(node, &attr, "not a number list");
    if (value < min || value > max)
      return Fail(node, &attr,
                  "value out of range " + std::to_string(min) + ".." + std::to_string(max));
    // The count limit is checked before pushing, so with max_count 2 the third number fails.
    if (out->size() >= max_count) return Fail(node, &attr, "too many numbers");
    out->push_back(static_cast<int>(value));
    pos = static_cast<size_t>(next - text.data());
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos == text.size()) break;
    if (text[pos] != ',') return Fail(node, &attr, "not a number list");
    ++pos;
  }
  if (out->size() < min_count) return Fail(node, &attr, "too few numbers");
  return true;
}

// Only lowercase true and false are accepted.
bool Reader::Bool(const pugi::xml_node& node, const pugi::xml_attribute& attr, bool* out) {
  std::string_view v = attr.value();
  if (v == "true")
    *out = true;
  else if (v == "false")
    *out = false;
  else
    return Fail(node, &attr, "expected true or false");
  return true;
}

bool Reader::ColorValue(const pugi::xml_node& node, const pugi::xml_attribute& attr, Color* out) {
  std::string_view v = attr.value();
  // Seven characters are #RRGGBB and get an opaque alpha, so #336699 gives 0xFF336699; nine are
  // #AARRGGBB and are taken as they are.
  if (v.size() != 7 && v.size() != 9) return Fail(node, &attr, "expected #AARRGGBB or #RRGGBB");
  if (v[0] != '#') return Fail(node, &attr, "expected #AARRGGBB or #RRGGBB");
  uint32_t value = 0;
  auto [next, ec] = std::from_chars(v.data() + 1, v.data() + v.size(), value, 16);
  // Everything after the '#' must be hex digits.
  if (ec != std::errc() || next != v.data() + v.size())
    return Fail(node, &attr, "expected #AARRGGBB or #RRGGBB");
  *out = v.size() == 7 ? (0xFF000000u | value) : value;
  return true;
}

bool Reader::EdgesValue(const pugi::xml_node& node, const pugi::xml_attribute& attr, int min,
                        int max, Edges* out) {
  std::vector<int> v;
  if (!Ints(node, attr, min, max, 1, 4, &v)) return false;
  // One number sets all four edges ("4" gives 4,4,4,4); four numbers are left, top, right, bottom;
  // two or three fail.
  if (v.size() == 1)
    *out = Edges{v[0], v[0], v[0], v[0]};
  else if (v.size() == 4)
    *out = Edges{v[0], v[1], v[2], v[3]};
  else
    return Fail(node, &attr, "expected one or four numbers");
  return true;
}

// Reads one <Font>. The id (0..255) is required and must not repeat; default="true" makes it the
// window's default font, and the last such font wins.
bool Reader::ReadFont(const pugi::xml_node& node, WindowLayout* layout) {
  int id = -1;
  FontFace face;
  bool is_default = false;
  for (pugi::xml_attribute attr : node.attributes()) {
    std::string_view n = attr.name();
    bool ok = true;
    if (n == "id")
      ok = Int(node, attr, 0, 255, &id);
    else if (n == "name")
      face.family = Kx::ToUtf16(attr.value());
    else if (n == "size")
      ok = Int(node, attr, 1, 512, &face.size);
    else if (n == "bold")
      ok = Bool(node, attr, &face.bold);
    else if (n == "italic")
      ok = Bool(node, attr, &face.italic);
    else if (n == "underline")
      ok = Bool(node, attr, &face.underline);
    else if (n == "default")
      ok = Bool(node, attr, &is_default);
    else
      return Fail(node, &attr, "unknown attribute");
    if (!ok) return false;
  }
  if (id < 0) return Fail(node, nullptr, "a font needs an id");
  for (const auto& [existing, font] : layout->fonts)
    if (existing == id) return Fail(node, nullptr, "font id " + std::to_string(id) + " twice");
  layout->fonts.emplace_back(id, face);
  if (is_default) layout->default_font = id;
  return true;
}

// Built-in kinds are matched first, so the factory only sees other element names, as UTF-16. The
// result is null when neither the built-in kinds nor the factory know the kind.
std::unique_ptr<Control> Reader::NewControl(std::string_view kind) {
  if (kind == "Control") return std::make_unique<Control>();
  if (kind == "Label") return std::make_unique<Label>();
  if (kind == "Text") return std::make_unique<TextBox>();
  if (kind == "Button") return std::make_unique<Button>();
  if (kind == "Option") return std::make_unique<Option>();
  if (kind == "CheckBox") return std::make_unique<CheckBox>();
  if (kind == "Container") return std::make_unique<Container>();
  if (kind == "VerticalLayout") return std::make_unique<VerticalLayout>();
  if (kind == "HorizontalLayout") return std::make_unique<HorizontalLayout>();
  if (factory_) return factory_(Kx::ToUtf16(kind));
  return nullptr;
}

// Splits at single spaces and drops the empty pieces left by runs of spaces, so "normal  hot "
// gives normal and hot.
std::vector<std::u16string> SplitWords(std::string_view text) {
  std::vector<std::u16string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) words.push_back(Kx::ToUtf16(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  return words;
}

// Kind-specific attributes (selected, group, inset, childgap) are accepted only when the casts
// below match; on any other control they fall through to the unknown attribute failure. Geometry
// is gathered in locals and applied after the loop, so attribute order does not matter.
bool Reader::ReadAttributes(const pugi::xml_node& node, Control* control) {
  auto* container = dynamic_cast<Container*>(control);
  auto* selectable = dynamic_cast<SelectButton*>(control);
  auto* option = dynamic_cast<Option*>(control);
  bool has_pos = false, float_given = false, is_float = false;
  Rect pos;
  int width = -1, height = -1;
  bool selected = false;
  for (pugi::xml_attribute attr : node.attributes()) {
    std::string_view n = attr.name();
    bool ok = true;
    if (n == "name") {
      control->SetName(Kx::ToUtf16(attr.value()));
    } else if (n == "pos") {
      std::vector<int> v;
      // Two numbers give an empty rectangle at that point, to be sized by width and height; four
      // give a full rectangle.
      ok = Ints(node, attr, kMinCoord, kMaxCoord, 2, 4, &v);
      if (ok && v.size() == 3) ok = Fail(node, &attr, "expected l,t or l,t,r,b");
      if (ok) {
        pos = v.size() == 4 ? Rect{v[0], v[1], v[2], v[3]} : Rect{v[0], v[1], v[0], v[1]};
        if (pos.right < pos.left || pos.bottom < pos.top)
          ok = Fail(node, &attr, "right or bottom before left or top");
        has_pos = true;
      }
    } else if (n == "float") {
      ok = Bool(node, attr, &is_float);
      float_given = true;
    } else if (n == "width") {
      ok = Int(node, attr, 0, kMaxCoord, &width);
    } else if (n == "height") {
      ok = Int(node, attr, 0, kMaxCoord, &height);
    } else if (n == "padding") {
      Edges e;
      ok = EdgesValue(node, attr, 0, kMaxCoord, &e);
      if (ok) control->SetPadding(e);
    } else if (n == "visible") {
      bool v = true;
      ok = Bool(node, attr, &v);
      control->SetVisible(v);
    } else if (n == "enabled") {
      bool v = true;
      ok = Bool(node, attr, &v);
      control->SetEnabled(v);
    } else if (n == "selected" && selectable) {
      ok = Bool(node, attr, &selected);
    } else if (n == "text") {
      control->SetText(Kx::ToUtf16(attr.value()));
    } else if (n == "tooltip") {
      control->SetToolTip(Kx::ToUtf16(attr.value()));
    } else if (n == "font") {
      ok = Int(node, attr, 0, 255, &control->font);
    } else if (n == "textcolor") {
      ok = ColorValue(node, attr, &control->text_color);
    } else if (n == "disabledtextcolor") {
      ok = ColorValue(node, attr, &control->disabled_text_color);
    } else if (n == "bkcolor") {
      ok = ColorValue(node, attr, &control->bk_color);
    } else if (n == "bordercolor") {
      ok = ColorValue(node, attr, &control->border_color);
    } else if (n == "bkimage") {
      control->bk_image.file = Kx::ToUtf16(attr.value());
    } else if (n == "bordersize") {
      ok = Int(node, attr, 0, 64, &control->border_size);
    } else if (n == "textpadding") {
      ok = EdgesValue(node, attr, 0, kMaxCoord, &control->text_padding);
    } else if (n == "align") {
      std::string_view v = attr.value();
      if (v == "left")
        control->text_align = Control::Align::kLeft;
      else if (v == "center")
        control->text_align = Control::Align::kCenter;
      else if (v == "right")
        control->text_align = Control::Align::kRight;
      else
        ok = Fail(node, &attr, "expected left, center or right");
    } else if (n == "valign") {
      std::string_view v = attr.value();
      if (v == "center")
        control->vcenter = true;
      else if (v == "top")
        control->vcenter = false;
      else
        ok = Fail(node, &attr, "expected center or top");
    } else if (n == "wordwrap") {
      ok = Bool(node, attr, &control->word_wrap);
    } else if (n == "image") {
      control->image.file = Kx::ToUtf16(attr.value());
    } else if (n == "imagestates") {
      // One to eight names, each from the known state set; they name the image's cells from top to
      // bottom.
      control->image.states = SplitWords(attr.value());
      static constexpr std::u16string_view kStates[] = {u"normal",   u"hot",      u"pushed",
                                                        u"disabled", u"selected", u"unselected"};
      if (control->image.states.empty() || control->image.states.size() > 8)
        ok = Fail(node, &attr, "expected one to eight state names");
      for (const auto& s : control->image.states)
        if (ok && std::find(std::begin(kStates), std::end(kStates), s) == std::end(kStates))
          ok = Fail(node, &attr, "unknown state " + Kx::ToUtf8(s));
    } else if (n == "imagecorner") {
      ok = EdgesValue(node, attr, 0, 4096, &control->image.corner);
    } else if (n == "group" && option) {
      option->SetGroup(Kx::ToUtf16(attr.value()));
    } else if (n == "inset" && container) {
      ok = EdgesValue(node, attr, 0, kMaxCoord, &container->inset);
    } else if (n == "childgap" && container) {
      ok = Int(node, attr, 0, kMaxCoord, &container->child_gap);
    } else {
      return Fail(node, &attr, "unknown attribute");
    }
    if (!ok) return false;
  }
  // Width and height override the pos rectangle's right and bottom. For example, pos="10,20"
  // width="100" height="30" gives 10,20,110,50, while pos="32000,0" width="1000" fails at 33000.
  if (has_pos) {
    if (width >= 0) pos.right = pos.left + width;
    if (height >= 0) pos.bottom = pos.top + height;
    if (pos.right > kMaxCoord || pos.bottom > kMaxCoord)
      return Fail(node, nullptr, "rectangle out of range");
    control->SetFloatRect(pos);
  }
  // An explicit float attribute wins; otherwise any control that has a pos floats.
  control->SetFloat(float_given ? is_float : has_pos);
  if (width >= 0) control->SetFixedWidth(width);
  if (height >= 0) control->SetFixedHeight(height);
  // Every selectable control gets its selected state here, false when the attribute is absent,
  // with notify off.
  if (selectable) selectable->SetSelected(selected, false);
  return true;
}

// Depth is 1 for the window's own children. A container whose children would sit deeper than
// kMaxDepth fails even when it has none.
bool Reader::ReadChildren(const pugi::xml_node& node, Container* parent, int depth) {
  if (depth > kMaxDepth) return Fail(node, nullptr, "controls nested too deeply");
  for (pugi::xml_node child : node.children()) {
    // Non-element nodes such as text and comments are skipped.
    if (child.type() != pugi::node_element) continue;
    std::string_view kind = child.name();
    // Fonts are read by ReadWindow before any control, so a window-level Font is skipped here,
    // while one inside a container fails.
    if (kind == "Font") {
      if (depth == 1) continue;  // read by ReadWindow
      return Fail(child, nullptr, "a font belongs to the window");
    }
    std::unique_ptr<Control> control = NewControl(kind);
    if (!control) return Fail(child, nullptr, "unknown control");
    // Counts every control in the document, not per container.
    if (++controls_ > kMaxControls) return Fail(child, nullptr, "too many controls");
    // Attributes are read before Add, so a control that fails is freed without entering the tree.
    if (!ReadAttributes(child, control.get())) return false;
    Control* raw = control.get();
    parent->Add(std::move(control));
    if (auto* container = dynamic_cast<Container*>(raw)) {
      if (!ReadChildren(child, container, depth + 1)) return false;
    } else if (child.first_child().type() == pugi::node_element) {
      return Fail(child, nullptr, "only containers have children");
    }
  }
  return true;
}

// The root element must be <Window>; size and maxsize take two numbers, width then height, each in
// 1..16384.
bool Reader::ReadWindow(const pugi::xml_node& node, WindowLayout* layout) {
  if (std::strcmp(node.name(), "Window") != 0) return Fail(node, nullptr, "expected <Window>");
  for (pugi::xml_attribute attr : node.attributes()) {
    std::string_view n = attr.name();
    std::vector<int> v;
    bool ok = true;
    if (n == "size" || n == "maxsize") {
      ok = Ints(node, attr, 1, 16384, 2, 2, &v);
      if (ok) (n == "size" ? layout->width : layout->max_width) = v[0];
      if (ok) (n == "size" ? layout->height : layout->max_height) = v[1];
    } else if (n == "captionheight") {
      ok = Int(node, attr, 0, 16384, &layout->caption_height);
    } else if (n == "shadowimage") {
      layout->shadow_image.file = Kx::ToUtf16(attr.value());
    } else if (n == "shadowcorner") {
      ok = EdgesValue(node, attr, 0, 4096, &layout->shadow_image.corner);
    } else if (n == "shadowsize") {
      ok = Int(node, attr, 0, 64, &layout->shadow_size);
    } else {
      return Fail(node, &attr, "unknown attribute");
    }
    if (!ok) return false;
  }
  // The root is a plain Container, so its non-floating children each fill the window's content
  // box.
  layout->root = std::make_unique<Container>();
  // Fonts are read in a pass of their own before the controls, wherever they stand among the
  // window's children.
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), "Font") == 0 &&
        !ReadFont(child, layout))
      return false;
  }
  return ReadChildren(node, layout->root.get(), 1);
}

}  // namespace

std::unique_ptr<WindowLayout> ReadLayout(std::string_view xml, std::string* error,
                                         const ControlFactory& factory) {
  // Clearing first lets Fail record the first message of this read.
  error->clear();
  pugi::xml_document doc;
  // encoding_auto lets pugixml detect the document's encoding.
  pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    *error = std::string("not well-formed XML at offset ") + std::to_string(parsed.offset) + ": " +
             parsed.description();
    return nullptr;
  }
  auto layout = std::make_unique<WindowLayout>();
  Reader reader(factory, error);
  // On failure the partly built layout is destroyed along with its controls.
  if (!reader.ReadWindow(doc.document_element(), layout.get())) return nullptr;
  return layout;
}

}  // namespace ui
