/*
 * Paints the skin's PNG images with cairo and pango, and lays them out on a contact sheet for
 * inspection. Drawings() is one static table pairing each file's name and pixel size with a
 * painter; SkinImages copies the names and sizes from it in the same order, and DrawSkinImages
 * renders each entry onto an ARGB32 surface of that size and writes it to the given folder.
 * DrawContactSheet reads those files back in that order and shows each at three times its size on
 * a white and on a grey half. Buttons and options are sprite strips: states stacked vertically in
 * equal cells, so an image's height is the cell height times the cell count.
 */
#include "tools/skinart/art.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace skinart {
namespace {

// Palette: one accent (the progress bar's), its tints, and the window's greys.
constexpr uint32_t kAccent = 0xF8654E;
// Hot and pushed are the accent's button states; the tint fills the logo's fold and the wash backs
// the outline button's hot state and the illustration's disc.
constexpr uint32_t kAccentHot = 0xFA7B67;
constexpr uint32_t kAccentPushed = 0xE4553F;
constexpr uint32_t kAccentTint = 0xFDE3DE;
constexpr uint32_t kAccentWash = 0xFEF3F1;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBorder = 0xCCCCCC;
constexpr uint32_t kGrey = 0x999999;
constexpr uint32_t kGreyDark = 0x666666;
constexpr uint32_t kGreyLight = 0xE6E6E6;
constexpr uint32_t kPanel = 0xF8F8F8;

// Used by every caption and by the contact sheet's labels, so a change here moves text pixels in
// every image that has text.
constexpr char kFont[] = "WenQuanYi Micro Hei";

void SetColor(cairo_t* cr, uint32_t rgb, double alpha = 1.0) {
  // Splits 0xRRGGBB into channels from 0 to 1: 0x102030 gives 16/255, 32/255 and 48/255.
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                        (rgb & 0xFF) / 255.0, alpha);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A filled rounded box with an optional 1-pixel border on the pixel grid.
void Box(cairo_t* cr, double x, double y, double w, double h, double r, uint32_t fill,
         const uint32_t* border = nullptr) {
  // The border is the outer shape filled in the border colour; the fill covers it inset by one
  // pixel with the radius shrunk by one, leaving a one-pixel ring. A 12 x 12 box of radius 2 thus
  // gets a 10 x 10 fill of radius 1.
  if (border) {
    RoundedRect(cr, x, y, w, h, r);
    SetColor(cr, *border);
    cairo_fill(cr);
    RoundedRect(cr, x + 1, y + 1, w - 2, h - 2, std::max(0.0, r - 1));
  } else {
    RoundedRect(cr, x, y, w, h, r);
  }
  SetColor(cr, fill);
  cairo_fill(cr);
}

// Text centred in a box; the font options are fixed so that the desktop's configuration does
// not change the pixels.
void Caption(cairo_t* cr, const char* text, double px, uint32_t rgb, double x, double y, double w,
             double h, PangoWeight weight = PANGO_WEIGHT_NORMAL) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  // Antialias, hinting and metric options are fixed on the layout's context, and
  // pango_layout_context_changed then makes the layout take them up.
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  cairo_font_options_destroy(options);
  pango_layout_context_changed(layout);
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  pango_font_description_set_weight(font, weight);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // Centres the ink, not the logical box, rounding the offset to whole pixels: 60 ink pixels in a
  // 143-wide box start round(41.5) = 42 pixels in, less the ink's own x bearing.
  double tx = x + std::round((w - ink.width) / 2.0) - ink.x;
  double ty = y + std::round((h - ink.height) / 2.0) - ink.y;
  SetColor(cr, rgb);
  cairo_move_to(cr, tx, ty);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// --- Title bar -------------------------------------------------------------------------

void Logo(cairo_t* cr) {
  Box(cr, 0, 0, 20, 20, 4, kAccent);
  // A page with a folded corner.
  const double l = 5, t = 3, r = 15, b = 17, fold = 4;
  cairo_move_to(cr, l, t);
  cairo_line_to(cr, r - fold, t);
  cairo_line_to(cr, r, t + fold);
  cairo_line_to(cr, r, b);
  cairo_line_to(cr, l, b);
  cairo_close_path(cr);
  SetColor(cr, kWhite);
  cairo_fill(cr);
  cairo_move_to(cr, r - fold, t);
  cairo_line_to(cr, r - fold, t + fold);
  cairo_line_to(cr, r, t + fold);
  cairo_close_path(cr);
  SetColor(cr, kAccentTint);
  cairo_fill(cr);
  SetColor(cr, kAccent);
  // Three text lines on the page, the last one shorter; they share one fill.
  cairo_rectangle(cr, 7, 9, 6, 1);
  cairo_rectangle(cr, 7, 11, 6, 1);
  cairo_rectangle(cr, 7, 13, 4, 1);
  cairo_fill(cr);
}

// Cell backgrounds of the small title-bar buttons when the mouse is over them.
void HotBackground(cairo_t* cr, double y, uint32_t fill) { Box(cr, 0, y, 20, 20, 3, fill); }

void MinimizeButton(cairo_t* cr) {
  // Cell 0 at y 0 is the normal state, cell 1 at y 20 the hot one with a background.
  for (int cell = 0; cell < 2; ++cell) {
    double y = cell * 20;
    uint32_t ink = kGrey;
    if (cell == 1) {
      HotBackground(cr, y, 0xEEEEEE);
      ink = kGreyDark;
    }
    SetColor(cr, ink);
    cairo_rectangle(cr, 5, y + 10, 10, 1);
    cairo_fill(cr);
  }
}

void CloseButton(cairo_t* cr) {
  // Three 20-pixel cells for the 20 x 60 image: normal, hot with an accent background and white
  // cross, and a third in its own ink with no background.
  for (int cell = 0; cell < 3; ++cell) {
    double y = cell * 20;
    uint32_t ink = cell == 2 ? 0xDDDDDD : kGrey;
    if (cell == 1) {
      HotBackground(cr, y, kAccent);
      ink = kWhite;
    }
    SetColor(cr, ink);
    // Line width and cap are set again for each cell; the cross is two diagonals stroked together.
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 6, y + 6);
    cairo_line_to(cr, 14, y + 14);
    cairo_move_to(cr, 14, y + 6);
    cairo_line_to(cr, 6, y + 14);
    cairo_stroke(cr);
  }
}

