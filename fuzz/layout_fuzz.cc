// The layout reader over any bytes: a layout is either refused with a message or read into a
// tree that lays out and hit-tests at any window size without fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/layout_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::unique_ptr<ui::WindowLayout> layout =
      ui::ReadLayout(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!layout) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!error.empty() || !layout->root) std::abort();
  int width = layout->width > 0 ? layout->width : 640;
  int height = layout->height > 0 ? layout->height : 480;
  layout->root->SetPos(ui::Rect{0, 0, width, height});
  for (int y = 0; y < height; y += 37)
    for (int x = 0; x < width; x += 41) layout->root->FindAt(x, y);
  return 0;
}
