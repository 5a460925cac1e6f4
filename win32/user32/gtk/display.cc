// The GTK 3 display: one X11 window per top-level window, made and drawn on the GTK thread
// (gtk/thread.h); input in gtk/input.cc, message boxes in gtk/message_box.cc.
//
// Built as a module of its own (user32/display.cc loads it): it reaches the program only
// through the DisplayHost it is given.

#include "win32/user32/display.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win32/user32/gtk/input.h"
#include "win32/user32/gtk/message_box.h"
#include "win32/user32/gtk/thread.h"
#include "win32/user32/gtk/top_level.h"

namespace win32::display {

using gtk::GtkThread;
using gtk::Job;
using gtk::OnGtkThread;

// ---- Top-level windows --------------------------------------------------------------------

GtkDisplay* TheDisplay();

class GtkDisplay final : public Display {
 public:
  bool Start() {
    return thread_.Start([this] { WatchScreen(); });
  }

  bool HasScreen() const override { return true; }

  void Create(HWND hwnd, const RECT& rect, unsigned ex_style) override {
    // Registered after the caller's window tables exist, so it runs before they go.
    static const bool stop_at_exit = (std::atexit(&GtkDisplay::StopDelivering), true);
    (void)stop_at_exit;
    {
      std::lock_guard lock(frames_mutex_);
      frames_.emplace(hwnd, nullptr);
    }
    thread_.Post([this, hwnd, rect, ex_style] { CreateOnThread(hwnd, rect, ex_style); });
  }

  void SetTitle(HWND hwnd, std::u16string_view title) override {
    PostToWindow(hwnd, [text = host->to_utf8(title)](TopLevel* top) {
      gtk_window_set_title(GTK_WINDOW(top->window), text.c_str());
    });
  }

  void Destroy(HWND hwnd) override {
    cairo_surface_t* frame = nullptr;
    {
      std::lock_guard lock(frames_mutex_);
      auto found = frames_.find(hwnd);
      if (found == frames_.end()) return;
      frame = found->second;
      frames_.erase(found);
    }
    if (frame) cairo_surface_destroy(frame);
    thread_.Post([this, hwnd] {
      auto found = windows_.find(hwnd);
      if (found == windows_.end()) return;
      std::unique_ptr<TopLevel> top = std::move(found->second);
      windows_.erase(found);
      // What lies over the area belongs to others (who hold a reference): it leaves the
      // window before the window goes, so destroying the window does not destroy it.
      GList* children =
          top->overlay ? gtk_container_get_children(GTK_CONTAINER(top->overlay)) : nullptr;
      for (GList* child = children; child; child = child->next) {
        if (child->data != top->area)
          gtk_container_remove(GTK_CONTAINER(top->overlay), GTK_WIDGET(child->data));
      }
      g_list_free(children);
      gtk_widget_destroy(top->window);
    });
  }

  void Show(HWND hwnd, bool visible) override {
    PostToWindow(hwnd, [visible](TopLevel* top) {
      if (visible) {
        // Not show_all: a page over the area keeps the visibility its owner gave it.
        gtk_widget_show(top->area);
        if (top->overlay) gtk_widget_show(top->overlay);
        gtk_widget_show(top->window);
      } else {
        gtk_widget_hide(top->window);
      }
    });
  }

  void Move(HWND hwnd, const RECT& rect) override {
    PostToWindow(hwnd, [this, rect](TopLevel* top) { Place(top, rect); });
  }

  void Iconify(HWND hwnd, bool iconic) override {
    PostToWindow(hwnd, [this, iconic](TopLevel* top) { IconifyOnThread(top, iconic); });
  }

  void BeginMoveDrag(HWND hwnd, int screen_x, int screen_y) override {
    PostToWindow(hwnd, [screen_x, screen_y](TopLevel* top) {
      if (!gtk_widget_get_visible(top->window)) return;
      gtk_window_begin_move_drag(GTK_WINDOW(top->window), 1, screen_x, screen_y,
                                 top->last_press_time);
    });
  }

  void Focus(HWND hwnd) override {
    PostToWindow(hwnd, [](TopLevel* top) {
      GtkWindow* window = GTK_WINDOW(top->window);
      if (!gtk_window_get_accept_focus(window)) {
        // Raised, but the keyboard stays where it is.
        if (GdkWindow* gdk_window = gtk_widget_get_window(top->window)) {
          gdk_window_raise(gdk_window);
        }
        return;
      }
      gtk_window_present(window);
      gtk_widget_grab_focus(top->area);
    });
  }