// --- Buttons ---------------------------------------------------------------------------

// A filled accent button (primary action) of `cells` states: normal, hot, pushed.
void AccentButton(cairo_t* cr, int w, int h, int cells, const char* caption) {
  // Holds three fills, so cells may be at most 3; each cell starts at cell * h.
  const uint32_t fills[] = {kAccent, kAccentHot, kAccentPushed};
  for (int cell = 0; cell < cells; ++cell) {
    Box(cr, 0, cell * h, w, h, 4, fills[cell]);
    if (caption) Caption(cr, caption, 15, kWhite, 0, cell * h, w, h);
  }
}

// A light outlined button (secondary action): normal, hot, pushed. With a caption, the hot
// cell takes the accent; without one, the border darkens and the fill greys.
void OutlineButton(cairo_t* cr, int w, int h, int cells, const char* caption) {
  for (int cell = 0; cell < cells; ++cell) {
    double y = cell * h;
    uint32_t fill = kWhite, border = kBorder, ink = kGreyDark;
    if (cell == 1) {
      fill = caption ? kAccentWash : 0xF7F7F7;
      border = caption ? kAccent : 0xADADAD;
      ink = kAccent;
    } else if (cell == 2) {
      fill = 0xEDEDED;
      border = 0xADADAD;
    }
    Box(cr, 0, y, w, h, 4, fill, &border);
    if (caption) Caption(cr, caption, 15, ink, 0, y, w, h);
  }
}

// These sizes match the table entries: 143 x 80 is two 40-pixel cells, and Confirm and Cancel at
// 130 x 132 are three 44-pixel cells.
void SeeButton(cairo_t* cr) { AccentButton(cr, 143, 40, 2, "继续使用"); }
void UninstallButton(cairo_t* cr) { OutlineButton(cr, 100, 40, 2, "卸载"); }
void ConfirmButton(cairo_t* cr) { AccentButton(cr, 130, 44, 3, nullptr); }
void CancelButton(cairo_t* cr) { OutlineButton(cr, 130, 44, 3, nullptr); }

