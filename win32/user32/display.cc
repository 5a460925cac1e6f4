// The display of the process and the PNG writer shared by the backends.
#include "win32/user32/display.h"

#include <cairo.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/machine/unicode.h"
#include "win32/user32/dialog.h"

namespace win32::display {
namespace {

// Windows are painted with cairo in software; GDK's GL is never used. Its start-up probe of the
// GL visuals loads the whole GL stack and costs more than the rest of GTK's start, so it is
// turned off (unless the environment says otherwise) while the process is still one thread.
const bool gl_probe_off = [] { return ::setenv("GDK_GL", "disable", 0) == 0; }();

// GTK's accessibility bridge reaches the accessibility registry over the session bus. With no
// bus (no address, no socket in the runtime folder) there is no registry to reach, and the
// bridge would try to launch a bus at every start: it stays off, unless the environment says.
const bool accessibility_bridge_off = [] {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0) return false;
  return ::setenv("NO_AT_BRIDGE", "1", 0) == 0;
}();

// The backend of this process: GTK when DISPLAY is set (and opens), headless otherwise.
Display* ChooseBackend() {
  const char* name = std::getenv("DISPLAY");
  Display* gtk = name && *name ? NewGtkDisplay() : nullptr;
  return gtk ? gtk : NewHeadlessDisplay();
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Display* NewGtkDisplay() {
  // Loaded once and kept: its thread runs until the process exits.
  static const NewGtkDisplayFunction make = [] {
    void* module = ::dlopen(KX_DISPLAY_GTK_MODULE, RTLD_NOW | RTLD_LOCAL);
    void* entry = module ? ::dlsym(module, kNewGtkDisplaySymbol) : nullptr;
    if (!entry) std::fprintf(stderr, "user32: no GTK display: %s\n", ::dlerror());
    return reinterpret_cast<NewGtkDisplayFunction>(entry);
  }();
  static const DisplayHost host = {
      &DeliverInput,
      &EncodePng,
      [](unsigned type) { return MessageBoxDefaultAnswer(type); },
      [](std::u16string_view text) { return ToUtf8(text); },
  };
  return make ? make(&host) : nullptr;
}

Display& GetDisplay() {
  static Display* display = ChooseBackend();  // lives as long as the process
  return *display;
}

std::string EncodePng(const unsigned char* argb, int width, int height, int stride) {
  if (!argb || width <= 0 || height <= 0 ||
      stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width))
    return std::string();
  // cairo wants its own stride; copy row by row.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::string();
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int own_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    std::memcpy(data + static_cast<size_t>(y) * own_stride, argb + static_cast<size_t>(y) * stride,
                static_cast<size_t>(width) * 4);
  cairo_surface_mark_dirty(surface);
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendBytes, &png);
  cairo_surface_destroy(surface);
  return status == CAIRO_STATUS_SUCCESS ? png : std::string();
}

}  // namespace win32::display
