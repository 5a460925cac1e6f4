// The GTK 3 display: one X11 window per top-level window.
//
// One GTK thread per process makes every gtk/gdk call. It owns the default main context from
// its first instruction and never releases it, so nothing else can iterate that context and
// work handed over from other threads is always queued, never run on the caller. The thread
// never returns: after gtk_main it parks, and the process exits without joining it (WebKit
// deadlocks in thread-exit destructors when its thread is joined).
//
// Work crosses threads through a queue guarded by a std::mutex (GLib only wakes the GTK
// thread), so every hand-over is visible to the thread sanitizer.
//
// Built as a module of its own (display.cc loads it): it reaches the program only through
// the DisplayHost it is given.

#include "win32/user32/display.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win32/user32/dialog.h"
#include "win32/user32/gtk/keys.h"

namespace win32::display {
namespace {

using Job = std::function<void()>;

thread_local bool on_gtk_thread = false;

// The program that loaded this module; set once, before the display starts.
const DisplayHost* host = nullptr;

// ---- The GTK thread -----------------------------------------------------------------------

class GtkThread {
 public:
  // Starts the thread and waits until GTK is initialised; false when the display cannot be
  // opened (the thread then parks as well).
  // `ready` runs on the GTK thread once GTK is initialised, before Start returns.
  bool Start(Job ready) {
    ready_ = std::move(ready);
    std::thread([this] { Main(); }).detach();
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return state_ != kStarting; });
    return state_ == kRunning;
  }