// --- Options -------------------------------------------------------------------------

void RadioOption(cairo_t* cr) {
  for (int cell = 0; cell < 2; ++cell) {
    // Cell centres sit at y 6 and 18; a filled radius-5.5 disc under a white radius-4.5 one leaves
    // a one-pixel ring, and the checked cell adds a radius-2.75 accent dot.
    double cy = cell * 12 + 6;
    cairo_arc(cr, 6, cy, 5.5, 0, 2 * M_PI);
    SetColor(cr, cell ? kAccent : 0xBBBBBB);
    cairo_fill(cr);
    cairo_arc(cr, 6, cy, 4.5, 0, 2 * M_PI);
    SetColor(cr, kWhite);
    cairo_fill(cr);
    if (cell) {
      cairo_arc(cr, 6, cy, 2.75, 0, 2 * M_PI);
      SetColor(cr, kAccent);
      cairo_fill(cr);
    }
  }
}

void CheckOption(cairo_t* cr) {
  uint32_t border = 0xBBBBBB;
  Box(cr, 0, 0, 12, 12, 2, kWhite, &border);
  // The checked cell is a solid accent box; the tick's points are offset by 12 to land in it.
  Box(cr, 0, 12, 12, 12, 2, kAccent);
  SetColor(cr, kWhite);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 3, 12 + 6.2);
  cairo_line_to(cr, 5.2, 12 + 8.4);
  cairo_line_to(cr, 9.2, 12 + 3.8);
  cairo_stroke(cr);
}

// --- Panels and pictures ----------------------------------------------------------------

void ProblemPanel(cairo_t* cr) {
  uint32_t border = 0xE8E8E8;
  // Only a bordered panel; nothing is drawn inside.
  Box(cr, 0, 0, 247, 163, 4, kPanel, &border);
}

// A four-pointed sparkle.
void Sparkle(cairo_t* cr, double cx, double cy, double r, uint32_t rgb) {
  // Each of the four curves runs from one tip to the next with both control points near the
  // centre, which pinches the sides inward; r = 7 gives k = 1.96.
  const double k = r * 0.28;
  cairo_move_to(cr, cx, cy - r);
  cairo_curve_to(cr, cx + k * 0.3, cy - k, cx + k, cy - k * 0.3, cx + r, cy);
  cairo_curve_to(cr, cx + k, cy + k * 0.3, cx + k * 0.3, cy + k, cx, cy + r);
  cairo_curve_to(cr, cx - k * 0.3, cy + k, cx - k, cy + k * 0.3, cx - r, cy);
  cairo_curve_to(cr, cx - k, cy - k * 0.3, cx - k * 0.3, cy - k, cx, cy - r);
  cairo_close_path(cr);
  SetColor(cr, rgb);
  cairo_fill(cr);
}

void Broom(cairo_t* cr, double bx, double by, double angle) {
  // Translation and rotation apply only until the restore; the broom is drawn around its binding
  // at the origin, turned by angle in radians.
  cairo_save(cr);
  cairo_translate(cr, bx, by);
  cairo_rotate(cr, angle);
  // Handle, going up from the binding.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 5);
  SetColor(cr, 0xC4C4C4);
  cairo_move_to(cr, 0, -2);
  // The handle runs up to y -92, and the knob box covers its top from -96 to -84.
  cairo_line_to(cr, 0, -92);
  cairo_stroke(cr);
  Box(cr, -3.5, -96, 7, 12, 3.5, kGrey);
  // Bristles widening towards the floor, with a few strands.
  cairo_move_to(cr, -9, 6);
  cairo_line_to(cr, 9, 6);
  cairo_line_to(cr, 15, 31);
  cairo_curve_to(cr, 5, 33, -5, 33, -15, 31);
  cairo_close_path(cr);
  SetColor(cr, 0xFBB4A8);
  cairo_fill(cr);
  SetColor(cr, kWhite, 0.8);
  cairo_set_line_width(cr, 1.2);
  // Each strand fans out, starting at 0.8 and ending at 1.45 times its offset, so the outer ones
  // reach x ±7.25 at the bristles' end.
  for (double x : {-5.0, 0.0, 5.0}) {
    cairo_move_to(cr, x * 0.8, 10);
    cairo_line_to(cr, x * 1.45, 29);
  }
  cairo_stroke(cr);
  // The binding is drawn last so it covers the tops of the handle and bristles.
  Box(cr, -10, -1, 20, 8, 2, kAccent);
  cairo_restore(cr);
}

