// For the framework's tests: skin packages built in the test, with pictures whose cells are
// plain colours that a test can recognise in a rendered frame.
#pragma once

#include <cairo.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ui::testing {

// The colour of cell `i` of a test picture: opaque, distinct per cell.
inline uint32_t CellColor(int i) {
  static constexpr uint32_t kColors[] = {0xFF2060C0, 0xFFC03020, 0xFF20A040, 0xFF808080};
  return kColors[i % 4];
}

// A PNG of `width` × `height` cut into `cells` stacked cells of CellColor(i).
inline std::string CellPng(int width, int height, int cells) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  int ch = height / cells;
  for (int i = 0; i < cells; ++i) {
    uint32_t c = CellColor(i);
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, 1.0);
    cairo_rectangle(cr, 0, i * ch, width, ch);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  return png;
}

// The twelve pictures of the uninstall skin, at their sizes and cell counts.
inline std::map<std::string, std::string> SkinImages() {
  struct Cells {
    const char* name;
    int w, h, cells;
  };
  static constexpr Cells kImages[] = {
      {"logo.png", 20, 20, 1},           {"btn_min.png", 20, 40, 2},
      {"btn_close.png", 20, 60, 3},      {"btn_see.png", 143, 80, 2},
      {"btn_uninstall.png", 100, 80, 2}, {"Confirm.png", 130, 132, 3},
      {"Cancel.png", 130, 132, 3},       {"checkBox.png", 12, 24, 2},
      {"user_checkBox.png", 12, 24, 2},  {"problem.png", 247, 163, 1},
      {"uinstall_bg.png", 289, 150, 1},  {"shadow.png", 24, 24, 1},
  };
  std::map<std::string, std::string> images;
  for (const Cells& s : kImages) images[s.name] = CellPng(s.w, s.h, s.cells);
  return images;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// A zip archive of the given files (libzip writes it to a temporary file).
inline std::string MakeZip(const std::map<std::string, std::string>& files) {
  char path[] = "/tmp/ui_test_zip_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  int error = 0;
  zip_t* z = zip_open(path, ZIP_TRUNCATE | ZIP_CREATE, &error);
  if (!z) {
    unlink(path);
    return "";
  }
  for (const auto& [name, data] : files) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) zip_source_free(src);
  }
  std::string bytes;
  if (zip_close(z) == 0)
    bytes = ReadFile(path);
  else
    zip_discard(z);
  unlink(path);
  return bytes;
}

// The skin package of the uninstaller: the layouts of skin/ and the test pictures.
inline std::string UninstallSkinZip() {
  std::map<std::string, std::string> files = SkinImages();
  for (const char* layout : {"UninstallWnd.xml", "KxCouponDlg.xml"})
    files[layout] = ReadFile(std::string(KX_SKIN_DIR) + "/" + layout);
  return MakeZip(files);
}

}  // namespace ui::testing