  void Present(HWND hwnd, const unsigned char* argb, int width, int height, int stride) override {
    // Copied here, so the caller may reuse its buffer as soon as this returns.
    cairo_surface_t* frame = CopyFrame(argb, width, height, stride);
    if (!frame) return;
    bool known = false;
    cairo_surface_t* replaced = nullptr;
    {
      std::lock_guard lock(frames_mutex_);
      auto found = frames_.find(hwnd);
      if (found != frames_.end()) {
        known = true;
        replaced = std::exchange(found->second, frame);
      }
    }
    if (!known) {
      cairo_surface_destroy(frame);
      return;
    }
    if (replaced) cairo_surface_destroy(replaced);
    PostToWindow(hwnd, [this](TopLevel* top) {
      Shape(top);
      gtk_widget_queue_draw(top->area);
    });
  }

  // These answer without the GTK thread: callers may hold their own locks, which the GTK
  // thread may be waiting for while it delivers input.
  std::string FramePng(HWND hwnd) override {
    cairo_surface_t* frame = FrameOf(hwnd);
    return frame ? TakePng(frame) : std::string();
  }

  void AfterFirstFrame(std::function<void()> job) override {
    thread_.Post([this, job = std::move(job)]() mutable {
      if (first_frame_drawn_) {
        job();
      } else {
        after_first_frame_.push_back(std::move(job));
      }
    });
  }

  bool CallOnDisplayThread(const std::function<void()>& job) override {
    return thread_.Call([&] {
      job();
      return true;
    });
  }

  void* NativeOverlay(HWND hwnd) override {
    TopLevel* top = OnGtkThread() ? Find(hwnd) : nullptr;
    return top ? top->overlay : nullptr;
  }

  RECT WorkArea() override {
    std::lock_guard lock(screen_mutex_);
    return work_area_;
  }

  double Scale() override {
    std::lock_guard lock(screen_mutex_);
    return scale_;
  }

  int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                 unsigned type) override;

  unsigned long ScreenWindowId(HWND hwnd) override {
    return CallForWindow(hwnd, 0ul, [](TopLevel* top) {
      GdkWindow* window = gtk_widget_get_window(top->window);
      return window ? static_cast<unsigned long>(GDK_WINDOW_XID(window)) : 0ul;
    });
  }

  std::string ScreenPng(HWND hwnd) override {
    return CallForWindow(hwnd, std::string(), &GtkDisplay::ReadBack);
  }

  std::string ScreenOverPng(HWND hwnd) override {
    return CallForWindow(hwnd, std::string(), &GtkDisplay::ReadScreenOver);
  }

 private:
  // A reference to the window's last frame (frames never change once presented), or null.
  cairo_surface_t* FrameOf(HWND hwnd) {
    std::lock_guard lock(frames_mutex_);
    auto found = frames_.find(hwnd);
    if (found == frames_.end() || !found->second) return nullptr;
    return cairo_surface_reference(found->second);
  }