void Illustration(cairo_t* cr) {
  // Floor shadow and a soft disc behind the scene.
  cairo_save(cr);
  // The path is built under a y scale of 0.1, making a 184 x 18.4 ellipse; cairo keeps path
  // coordinates in device space, so restoring before the fill keeps that shape.
  cairo_translate(cr, 144, 134);
  cairo_scale(cr, 1, 0.1);
  cairo_arc(cr, 0, 0, 92, 0, 2 * M_PI);
  cairo_restore(cr);
  SetColor(cr, 0xF0F0F0);
  cairo_fill(cr);
  cairo_arc(cr, 144, 74, 60, 0, 2 * M_PI);
  SetColor(cr, kAccentWash);
  cairo_fill(cr);

  // The document with its folded corner.
  const double l = 108, t = 20, r = 174, b = 128, fold = 18;
  // Shared by the fill and the stroke; new_path drops any leftover path first.
  auto page = [&] {
    cairo_new_path(cr);
    cairo_move_to(cr, l + 4, t);
    cairo_line_to(cr, r - fold, t);
    cairo_line_to(cr, r, t + fold);
    cairo_line_to(cr, r, b - 4);
    cairo_arc(cr, r - 4, b - 4, 4, 0, M_PI / 2);
    cairo_line_to(cr, l + 4, b);
    cairo_arc(cr, l + 4, b - 4, 4, M_PI / 2, M_PI);
    cairo_line_to(cr, l, t + 4);
    cairo_arc(cr, l + 4, t + 4, 4, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  };
  page();
  SetColor(cr, kWhite);
  // fill_preserve keeps the outline so the same path can then be stroked.
  cairo_fill_preserve(cr);
  SetColor(cr, 0xDDDDDD);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  // The fold triangle, its inner corner rounded with radius 3, is drawn over the page's corner.
  cairo_move_to(cr, r - fold, t);
  cairo_line_to(cr, r - fold, t + fold - 3);
  cairo_arc_negative(cr, r - fold + 3, t + fold - 3, 3, M_PI, M_PI / 2);
  cairo_line_to(cr, r, t + fold);
  cairo_close_path(cr);
  SetColor(cr, 0xEEEEEE);
  cairo_fill_preserve(cr);
  SetColor(cr, 0xDDDDDD);
  cairo_stroke(cr);
  // Text lines of the page.
  SetColor(cr, kGreyLight);
  const double lines[][2] = {{82, 46}, {93, 38}, {104, 46}, {115, 26}};
  // All four rounded bars are added to one path and filled once; each is 4 tall with radius 2, so
  // its ends are semicircles.
  for (const auto& line : lines) RoundedRect(cr, l + 10, line[0], line[1], 4, 2);
  cairo_fill(cr);
  // The format label, overhanging the page's left edge.
  Box(cr, l - 12, 44, 52, 24, 3, kAccent);
  Caption(cr, "PDF", 14, kWhite, l - 12, 44, 52, 24, PANGO_WEIGHT_BOLD);

  // Dust swept away by the broom.
  SetColor(cr, 0xD6D6D6);
  const double dust[][3] = {{170, 133, 2.2}, {161, 134, 1.5}, {176, 130, 1.2}, {152, 132, 1.0}};
  for (const auto& d : dust) {
    // A new sub-path per dot keeps the arcs from being joined by lines before the single fill.
    cairo_new_sub_path(cr);
    cairo_arc(cr, d[0], d[1], d[2], 0, 2 * M_PI);
  }
  cairo_fill(cr);
  Broom(cr, 201, 104, 0.42);

  Sparkle(cr, 78, 36, 7, kAccent);
  Sparkle(cr, 222, 126, 5, 0xFBB4A8);
  Sparkle(cr, 92, 112, 4.5, 0xFBB4A8);
  // Clears any leftover path so the ring stroke holds only this arc.
  cairo_new_path(cr);
  cairo_arc(cr, 214, 42, 3, 0, 2 * M_PI);
  SetColor(cr, 0xFBB4A8);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  cairo_arc(cr, 66, 82, 2, 0, 2 * M_PI);
  SetColor(cr, kBorder);
  cairo_fill(cr);
}

// Alpha-only drop shadow for a nine-grid: the centre 8 x 8 is clear, each side fades out
// over 8 pixels from the window's edge.
void Shadow(cairo_surface_t* surface) {
  // Pending drawing is flushed before the pixels are written directly, and mark_dirty afterwards
  // tells cairo they changed.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const double inner_lo = 8, inner_hi = 16, reach = 8, strongest = 0.22;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // Distance from the clear square spanning 8 to 16 on each axis, measured at pixel centres;
      // inside it d is 0 and alpha stays 0.
      double dx = std::max({inner_lo - px, 0.0, px - inner_hi});
      double dy = std::max({inner_lo - py, 0.0, py - inner_hi});
      double d = std::sqrt(dx * dx + dy * dy);
      double alpha = 0;
      if (d > 0 && d < reach) {
        // Quadratic fall-off: pixel (2, 12) has d = 5.5 and f = 0.3125, so alpha is 0.22 x 0.0977
        // ≈ 0.0215, stored as 5 of 255.
        double f = 1 - d / reach;
        alpha = strongest * f * f;
      }
      uint32_t a = static_cast<uint32_t>(std::lround(alpha * 255));
      // ARGB32 stores each pixel as a native-endian 32-bit value, so copying a uint32_t with only
      // the alpha byte set gives black at that alpha.
      uint32_t pixel = a << 24;  // black, premultiplied
      std::memcpy(data + y * stride + x * 4, &pixel, 4);
    }
  }
  cairo_surface_mark_dirty(surface);
}

