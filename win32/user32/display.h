// The display behind user32: one interface, two backends, chosen once per process (GTK 3
// when DISPLAY is set, headless otherwise). Only the stand-in sees this header.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "win32/types.h"
#include "win32/user32/window.h"

namespace win32::display {

// Input of a top-level window, in client coordinates of that window.
struct InputEvent {
  // kButtonDown is every press (double clicks are recognised from time and distance, as
  // Windows does; kDoubleClick forces the press to be the second of a double click).
  // kMovedTo: the window now has its top left at (x, y) on the screen (the backend moved
  // it, as a move drag does). kIconified and kRestored: the window manager changed the state.
  enum Kind {
    kMouseMove,
    kButtonDown,
    kButtonUp,
    kDoubleClick,
    kMouseLeave,
    kKeyDown,
    kKeyUp,
    kChar,
    kCloseRequest,
    kFocusIn,
    kFocusOut,
    kMovedTo,
    kIconified,
    kRestored
  };
  // kKeyDown carries the key's character in `ch` when it types one (TranslateMessage makes
  // the WM_CHAR of it); kChar is only for text that comes without a key press.
  Kind kind;
  int x = 0, y = 0;
  int button = 1;  // 1 left, 2 middle, 3 right
  unsigned vk = 0;
  char16_t ch = 0;
  unsigned modifiers = 0;  // MK_SHIFT / MK_CONTROL, Alt as kAltModifier
};
constexpr unsigned kAltModifier = 0x20;

// The MK_*BUTTON flag of an InputEvent's button.
inline unsigned ButtonFlag(int button) {
  switch (button) {
    case 2:
      return MK_MBUTTON;
    case 3:
      return MK_RBUTTON;
    default:
      return MK_LBUTTON;
  }
}

// Calls may come from any thread; the backend serialises them. Sizes and positions are in
// logical pixels; frames are in device pixels (logical times Scale()).
class Display {
 public:
  virtual ~Display() = default;
  virtual bool HasScreen() const = 0;  // false when headless
  virtual void Create(HWND hwnd, const RECT& screen_rect, unsigned ex_style) = 0;
  virtual void Destroy(HWND hwnd) = 0;
  virtual void Show(HWND hwnd, bool visible) = 0;
  virtual void Move(HWND hwnd, const RECT& screen_rect) = 0;
  virtual void Iconify(HWND hwnd, bool iconic) = 0;
  virtual void BeginMoveDrag(HWND hwnd, int screen_x, int screen_y) = 0;
  virtual void Focus(HWND hwnd) = 0;
  // The title the window manager and the taskbar show.
  virtual void SetTitle(HWND hwnd, std::u16string_view title) {}
  // A finished frame (ARGB32, premultiplied, stride = 4*width*scale); the backend copies it.
  // width and height are logical; the pixels are width*scale x height*scale device pixels.
  virtual void Present(HWND hwnd, const unsigned char* argb, int width, int height, int stride) = 0;
  virtual std::string FramePng(HWND hwnd) = 0;  // last presented frame as PNG bytes, "" if none
  // What the screen holds for the window (read back from it) as PNG bytes, and the window's
  // id on the screen; "" and 0 where there is no screen or the window is not shown.
  virtual std::string ScreenPng(HWND hwnd) { return std::string(); }
  // What the screen shows over the window's rectangle (windows above it included).
  virtual std::string ScreenOverPng(HWND hwnd) { return std::string(); }
  virtual unsigned long ScreenWindowId(HWND hwnd) { return 0; }
  // On the display's own thread only: the GtkOverlay of a top-level window, over whose frame
  // others may lay widgets of their own (a browser's page); null when there is none.
  virtual void* NativeOverlay(HWND hwnd) { return nullptr; }
  // Runs `job` on the display's own thread and waits for it; false (not run) where there is
  // no such thread. A library that uses GLib as it loads is loaded there: loading it beside a
  // running GTK deadlocks the loader's lock against GModule's.
  virtual bool CallOnDisplayThread(const std::function<void()>& job) { return false; }
  // Queues `job` for the display's own thread, to run once a window that takes input has been
  // drawn on the screen (at once when one has): work that would hold up a first frame. Never
  // runs where there is no such thread.
  virtual void AfterFirstFrame(std::function<void()> job) {}
  virtual RECT WorkArea() = 0;
  virtual double Scale() = 0;  // device pixels per logical pixel
  virtual int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption,
                         unsigned type) = 0;  // returns IDOK, IDCANCEL, ... (blocks caller)
  // (MessageBoxW records the box and its answer in the desktop log; backends do not.)
};

// The display of this process, made on first use (display.cc chooses the backend).
Display& GetDisplay();

// The backends. The headless one keeps frames in memory; the GTK one gives null when it
// cannot open the display. The GTK one (gtk/display.cc) is a module of its own, loaded on
// first use, so that a process that never opens a window does not load GTK and X11.
Display* NewHeadlessDisplay();
Display* NewGtkDisplay();

// What the GTK module calls back in the program that loaded it.
struct DisplayHost {
  void (*deliver_input)(HWND hwnd, const InputEvent& event);
  std::string (*encode_png)(const unsigned char* argb, int width, int height, int stride);
  int (*message_box_default_answer)(unsigned type);
  std::string (*to_utf8)(std::u16string_view text);
};
// The module's one exported function: its display, or null when the display cannot open.
using NewGtkDisplayFunction = Display* (*)(const DisplayHost* host);
inline constexpr char kNewGtkDisplaySymbol[] = "KxNewGtkDisplay";

// Backends deliver input by calling this from their own thread; it posts the matching WM_*
// message into the window's thread queue. Injected input (the machine tool's click and key)
// goes through exactly this function too.
void DeliverInput(HWND hwnd, const InputEvent& event);

// PNG bytes of an ARGB32 premultiplied image (cairo's writer); "" on failure.
std::string EncodePng(const unsigned char* argb, int width, int height, int stride);

}  // namespace win32::display
