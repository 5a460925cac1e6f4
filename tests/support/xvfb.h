// An X server of its own for a test program, and input into it as a person's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

struct _XDisplay;

namespace kxtest {

// Xvfb on a display number it picks itself (-displayfd), so concurrent test programs never
// share one. The constructor returns once the server accepts connections (or failed).
class Xvfb {
 public:
  explicit Xvfb(int width = 1280, int height = 800);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"
  const std::string& error() const { return error_; }

  // Whether the Xvfb program is installed: the only reason a display test may skip.
  static bool Installed();

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

// The X server of this test program, started on first call; null with `why` set when it
// cannot start. It lives until the program exits: a GTK thread keeps its connection to the
// very end, and GTK ends the process when its server goes away.
const Xvfb* ProcessXvfb(std::string* why);

// ThreadSanitizer's options for a program given a screen: this program's, with the deadlock
// detector off. GTK's type system takes its read-write lock recursively deeper than the
// detector can follow (64 locks held), which ends the program with a CHECK failure of the
// sanitizer; GLib's lock order is not the project's and its reports are suppressed anyway.
// Empty when no options are set.
std::string OnScreenTsanOptions();

// Input through the XTEST extension on a connection of its own: to the programs under test
// it is indistinguishable from a person's mouse and keyboard.
class XInput {
 public:
  explicit XInput(const std::string& display_name);
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  bool ok() const { return display_ != nullptr; }
  void MoveTo(int screen_x, int screen_y);
  void Button(int button, bool press);
  void Click(int screen_x, int screen_y, int button = 1);
  // Presses and releases a key by keysym name with its modifiers: "Return", "alt+F4",
  // "shift+Tab", "ctrl+a".
  bool Key(std::string_view combo);
  // Whether some client holds the pointer grab (a move drag in progress, a menu).
  bool PointerGrabbed();

  // What the screen shows, as a person sees it (every window's content, the browser's page
  // included): the colour (0xRRGGBB) at a point, -1 when it cannot be read; a rectangle as a
  // PNG file, false when it cannot be read or written.
  long PixelAt(int screen_x, int screen_y);
  bool SaveScreen(int left, int top, int width, int height, const std::string& path);
  // Whether a pixel PixelAt read is within `tolerance` of `want` (0xRRGGBB) in each channel;
  // an unreadable one (-1) is near nothing.
  static bool ColourNear(long pixel, uint32_t want, int tolerance);

  // What a window manager sees and does, for a display that has none.
  unsigned long FocusedWindow();  // the X window with the keyboard focus (0 for none)
  bool IsMapped(unsigned long window);
  void Unmap(unsigned long window);  // as a manager iconifies
  void Map(unsigned long window);
  void RequestClose(unsigned long window);  // WM_DELETE_WINDOW, as a title bar's close box
  // A top-level window whose title (WM_NAME) is `title`, 0 when there is none.
  unsigned long FindByTitle(const std::string& title);
  // The top-level window on top at a point of the screen: its id, title, geometry and depth
  // ("" when none).
  std::string TopWindowAt(int screen_x, int screen_y);

 private:
  bool OnScreen(int left, int top, int width, int height);

  _XDisplay* display_ = nullptr;
};

}  // namespace kxtest