  void Post(Job job) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      schedule = !drain_scheduled_;
      drain_scheduled_ = true;
    }
    // g_idle_add always queues on the default context, whichever thread calls it.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkThread::Drain, this, nullptr);
  }

  // Stops the thread between two jobs, for good, waiting a moment for it: the process is
  // ending, and a thread still handling X events (a browser's page has many) while the
  // libraries go away would crash in them.
  void Park() {
    if (on_gtk_thread) return;
    {
      std::lock_guard lock(mutex_);
      if (state_ != kRunning) return;
    }
    struct Parked {
      std::mutex mutex;
      std::condition_variable done;
      bool parked = false;
    };
    auto parked = std::make_shared<Parked>();
    Post([parked] {
      {
        std::lock_guard lock(parked->mutex);
        parked->parked = true;
      }
      parked->done.notify_one();
      for (;;) pause();
    });
    std::unique_lock lock(parked->mutex);
    parked->done.wait_for(lock, std::chrono::seconds(2), [&] { return parked->parked; });
  }

  // Runs `job` on the GTK thread and waits for its result; on the GTK thread it runs at once.
  template <class F>
  auto Call(F job) -> decltype(job()) {
    using Result = decltype(job());
    if (on_gtk_thread) return job();
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
    Post([&] {
      Result value = job();
      std::lock_guard lock(mutex);
      result.emplace(std::move(value));
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
  }

 private:
  enum State { kStarting, kRunning, kFailed };

  void Main() {
    g_main_context_acquire(g_main_context_default());
    on_gtk_thread = true;
    gdk_set_allowed_backends("x11");
    bool opened = gtk_init_check(nullptr, nullptr);
    if (opened) ready_();
    {
      std::lock_guard lock(mutex_);
      state_ = opened ? kRunning : kFailed;
      started_.notify_all();
    }
    if (opened) gtk_main();
    for (;;) pause();
  }

  static gboolean Drain(gpointer data) {
    auto* self = static_cast<GtkThread*>(data);
    for (;;) {
      Job job;
      {
        std::lock_guard lock(self->mutex_);
        if (self->jobs_.empty()) {
          self->drain_scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        job = std::move(self->jobs_.front());
        self->jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable started_;
  State state_ = kStarting;
  std::deque<Job> jobs_;
  bool drain_scheduled_ = false;
  Job ready_;
};

// ---- Keys and buttons ----------------------------------------------------------------------

unsigned Modifiers(guint state) {
  unsigned mods = 0;
  if (state & GDK_SHIFT_MASK) mods |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) mods |= MK_CONTROL;
  if (state & GDK_MOD1_MASK) mods |= kAltModifier;
  if (state & GDK_BUTTON1_MASK) mods |= MK_LBUTTON;
  if (state & GDK_BUTTON2_MASK) mods |= MK_MBUTTON;
  if (state & GDK_BUTTON3_MASK) mods |= MK_RBUTTON;
  return mods;
}

// ---- Top-level windows --------------------------------------------------------------------

class GtkDisplay;
GtkDisplay* TheDisplay();

struct TopLevel {
  GtkDisplay* display = nullptr;
  HWND hwnd = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;  // the area, and whatever lies over it (a browser's page)
  GtkWidget* area = nullptr;
  unsigned ex_style = 0;
  bool iconic = false;
  // Positions asked for and not yet confirmed by a configure event, and the last position
  // known to both sides: a configure event elsewhere is a move made on this side.
  std::deque<std::pair<int, int>> requested;
  std::pair<int, int> position;
  guint32 last_press_time = 0;
  bool pointer_inside = false;  // since the last motion, until a leave was delivered
};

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
    TopLevel* top = on_gtk_thread ? Find(hwnd) : nullptr;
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
    g_signal_connect(top->area, "motion-notify-event", G_CALLBACK(&GtkDisplay::OnMotion), raw);
    g_signal_connect(top->area, "button-press-event", G_CALLBACK(&GtkDisplay::OnButton), raw);
    g_signal_connect(top->area, "button-release-event", G_CALLBACK(&GtkDisplay::OnButton), raw);
    gtk_widget_add_events(top->window, GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(top->window, "leave-notify-event", G_CALLBACK(&GtkDisplay::OnLeave), raw);
    g_signal_connect(top->area, "key-press-event", G_CALLBACK(&GtkDisplay::OnKey), raw);
    g_signal_connect(top->area, "key-release-event", G_CALLBACK(&GtkDisplay::OnKey), raw);
    g_signal_connect(top->window, "focus-in-event", G_CALLBACK(&GtkDisplay::OnFocus), raw);
    g_signal_connect(top->window, "focus-out-event", G_CALLBACK(&GtkDisplay::OnFocus), raw);
    g_signal_connect(top->window, "delete-event", G_CALLBACK(&GtkDisplay::OnDelete), raw);
    g_signal_connect(top->window, "window-state-event", G_CALLBACK(&GtkDisplay::OnState), raw);
    g_signal_connect(top->window, "configure-event", G_CALLBACK(&GtkDisplay::OnConfigure), raw);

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

  // ---- Signals (GTK thread) ----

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

  // The jobs waiting for a first frame run after this drawing has reached the screen.
  void FirstFrameDrawn() {
    if (std::exchange(first_frame_drawn_, true)) return;
    for (Job& job : std::exchange(after_first_frame_, {})) thread_.Post(std::move(job));
  }

  static void Deliver(TopLevel* top, InputEvent event) {
    Delivery& delivery = TheDelivery();
    std::lock_guard lock(delivery.mutex);
    if (!delivery.stopped) host->deliver_input(top->hwnd, event);
  }

  // Input stops before the process's static objects (the window tables) are destroyed at
  // exit, while this thread goes on running.
  struct Delivery {
    std::mutex mutex;
    bool stopped = false;
  };
  static Delivery& TheDelivery() {
    static Delivery* delivery = new Delivery;
    return *delivery;
  }
  static void StopDelivering() {
    {
      Delivery& delivery = TheDelivery();
      std::lock_guard lock(delivery.mutex);
      delivery.stopped = true;
    }
    if (GtkDisplay* display = TheDisplay()) display->thread_.Park();
  }

  // A pointer event at GDK's coordinates in the area, on whole logical pixels.
  static InputEvent PointerEvent(InputEvent::Kind kind, double x, double y) {
    InputEvent input{kind};
    input.x = int(std::floor(x));
    input.y = int(std::floor(y));
    return input;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, TopLevel* top) {
    top->pointer_inside = true;
    InputEvent input = PointerEvent(InputEvent::kMouseMove, event->x, event->y);
    input.modifiers = Modifiers(event->state);
    Deliver(top, input);
    return TRUE;
  }

  static gboolean OnButton(GtkWidget* widget, GdkEventButton* event, TopLevel* top) {
    // Double clicks are recognised on the other side from time and distance, as Windows
    // does; GDK's own 2BUTTON/3BUTTON events would repeat the press.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
    if (event->button < 1 || event->button > 3) return TRUE;
    bool press = event->type == GDK_BUTTON_PRESS;
    if (press) {
      top->last_press_time = event->time;
      gtk_widget_grab_focus(widget);
    }
    InputEvent input =
        PointerEvent(press ? InputEvent::kButtonDown : InputEvent::kButtonUp, event->x, event->y);
    input.button = int(event->button);
    // GDK gives the state before the event; Windows' flags include the change.
    unsigned mods = Modifiers(event->state);
    input.modifiers = press ? mods | ButtonFlag(input.button) : mods & ~ButtonFlag(input.button);
    Deliver(top, input);
    return TRUE;
  }

  // The pointer left the top-level window for the outside: a crossing of its own, or the one
  // GDK makes when a grab (a press) ends with the pointer already elsewhere.
  static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, TopLevel* top) {
    if (event->window != gtk_widget_get_window(widget) || event->detail == GDK_NOTIFY_INFERIOR ||
        (event->mode != GDK_CROSSING_NORMAL && event->mode != GDK_CROSSING_UNGRAB)) {
      return FALSE;
    }
    bool outside = event->x < 0 || event->y < 0 ||
                   event->x >= gtk_widget_get_allocated_width(widget) ||
                   event->y >= gtk_widget_get_allocated_height(widget);
    if (outside && top->pointer_inside) {
      top->pointer_inside = false;
      Deliver(top, InputEvent{InputEvent::kMouseLeave});
    }
    return FALSE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* event, TopLevel* top) {
    unsigned vk = gtk::VirtualKey(event);
    if (vk == 0) return FALSE;
    bool press = event->type == GDK_KEY_PRESS;
    InputEvent input{press ? InputEvent::kKeyDown : InputEvent::kKeyUp};
    input.vk = vk;
    input.modifiers = Modifiers(event->state);
    if (press) input.ch = gtk::CharacterOf(event, vk);
    Deliver(top, input);
    return TRUE;
  }

  static gboolean OnFocus(GtkWidget*, GdkEventFocus* event, TopLevel* top) {
    Deliver(top, InputEvent{event->in ? InputEvent::kFocusIn : InputEvent::kFocusOut});
    return FALSE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, TopLevel* top) {
    Deliver(top, InputEvent{InputEvent::kCloseRequest});
    return TRUE;  // the window procedure decides
  }

  static gboolean OnState(GtkWidget*, GdkEventWindowState* event, TopLevel* top) {
    if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    bool iconic = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    if (iconic == top->iconic) return FALSE;
    top->iconic = iconic;
    Deliver(top, InputEvent{iconic ? InputEvent::kIconified : InputEvent::kRestored});
    return FALSE;
  }

  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, TopLevel* top) {
    std::pair<int, int> at{event->x, event->y};
    for (auto it = top->requested.begin(); it != top->requested.end(); ++it) {
      if (*it == at) {
        top->requested.erase(top->requested.begin(), it + 1);
        top->position = at;
        return FALSE;
      }
    }
    if (at != top->position) {
      top->position = at;
      InputEvent input{InputEvent::kMovedTo};
      input.x = at.first;
      input.y = at.second;
      Deliver(top, input);
    }
    return FALSE;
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

// ---- Message boxes --------------------------------------------------------------------------

const char* ButtonLabel(int id) {
  switch (id) {
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "_Abort";
    case IDRETRY:
      return "_Retry";
    case IDIGNORE:
      return "_Ignore";
    case IDYES:
      return "_Yes";
    case IDNO:
      return "_No";
    default:
      return "OK";
  }
}

// What closing the box (Escape, the window's close button) answers, as on Windows: Cancel
// where there is one, OK for a box with OK alone, nothing otherwise (the box stays).
int CloseAnswer(unsigned type) {
  if (std::ranges::count(MessageBoxButtons(type), IDCANCEL)) return IDCANCEL;
  return (type & 0xF) == MB_OK ? IDOK : 0;
}

GtkMessageType MessageTypeOf(unsigned type) {
  switch (type & 0xF0) {
    case MB_ICONERROR:
      return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION:
      return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING:
      return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

// The caller's side of a box: the answer, set once on the GTK thread.
struct BoxAnswer {
  std::mutex mutex;
  std::condition_variable done;
  int answer = 0;

  void Set(int value) {
    std::lock_guard lock(mutex);
    if (answer == 0) answer = value;
    done.notify_all();
  }
  int Wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return answer != 0; });
    return answer;
  }
};

struct OpenBox {
  std::shared_ptr<BoxAnswer> answer;
  unsigned type;
};

void OnBoxResponse(GtkDialog* dialog, int response, OpenBox* box) {
  int answer = response > 0 ? response : CloseAnswer(box->type);
  if (answer == 0) return;
  box->answer->Set(answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void OnBoxDestroyed(GtkWidget*, OpenBox* box) {
  // Destroyed without an answer (its display went away): the default button answers.
  box->answer->Set(host->message_box_default_answer(box->type));
  delete box;
}

int GtkDisplay::MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                           unsigned type) {
  // The GTK thread cannot wait for itself.
  if (on_gtk_thread) return host->message_box_default_answer(type);
  auto answer = std::make_shared<BoxAnswer>();
  thread_.Post([this, owner, text = host->to_utf8(text), caption = host->to_utf8(caption), type,
                answer] {
    TopLevel* parent = owner ? Find(owner) : nullptr;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent ? GTK_WINDOW(parent->window) : nullptr, GTK_DIALOG_MODAL,
                               MessageTypeOf(type), GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    for (int id : MessageBoxButtons(type)) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), ButtonLabel(id), id);
    }
    int default_id = host->message_box_default_answer(type);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_id);
    auto* box = new OpenBox{answer, type};
    g_signal_connect(dialog, "response", G_CALLBACK(&OnBoxResponse), box);
    g_signal_connect(dialog, "destroy", G_CALLBACK(&OnBoxDestroyed), box);
    gtk_widget_show_all(dialog);
    // Return presses the focused button: focus the default one, as Windows does.
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_id)) {
      gtk_widget_grab_focus(button);
    }
    gtk_window_present(GTK_WINDOW(dialog));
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

}  // namespace

}  // namespace win32::display

extern "C" __attribute__((visibility("default"))) win32::display::Display* KxNewGtkDisplay(
    const win32::display::DisplayHost* host) {
  if (!win32::display::host) win32::display::host = host;
  return win32::display::TheDisplay();
}