using Painter = std::function<void(cairo_t*, cairo_surface_t*)>;

// One table row: the file's name and pixel size, and the painter that draws it.
struct Drawing {
  SkinImage entry;
  Painter paint;
};

// Adapts a painter that needs only the context to the Painter signature, ignoring the surface.
template <void (*F)(cairo_t*)>
void With(cairo_t* cr, cairo_surface_t*) {
  F(cr);
}

const std::vector<Drawing>& Drawings() {
  // Built once on first use; its order fixes the order of SkinImages, of the written files and of
  // the contact sheet.
  static const std::vector<Drawing> drawings = {
      {{"Cancel.png", 130, 132}, With<CancelButton>},
      {{"Confirm.png", 130, 132}, With<ConfirmButton>},
      {{"btn_close.png", 20, 60}, With<CloseButton>},
      {{"btn_min.png", 20, 40}, With<MinimizeButton>},
      {{"btn_see.png", 143, 80}, With<SeeButton>},
      {{"btn_uninstall.png", 100, 80}, With<UninstallButton>},
      {{"checkBox.png", 12, 24}, With<RadioOption>},
      {{"logo.png", 20, 20}, With<Logo>},
      {{"problem.png", 247, 163}, With<ProblemPanel>},
      {{"shadow.png", 24, 24}, [](cairo_t*, cairo_surface_t* s) { Shadow(s); }},
      {{"uinstall_bg.png", 289, 150}, With<Illustration>},
      {{"user_checkBox.png", 12, 24}, With<CheckOption>},
  };
  return drawings;
}

bool WritePng(cairo_surface_t* surface, const std::string& path, std::string* error) {
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  if (status == CAIRO_STATUS_SUCCESS) return true;
  *error = path + ": " + cairo_status_to_string(status);
  return false;
}

}  // namespace

