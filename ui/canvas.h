// Drawing for controls: colours, borders, cell images (plain or nine-grid) and text, with
// cairo and Pango, in window client coordinates. The cairo context may carry a device scale
// (the display's); drawing stays in logical pixels and text is laid out for the real
// device resolution, so it stays crisp.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/control.h"

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;

namespace ui {

class SkinPackage;

struct FontFace {
  std::u16string family = u"微软雅黑";
  int size = 12;  // pixel height of the em box
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// The fonts of a window by id, and the Pango machinery that renders them. One per window,
// used on the window's thread only.
class FontSet {
 public:
  FontSet();
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  void Set(int id, const FontFace& face);
  void SetDefault(int id) { default_id_ = id; }
  // The face of an id; the default for -1 or an unknown id.
  const FontFace& Get(int id) const;
  PangoFontMap* font_map() const { return font_map_; }

 private:
  std::vector<std::pair<int, FontFace>> fonts_;
  int default_id_ = 0;
  FontFace fallback_;
  PangoFontMap* font_map_ = nullptr;
};

struct TextStyle {
  int font = -1;
  Color color = 0xFF000000;
  Control::Align align = Control::Align::kLeft;
  bool vcenter = true;
  bool word_wrap = false;
};

class Canvas {
 public:
  Canvas(cairo_t* cr, SkinPackage* skin, FontSet* fonts);
  cairo_t* cr() const { return cr_; }

  void FillRect(const Rect& rect, Color color);
  // A border of `width` pixels inside `rect`.
  void StrokeRect(const Rect& rect, int width, Color color);
  // A dotted focus ring just inside `rect`.
  void FocusRing(const Rect& rect);
  // Draws cell `cell` of `count` stacked cells of the picture into `dest`. False when the
  // picture is missing or unreadable.
  bool DrawImage(std::u16string_view file, int cell, int count, const Rect& dest,
                 const Edges& corner = {});
  // Size of a picture (0 × 0 when missing).
  void ImageSize(std::u16string_view file, int* width, int* height);
  void DrawText(std::u16string_view text, const Rect& rect, const TextStyle& style);
  // The logical size the text takes in one line.
  void MeasureText(std::u16string_view text, int font, int* width, int* height);

 private:
  cairo_t* cr_;
  SkinPackage* skin_;
  FontSet* fonts_;
};

}  // namespace ui
