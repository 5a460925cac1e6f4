/*
 * Provides font sets and drawing of rectangles, focus rings, cell images and text over cairo and
 * Pango. FontSet maps font ids to faces and owns a Pango cairo font map, attached to one
 * process-wide fontconfig set that aliases the skin's Windows CJK family names to installed fonts.
 * Canvas draws on a caller-owned cairo context, taking pictures from the skin package and faces
 * from the font set. Images go through Blit, which clips to a destination and scales a source
 * rectangle into it; DrawImage uses it for plain and nine-grid drawing. Every text call builds a
 * fresh Pango layout and frees it afterwards.
 */
#include "ui/canvas.h"

// Before GLib's headers: the Windows types define TRUE and FALSE, which GLib makes macros.
#include "base/strings.h"
// (The rest in the usual order.)
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ui/skin_package.h"

namespace ui {
namespace {

// The skin names Windows fonts; fontconfig gets them as aliases of installed CJK fonts.
constexpr char kFontAliases[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>微软雅黑</family>
    <prefer><family>WenQuanYi Micro Hei</family><family>Noto Sans CJK SC</family>
            <family>Source Han Sans SC</family><family>Droid Sans Fallback</family></prefer>
  </alias>
  <alias binding="same">
    <family>Microsoft YaHei</family>
    <prefer><family>WenQuanYi Micro Hei</family><family>Noto Sans CJK SC</family>
            <family>Source Han Sans SC</family><family>Droid Sans Fallback</family></prefer>
  </alias>
</fontconfig>
)";

// The system's fontconfig configuration plus the aliases, loaded once per process and
// shared (read-only) by every window's font map.
FcConfig* SharedFontConfig() {
  // The static is initialised once, and that is thread-safe. If loading fails, null is cached and
  // font maps keep their own configuration. The aliases are parsed into the loaded system
  // configuration, with complaints turned off.
  static FcConfig* config = [] {
    FcConfig* c = FcInitLoadConfigAndFonts();
    if (c)
      FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(kFontAliases), FcFalse);
    return c;
  }();
  return config;
}

// Color packs ARGB: alpha in bits 24 to 31, then red, green and blue. Each byte is scaled to 0..1,
// so 0x80FF0000 is red at alpha 128/255.
void SetSource(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
}

// Draws the source rectangle (sx, sy, sw, sh) of `image` into (dx, dy, dw, dh).
void Blit(cairo_t* cr, cairo_surface_t* image, double sx, double sy, double sw, double sh,
          double dx, double dy, double dw, double dh) {
  // A zero or negative size would give a zero or infinite scale, so nothing is drawn.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  // Translating and then scaling maps source pixel (sx, sy) onto (dx, dy). A source 10 wide drawn
  // 30 wide gets an x scale of 3. The clip keeps the padded pattern from painting beyond the
  // destination.
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, image, -sx, -sy);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  // Pad: stretched edges take their own border pixels, not transparent ones.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  // At 1:1 the nearest filter keeps pixels exact. Any stretch uses a smoothing filter.
  cairo_pattern_set_filter(pattern,
                           (dw == sw && dh == sh) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

// Each set gets its own font map. The shared fontconfig is attached only when the map is
// fontconfig-based.
FontSet::FontSet() {
  font_map_ = pango_cairo_font_map_new();
  if (FcConfig* config = SharedFontConfig(); config && PANGO_IS_FC_FONT_MAP(font_map_))
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map_), config);
}

FontSet::~FontSet() { g_object_unref(font_map_); }

// Replaces the face of an existing id in place, or appends a new entry. Lookups are linear.
void FontSet::Set(int id, const FontFace& face) {
  for (auto& [existing, font] : fonts_) {
    if (existing == id) {
      font = face;
      return;
    }
  }
  fonts_.emplace_back(id, face);
}

// Falls back to the default id's face, then to a default-constructed FontFace. Get(-1) with no
// face set for the default id returns fallback_.
const FontFace& FontSet::Get(int id) const {
  for (const auto& [existing, font] : fonts_)
    if (existing == id) return font;
  for (const auto& [existing, font] : fonts_)
    if (existing == default_id_) return font;
  return fallback_;
}