const std::vector<SkinImage>& SkinImages() {
  static const std::vector<SkinImage> images = [] {
    std::vector<SkinImage> list;
    for (const Drawing& d : Drawings()) list.push_back(d.entry);
    return list;
  }();
  return images;
}

bool DrawSkinImages(const std::string& dir, std::string* error) {
  for (const Drawing& d : Drawings()) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, d.entry.width, d.entry.height);
    cairo_t* cr = cairo_create(surface);
    d.paint(cr, surface);
    // The context's status is read before it is destroyed, catching any failure from the painter's
    // drawing.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    bool ok = status == CAIRO_STATUS_SUCCESS;
    // A painting failure sets error and, through the &&, skips writing this file; files written
    // before stay on disk and the loop stops.
    if (!ok) *error = std::string(d.entry.name) + ": " + cairo_status_to_string(status);
    ok = ok && WritePng(surface, dir + "/" + d.entry.name, error);
    cairo_surface_destroy(surface);
    if (!ok) return false;
  }
  return true;
}

bool DrawContactSheet(const std::string& images_dir, const std::string& out_png,
                      std::string* error) {
  // Each image is shown at 3 times its size with a 16-pixel margin and a 22-pixel label row above
  // it.
  constexpr int kScale = 3, kPad = 16, kLabel = 22;
  constexpr uint32_t kGreyBack = 0x8A8A8A;
  std::vector<cairo_surface_t*> images;
  int column = 0, height = kPad;
  bool ok = true;
  for (const SkinImage& entry : SkinImages()) {
    cairo_surface_t* image =
        cairo_image_surface_create_from_png((images_dir + "/" + entry.name).c_str());
    // A surface is kept even when loading failed, so images[i] stays aligned with SkinImages()[i]
    // and every one is destroyed at the end.
    images.push_back(image);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
      *error = images_dir + "/" + entry.name + ": " +
               cairo_status_to_string(cairo_surface_status(image));
      // Loading goes on after a failure, so error names the last unreadable file, and no sheet is
      // drawn.
      ok = false;
      continue;
    }
    // The column fits the widest image: uinstall_bg.png at 289 pixels gives 289 x 3 + 2 x 16 =
    // 899.
    column = std::max(column, cairo_image_surface_get_width(image) * kScale + 2 * kPad);
    // Each entry adds its label row, scaled height and margin, starting from the top margin.
    height += kLabel + cairo_image_surface_get_height(image) * kScale + kPad;
  }
  if (ok) {
    // Two columns, white on the left and grey on the right, so transparent pixels show against
    // both backgrounds.
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2 * column, height);
    cairo_t* cr = cairo_create(sheet);
    SetColor(cr, kWhite);
    cairo_rectangle(cr, 0, 0, column, height);
    cairo_fill(cr);
    SetColor(cr, kGreyBack);
    cairo_rectangle(cr, column, 0, column, height);
    cairo_fill(cr);
    int y = kPad;
    for (size_t i = 0; i < images.size(); ++i) {
      const SkinImage& entry = SkinImages()[i];
      std::string label = std::string(entry.name) + "  " + std::to_string(entry.width) + "×" +
                          std::to_string(entry.height);
      int h = cairo_image_surface_get_height(images[i]) * kScale;
      for (int side = 0; side < 2; ++side) {
        int x = side * column + kPad;
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string(kFont);
        pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, label.c_str(), -1);
        SetColor(cr, side ? kWhite : 0x333333);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_save(cr);
        cairo_translate(cr, x, y + kLabel);
        cairo_scale(cr, kScale, kScale);
        cairo_set_source_surface(cr, images[i], 0, 0);
        // Nearest filtering keeps each source pixel a sharp 3 x 3 block.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
      }
      // Advances by the same amounts the height sum used, so the last entry ends one margin above
      // the bottom.
      y += kLabel + h + kPad;
    }
    cairo_destroy(cr);
    ok = WritePng(sheet, out_png, error);
    cairo_surface_destroy(sheet);
  }
  for (cairo_surface_t* image : images) cairo_surface_destroy(image);
  return ok;
}

}  // namespace skinart