  // Keeps the work area and scale of the primary monitor for callers of any thread.
  void WatchScreen() {
    ReadScreen();
    GdkScreen* screen = gdk_screen_get_default();
    auto changed = +[](GdkScreen*, GtkDisplay* self) { self->ReadScreen(); };
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(changed), this);
    g_signal_connect(screen, "size-changed", G_CALLBACK(changed), this);
    auto compositing = +[](GdkScreen*, GtkDisplay* self) {
      for (auto& [hwnd, top] : self->windows_) self->Shape(top.get());
    };
    g_signal_connect(screen, "composited-changed", G_CALLBACK(compositing), this);
  }

  // A layered window's clear pixels show what lies below it. Without a compositor X ignores
  // alpha and would show them black over the windows below (a shadow over its own window):
  // the window's shape then leaves out every pixel less than half opaque.
  void Shape(TopLevel* top) {
    if (!(top->ex_style & WS_EX_LAYERED)) return;
    if (gdk_screen_is_composited(gtk_widget_get_screen(top->window))) {
      gtk_widget_shape_combine_region(top->window, nullptr);
      return;
    }
    cairo_surface_t* frame = FrameOf(top->hwnd);
    cairo_region_t* region = frame ? VisiblePart(frame) : cairo_region_create();
    gtk_widget_shape_combine_region(top->window, region);
    cairo_region_destroy(region);
    if (frame) cairo_surface_destroy(frame);
  }

  // The frame's pixels at least half opaque, in logical coordinates: runs of each row.
  static cairo_region_t* VisiblePart(cairo_surface_t* frame) {
    double scale = 1, scale_y = 1;
    cairo_surface_get_device_scale(frame, &scale, &scale_y);
    const int width = cairo_image_surface_get_width(frame);
    const int height = cairo_image_surface_get_height(frame);
    const int stride = cairo_image_surface_get_stride(frame);
    const unsigned char* data = cairo_image_surface_get_data(frame);
    auto logical = [](int device, double by, bool up) {
      double at = device / by;
      return static_cast<int>(up ? std::ceil(at) : std::floor(at));
    };
    constexpr uint32_t kHalfOpaque = 0x80;
    std::vector<cairo_rectangle_int_t> runs;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
      for (int x = 0; x < width;) {
        if ((row[x] >> 24) < kHalfOpaque) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < width && (row[x] >> 24) >= kHalfOpaque) ++x;
        const int left = logical(start, scale, false), top = logical(y, scale_y, false);
        runs.push_back(
            {left, top, logical(x, scale, true) - left, logical(y + 1, scale_y, true) - top});
      }
    }
    return cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size()));
  }

  void ReadScreen() {
    GdkMonitor* monitor = PrimaryMonitor();
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    std::lock_guard lock(screen_mutex_);
    work_area_ = RECT{area.x, area.y, area.x + area.width, area.y + area.height};
    scale_ = scale;
  }

  TopLevel* Find(HWND hwnd) {
    auto found = windows_.find(hwnd);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  // Runs `job` on the GTK thread for a top-level window and waits for its result; `none` when
  // there is no such window.
  template <class Result, class F>
  Result CallForWindow(HWND hwnd, Result none, F job) {
    return thread_.Call([&] {
      TopLevel* top = Find(hwnd);
      return top ? Result(job(top)) : none;
    });
  }

  // Runs `job` on the GTK thread for a top-level window; not at all when it is gone by then.
  void PostToWindow(HWND hwnd, std::function<void(TopLevel*)> job) {
    thread_.Post([this, hwnd, job = std::move(job)] {
      if (TopLevel* top = Find(hwnd)) job(top);
    });
  }

  static GdkMonitor* PrimaryMonitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
  }

  // Without a window manager (as under Xvfb) nobody answers an iconify request; the backend
  // then does the manager's part and unmaps the window itself.
  static bool HasWindowManager(GtkWidget* widget) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    return std::strcmp(gdk_x11_screen_get_window_manager_name(screen), "unknown") != 0;
  }

  // `width` and `height` are logical; the rows hold width*scale device pixels each.
  static cairo_surface_t* CopyFrame(const unsigned char* argb, int width, int height, int stride) {
    if (!argb || width <= 0 || height <= 0 || stride < 4 * width || stride % 4) return nullptr;
    int pixel_width = stride / 4;
    double scale = double(pixel_width) / width;
    int pixel_height = int(std::lround(height * scale));
    cairo_surface_t* frame =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixel_width, pixel_height);
    if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(frame);
      return nullptr;
    }
    unsigned char* pixels = cairo_image_surface_get_data(frame);
    int frame_stride = cairo_image_surface_get_stride(frame);
    for (int y = 0; y < pixel_height; ++y) {
      std::memcpy(pixels + size_t(y) * frame_stride, argb + size_t(y) * stride, size_t(stride));
    }
    cairo_surface_mark_dirty(frame);
    cairo_surface_set_device_scale(frame, scale, scale);
    return frame;
  }

  // The PNG bytes of an image surface, which this releases.
  static std::string TakePng(cairo_surface_t* surface) {
    std::string png = host->encode_png(
        cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
        cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface));
    cairo_surface_destroy(surface);
    return png;
  }

  // What the screen shows over the window's rectangle, windows above it included: the root
  // window's pixels there, in device pixels.
  static std::string ReadScreenOver(TopLevel* top) {
    GdkWindow* window = gtk_widget_get_window(top->window);
    if (!window || !gdk_window_is_visible(window) || !GDK_IS_X11_WINDOW(window))
      return std::string();
    const int scale = gdk_window_get_scale_factor(window);
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    const int width = gdk_window_get_width(window) * scale;
    const int height = gdk_window_get_height(window) * scale;
    ::Display* xdisplay = GDK_WINDOW_XDISPLAY(window);
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    XImage* pixels =
        XGetImage(xdisplay, DefaultRootWindow(xdisplay), x * scale, y * scale,
                  static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
    if (!pixels) return std::string();
    // The screen's pixels are opaque.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int row = 0; row < height; ++row) {
      auto* line = reinterpret_cast<uint32_t*>(data + row * stride);
      for (int column = 0; column < width; ++column)
        line[column] = 0xFF000000u | static_cast<uint32_t>(XGetPixel(pixels, column, row));
    }
    XDestroyImage(pixels);
    cairo_surface_mark_dirty(image);
    return TakePng(image);
  }

  // The window's content as the X server holds it.
  static std::string ReadBack(TopLevel* top) {
    GdkWindow* window = gtk_widget_get_window(top->window);
    if (!window || !gdk_window_is_visible(window)) return std::string();
    int scale = gdk_window_get_scale_factor(window);
    int width = gdk_window_get_width(window);
    int height = gdk_window_get_height(window);
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(image, scale, scale);
    cairo_t* cr = cairo_create(image);
    gdk_cairo_set_source_window(cr, window, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    return TakePng(image);
  }

  void CreateOnThread(HWND hwnd, const RECT& rect, unsigned ex_style) {
    if (windows_.count(hwnd)) return;
    ReadScreen();  // a manager may have changed the work area since
    auto top = std::make_unique<TopLevel>();
    top->display = this;
    top->hwnd = hwnd;
    top->ex_style = ex_style;
    top->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(top->window);
    gtk_window_set_decorated(window, FALSE);
    gtk_widget_set_app_paintable(top->window, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(top->window))) {
      gtk_widget_set_visual(top->window, rgba);
    }
    if (ex_style & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW)) {
      gtk_window_set_accept_focus(window, FALSE);
      gtk_window_set_focus_on_map(window, FALSE);
    }
    if (ex_style & WS_EX_TOOLWINDOW) {
      gtk_window_set_skip_taskbar_hint(window, TRUE);
      gtk_window_set_skip_pager_hint(window, TRUE);
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (ex_style & WS_EX_TOPMOST) gtk_window_set_keep_above(window, TRUE);
    if (ex_style & WS_EX_TRANSPARENT) {
      cairo_region_t* nothing = cairo_region_create();
      gtk_widget_input_shape_combine_region(top->window, nothing);
      cairo_region_destroy(nothing);
    }

    top->area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(top->area, TRUE);
    gtk_widget_add_events(top->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                         GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                         GDK_KEY_RELEASE_MASK);
    // A window that lets input through (a drop shadow) holds nothing but its frame; its input
    // shape is the toplevel's own, which an overlay's windows would not share.
    if (ex_style & WS_EX_TRANSPARENT) {
      gtk_container_add(GTK_CONTAINER(top->window), top->area);
    } else {
      top->overlay = gtk_overlay_new();
      gtk_container_add(GTK_CONTAINER(top->overlay), top->area);
      gtk_container_add(GTK_CONTAINER(top->window), top->overlay);
    }
    gtk_window_set_focus(window, top->area);

    TopLevel* raw = top.get();
    g_signal_connect(top->area, "draw", G_CALLBACK(&GtkDisplay::OnDraw), raw);
    ConnectInput(raw);

    top->position = {rect.left, rect.top};
    Place(raw, rect);
    Shape(raw);
    windows_.emplace(hwnd, std::move(top));
  }

  static void Place(TopLevel* top, const RECT& rect) {
    int width = std::max<int>(1, rect.right - rect.left);
    int height = std::max<int>(1, rect.bottom - rect.top);
    std::pair<int, int> at{rect.left, rect.top};
    if (top->requested.empty() ? at != top->position : at != top->requested.back()) {
      top->requested.push_back(at);
    }
    gtk_window_move(GTK_WINDOW(top->window), rect.left, rect.top);
    gtk_window_resize(GTK_WINDOW(top->window), width, height);
    gtk_widget_set_size_request(top->area, width, height);
  }

  static void IconifyOnThread(TopLevel* top, bool iconic) {
    GtkWindow* window = GTK_WINDOW(top->window);
    if (HasWindowManager(top->window) || !gtk_widget_get_realized(top->window)) {
      if (iconic) {
        gtk_window_iconify(window);
      } else {
        gtk_window_deiconify(window);
      }
      return;
    }
    // GDK reads the unmap of a window it believes mapped as iconified, and the map that
    // follows a deiconify as restored: the window-state events then come as from a manager.
    GdkWindow* gdk_window = gtk_widget_get_window(top->window);
    if (iconic) {
      if (!top->iconic && gdk_window_is_visible(gdk_window)) {
        XUnmapWindow(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window));
      }
    } else {
      gtk_window_deiconify(window);
    }
  }

  // ---- Drawing (GTK thread) ----

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, TopLevel* top) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_surface_t* frame = top->display->FrameOf(top->hwnd);
    if (!frame) {
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_paint(cr);
      return TRUE;
    }
    // Painted through a surface of its own over the frame's pixels: whatever cairo caches
    // on a source while painting (an X pixmap) then stays on this thread, while the frame
    // itself may be released on any thread.
    cairo_surface_t* view = cairo_image_surface_create_for_data(
        cairo_image_surface_get_data(frame), CAIRO_FORMAT_ARGB32,
        cairo_image_surface_get_width(frame), cairo_image_surface_get_height(frame),
        cairo_image_surface_get_stride(frame));
    double scale_x = 1, scale_y = 1;
    cairo_surface_get_device_scale(frame, &scale_x, &scale_y);
    // Made at the display's scale, the frame copies one device pixel to one.
    cairo_surface_set_device_scale(view, scale_x, scale_y);
    cairo_set_source_surface(cr, view, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);  // lets go of the view
    cairo_surface_finish(view);
    cairo_surface_destroy(view);
    cairo_surface_destroy(frame);
    if (!(top->ex_style & WS_EX_TRANSPARENT)) top->display->FirstFrameDrawn();
    return TRUE;
  }

  // At exit: input stops before the process's static objects (the window tables) are
  // destroyed, and the thread parks.
  static void StopDelivering() {
    StopDeliveringInput();
    if (GtkDisplay* display = TheDisplay()) display->thread_.Park();
  }

  // The jobs waiting for a first frame run after this drawing has reached the screen.
  void FirstFrameDrawn() {
    if (std::exchange(first_frame_drawn_, true)) return;
    for (Job& job : std::exchange(after_first_frame_, {})) thread_.Post(std::move(job));
  }

  GtkThread thread_;
  std::unordered_map<HWND, std::unique_ptr<TopLevel>> windows_;  // GTK thread only
  bool first_frame_drawn_ = false;                               // GTK thread only
  std::vector<Job> after_first_frame_;                           // GTK thread only
  std::mutex frames_mutex_;
  std::unordered_map<HWND, cairo_surface_t*> frames_;  // every created window; null: no frame
  std::mutex screen_mutex_;
  RECT work_area_{};
  double scale_ = 1;
};

int GtkDisplay::MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                           unsigned type) {
  // The GTK thread cannot wait for itself.
  if (OnGtkThread()) return host->message_box_default_answer(type);
  auto answer = std::make_shared<BoxAnswer>();
  thread_.Post(
      [this, owner, text = host->to_utf8(text), caption = host->to_utf8(caption), type, answer] {
        TopLevel* parent = owner ? Find(owner) : nullptr;
        OpenMessageBox(parent ? GTK_WINDOW(parent->window) : nullptr, text, caption, type, answer);
      });
  return answer->Wait();
}

// Made once and never destroyed: its thread outlives the exit of the process.
GtkDisplay* TheDisplay() {
  static GtkDisplay* display = [] {
    auto* made = new GtkDisplay;
    // On failure the thread stays parked with the default context, and the object with it.
    return made->Start() ? made : nullptr;
  }();
  return display;
}

}  // namespace win32::display

extern "C" __attribute__((visibility("default"))) win32::display::Display* KxNewGtkDisplay(
    const win32::display::DisplayHost* host) {
  if (!win32::display::host) win32::display::host = host;
  return win32::display::TheDisplay();
}