Canvas::Canvas(cairo_t* cr, SkinPackage* skin, FontSet* fonts)
    : cr_(cr), skin_(skin), fonts_(fonts) {}

// An empty rectangle or a colour with alpha 0 draws nothing.
void Canvas::FillRect(const Rect& rect, Color color) {
  if (rect.Empty() || (color >> 24) == 0) return;
  SetSource(cr_, color);
  cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_fill(cr_);
}

void Canvas::StrokeRect(const Rect& rect, int width, Color color) {
  if (rect.Empty() || width <= 0 || (color >> 24) == 0) return;
  SetSource(cr_, color);
  cairo_save(cr_);
  // An even-odd fill of the outer and inner rectangles paints only the band between them.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
  // The width is capped at half the smaller side. When no inner hole remains, the whole rect is
  // filled. For a 10 × 6 rect with width 4: w = min(4, 5, 3) = 3, and 6 > 6 fails, so the rect is
  // solid.
  int w = std::min({width, rect.Width() / 2, rect.Height() / 2});
  if (w > 0 && rect.Width() > 2 * w && rect.Height() > 2 * w)
    cairo_rectangle(cr_, rect.left + w, rect.top + w, rect.Width() - 2 * w, rect.Height() - 2 * w);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void Canvas::FocusRing(const Rect& rect) {
  if (rect.Width() < 4 || rect.Height() < 4) return;
  cairo_save(cr_);
  cairo_set_line_width(cr_, 1.0);
  const double dash[] = {1.0, 1.0};
  cairo_set_dash(cr_, dash, 2, 0);
  SetSource(cr_, 0xFF1F6FD0);
  // The 1.5 offsets put the 1-pixel line on pixel centres one pixel inside the edge, so it renders
  // sharp. Rects under 4 pixels leave no room and are skipped.
  cairo_rectangle(cr_, rect.left + 1.5, rect.top + 1.5, rect.Width() - 3, rect.Height() - 3);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void Canvas::ImageSize(std::u16string_view file, int* width, int* height) {
  cairo_surface_t* image = skin_ ? skin_->Image(file) : nullptr;
  *width = image ? cairo_image_surface_get_width(image) : 0;
  *height = image ? cairo_image_surface_get_height(image) : 0;
}

bool Canvas::DrawImage(std::u16string_view file, int cell, int count, const Rect& dest,
                       const Edges& corner) {
  cairo_surface_t* image = skin_ ? skin_->Image(file) : nullptr;
  if (!image || dest.Empty()) return false;
  int w = cairo_image_surface_get_width(image);
  int h = cairo_image_surface_get_height(image);
  count = std::max(count, 1);
  // The picture is cut into count equal horizontal bands, and leftover rows from the integer
  // division are unused. With h = 90 and count = 3, ch = 30, and cell 2 starts at sy = 60.
  // Out-of-range cells are clamped to the first or last band.
  int ch = h / count;
  if (ch <= 0) return false;
  cell = std::clamp(cell, 0, count - 1);
  double sy = static_cast<double>(cell) * ch;
  // With no corner edges, the whole cell is stretched into dest.
  if (corner == Edges{}) {
    Blit(cr_, image, 0, sy, w, ch, dest.left, dest.top, dest.Width(), dest.Height());
    return true;
  }
  // Nine-grid: corners as they are, edges stretched along, centre stretched both ways.
  int l = std::min(corner.left, w), r = std::min(corner.right, w - l);
  int t = std::min(corner.top, ch), b = std::min(corner.bottom, ch - t);
  int dl = std::min(l, dest.Width()), dr = std::min(r, dest.Width() - dl);
  int dt = std::min(t, dest.Height()), db = std::min(b, dest.Height() - dt);
  const double sx[] = {0, static_cast<double>(l), static_cast<double>(w - r)};
  const double sw[] = {static_cast<double>(l), static_cast<double>(w - l - r),
                       static_cast<double>(r)};
  const double syy[] = {sy, sy + t, sy + ch - b};
  const double sh[] = {static_cast<double>(t), static_cast<double>(ch - t - b),
                       static_cast<double>(b)};
  const double dx[] = {static_cast<double>(dest.left), static_cast<double>(dest.left + dl),
                       static_cast<double>(dest.right - dr)};
  const double dw[] = {static_cast<double>(dl), static_cast<double>(dest.Width() - dl - dr),
                       static_cast<double>(dr)};
  const double dy[] = {static_cast<double>(dest.top), static_cast<double>(dest.top + dt),
                       static_cast<double>(dest.bottom - db)};
  const double dh[] = {static_cast<double>(dt), static_cast<double>(dest.Height() - dt - db),
                       static_cast<double>(db)};
  // Pieces of zero size, such as the centre when l + r == w, are skipped inside Blit.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      Blit(cr_, image, sx[col], syy[row], sw[col], sh[row], dx[col], dy[row], dw[col], dh[row]);
  return true;
}

namespace {

// The caller owns the returned layout and must unref it. The context takes cr's target and
// transform, so glyphs are laid out for the surface actually drawn on.
PangoLayout* NewLayout(cairo_t* cr, FontSet* fonts, int font_id, std::u16string_view text) {
  PangoContext* context = pango_font_map_create_context(fonts->font_map());
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  // Metrics unhinted: the same layout at every display scale.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_cairo_update_context(cr, context);
  PangoLayout* layout = pango_layout_new(context);
  // The layout keeps its own reference to the context, so the local one is dropped.
  g_object_unref(context);

  const FontFace& face = fonts->Get(font_id);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, Kx::ToUtf8(face.family).c_str());
  // face.size is in pixels; absolute sizing makes it the em height in Pango units.
  pango_font_description_set_absolute_size(desc, face.size * PANGO_SCALE);
  pango_font_description_set_weight(desc, face.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, face.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (face.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  std::string utf8 = Kx::ToUtf8(text);
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  return layout;
}

}  // namespace

// The size in pixels of the text as one unwrapped line.
void Canvas::MeasureText(std::u16string_view text, int font, int* width, int* height) {
  PangoLayout* layout = NewLayout(cr_, fonts_, font, text);
  pango_layout_get_pixel_size(layout, width, height);
  g_object_unref(layout);
}

void Canvas::DrawText(std::u16string_view text, const Rect& rect, const TextStyle& style) {
  // Empty text, an empty box or a fully transparent colour draws nothing.
  if (text.empty() || rect.Empty() || (style.color >> 24) == 0) return;
  PangoLayout* layout = NewLayout(cr_, fonts_, style.font, text);
  double x = rect.left, y = rect.top;
  int w = 0, h = 0;
  // Wrapped text is aligned inside the box width and breaks between words, or inside a word that
  // does not fit. vcenter is ignored here, so the text starts at the top.
  if (style.word_wrap) {
    PangoAlignment align = style.align == Control::Align::kCenter  ? PANGO_ALIGN_CENTER
                           : style.align == Control::Align::kRight ? PANGO_ALIGN_RIGHT
                                                                   : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout, align);
    pango_layout_set_width(layout, rect.Width() * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    // Single-paragraph mode keeps newlines from starting new lines. Position comes from the
    // measured size: a 40-pixel line centred in a 100-pixel box gets x = left + 30. Text wider
    // than the box shifts right-aligned text left of rect.left.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_get_pixel_size(layout, &w, &h);
    if (style.align == Control::Align::kCenter) x = rect.left + (rect.Width() - w) / 2.0;
    if (style.align == Control::Align::kRight) x = rect.right - w;
    if (style.vcenter) y = rect.top + (rect.Height() - h) / 2.0;
  }
  cairo_save(cr_);
  // Wrapped text stays in its box; a single line may run past its end, as a label drawn
  // without clipping does, rather than lose its last characters.
  if (style.word_wrap) {
    cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(cr_);
  }
  SetSource(cr_, style.color);
  // Whole-pixel origins keep glyph placement stable between paints.
  cairo_move_to(cr_, std::round(x), std::round(y));
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

}  // namespace ui
