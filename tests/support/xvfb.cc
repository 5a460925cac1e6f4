/*
 * Starts a private Xvfb server for the test program and drives it as a user and a window manager
 * would. The Xvfb constructor forks the server with -displayfd and reads its display number from a
 * pipe, and ProcessXvfb keeps one such server for the whole program. XInput opens its own
 * connection and refuses to work without XTEST. It sends fake pointer and key events, reads pixels
 * and screenshots, and queries or changes top-level windows; most calls end with XSync so the
 * server has handled the request before they return.
 */
#include "tests/support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kxtest {
namespace {

constexpr int kStartTimeoutMs = 30000;

}  // namespace

bool Xvfb::Installed() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Each colon-separated entry of PATH is tried, including the empty one after a trailing colon;
  // for "/usr/bin:/bin" the candidates are /usr/bin/Xvfb then /bin/Xvfb.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server ends with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then the death signal would never
    // come, so the child gives up.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent closed its write end first so that the server's exit gives end of file on the read
  // end.
  if (pid_ < 0) {
    ::close(fds[0]);
    error_ = "fork failed";
    return;
  }
  // Xvfb writes its display number once it accepts connections; end of file means it died.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "Xvfb did not report a display within 30 s";
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll loops back and recomputes the time left, so the 30 s
    // deadline is checked once more before giving up.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t got = ::read(fds[0], &c, 1);
    if (got <= 0) {
      error_ = "Xvfb exited before reporting a display";
      break;
    }
    // Digits accumulate until the newline; a server reporting 12 gives the name ":12".
    if (c == '\n') {
      name_ = ":" + number;
      break;
    }
    number += c;
  }
  ::close(fds[0]);
  // A server that never reported is killed and reaped, and pid_ is reset so the destructor leaves
  // it alone.
  if (name_.empty() && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string OnScreenTsanOptions() {
  const char* options = std::getenv("TSAN_OPTIONS");
  if (!options) return std::string();
  // The setting is appended after the program's own options, so "halt_on_error=1" becomes
  // "halt_on_error=1:detect_deadlocks=0".
  return std::string(options) + ":detect_deadlocks=0";
}

const Xvfb* ProcessXvfb(std::string* why) {
  // The lambda runs once, on the first call, even across threads. Its result is kept, whether null
  // or a server that failed to start, so later calls report the same failure without retrying.
  static Xvfb* server = [] {
    if (!Xvfb::Installed()) return static_cast<Xvfb*>(nullptr);
    return new Xvfb();  // never destroyed: it ends with the program (PR_SET_PDEATHSIG)
  }();
  if (!server) {
    *why = "Xvfb is not installed";
    return nullptr;
  }
  if (!server->ok()) {
    *why = "Xvfb did not start: " + server->error();
    return nullptr;
  }
  return server;
}

XInput::XInput(const std::string& display_name) {
  display_ = XOpenDisplay(display_name.c_str());
  int event_base, error_base, major, minor;
  // Without XTEST the connection is closed, so ok() is false and no fake event is ever sent.
  if (display_ && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
}

XInput::~XInput() {
  if (display_) XCloseDisplay(display_);
}

void XInput::MoveTo(int screen_x, int screen_y) {
  // A screen of -1 means the pointer's current screen; XSync waits until the server has processed
  // the event.
  XTestFakeMotionEvent(display_, -1, screen_x, screen_y, CurrentTime);
  XSync(display_, False);
}

void XInput::Button(int button, bool press) {
  XTestFakeButtonEvent(display_, button, press, CurrentTime);
  XSync(display_, False);
}

void XInput::Click(int screen_x, int screen_y, int button) {
  MoveTo(screen_x, screen_y);
  Button(button, true);
  Button(button, false);
}

bool XInput::Key(std::string_view combo) {
  std::vector<KeyCode> keys;
  size_t start = 0;
  while (start <= combo.size()) {
    size_t end = combo.find('+', start);
    // A '+' as the last character is kept as part of the last name instead of splitting. "alt+F4"
    // gives Alt_L then F4, and any unknown name fails the whole combination before anything is
    // pressed.
    if (end == std::string_view::npos || end == combo.size() - 1) end = combo.size();
    std::string name(combo.substr(start, end - start));
    if (name == "alt") name = "Alt_L";
    if (name == "ctrl") name = "Control_L";
    if (name == "shift") name = "Shift_L";
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0) return false;
    keys.push_back(code);
    start = end + 1;
  }
  // Keys go down in the order given and come up in reverse, so modifiers are held around the final
  // key.
  for (KeyCode code : keys) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  }
  XSync(display_, False);
  return true;
}

bool XInput::PointerGrabbed() {
  // Trying its own grab tells whether another client holds one: success means none did, so the
  // grab is released at once; only AlreadyGrabbed counts as held.
  int result = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync,
                            GrabModeAsync, None, None, CurrentTime);
  if (result == GrabSuccess) XUngrabPointer(display_, CurrentTime);
  XSync(display_, False);
  return result == AlreadyGrabbed;
}

unsigned long XInput::FocusedWindow() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus == PointerRoot ? 0 : focus;
}

bool XInput::IsMapped(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return false;
  // IsUnviewable, a window mapped under an unmapped ancestor, also counts as mapped.
  return attributes.map_state != IsUnmapped;
}

void XInput::Unmap(unsigned long window) {
  XUnmapWindow(display_, window);
  XSync(display_, False);
}

void XInput::Map(unsigned long window) {
  XMapWindow(display_, window);
  XSync(display_, False);
}

void XInput::RequestClose(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // Sent with an empty event mask, the message goes to the client that created the window, as a
  // window manager's close request does.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

// X refuses (BadMatch, which ends the program) a read that leaves the screen.
bool XInput::OnScreen(int left, int top, int width, int height) {
  const int screen = DefaultScreen(display_);
  // On a 1280x800 screen, left 1270 with width 20 reaches 1290 and is refused.
  return left >= 0 && top >= 0 && width > 0 && height > 0 &&
         left + width <= DisplayWidth(display_, screen) &&
         top + height <= DisplayHeight(display_, screen);
}

long XInput::PixelAt(int screen_x, int screen_y) {
  if (!OnScreen(screen_x, screen_y, 1, 1)) return -1;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), screen_x, screen_y, 1, 1,
                            AllPlanes, ZPixmap);
  if (!image) return -1;
  // Only the low 24 bits are kept, so the result is never negative and -1 stays free to mean
  // unreadable.
  long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return pixel;
}

bool XInput::ColourNear(long pixel, uint32_t want, int tolerance) {
  if (pixel < 0) return false;
  for (int shift : {0, 8, 16}) {
    // Shifts 0, 8 and 16 compare blue, green and red; with tolerance 2, 0x102030 is near 0x122030,
    // whose red differs by 2.
    int d = static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
    if (d < -tolerance || d > tolerance) return false;
  }
  return true;
}

bool XInput::SaveScreen(int left, int top, int width, int height, const std::string& path) {
  if (!OnScreen(left, top, width, height)) return false;
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), left, top, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    // Each pixel value is stored as is in a 32-bit cell of the RGB24 surface, whose top byte cairo
    // ignores.
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  // cairo must be told the data was written directly before it encodes the PNG.
  cairo_surface_mark_dirty(surface);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

unsigned long XInput::FindByTitle(const std::string& title) {
  Window root = DefaultRootWindow(display_);
  Window parent_return = None;
  Window* children = nullptr;
  unsigned int count = 0;
  unsigned long found = 0;
  if (!XQueryTree(display_, root, &root, &parent_return, &children, &count)) return 0;
  // Only direct children of the root are searched, bottom first, and the loop stops at the first
  // title match.
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

std::string XInput::TopWindowAt(int screen_x, int screen_y) {
  Window root = DefaultRootWindow(display_);
  Window parent_return = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::string top;
  // A window that goes meanwhile is an X error, which would end the program: it is skipped.
  XSync(display_, False);
  XErrorHandler previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  if (!XQueryTree(display_, root, &root, &parent_return, &children, &count)) {
    XSetErrorHandler(previous);
    return top;
  }
  // Children come bottom first: the last mapped one over the point is on top.
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    // x and y of a root child are screen coordinates; a window whose attributes cannot be read, or
    // that is not viewable, is skipped.
    if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
    if (screen_x < a.x || screen_y < a.y || screen_x >= a.x + a.width || screen_y >= a.y + a.height)
      continue;
    char* name = nullptr;
    std::string title;
    if (XFetchName(display_, children[i], &name) && name) {
      title = name;
      XFree(name);
    }
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", children[i]);
    // Each later match overwrites the text, giving for example 0x400001 "Title" 640x480+10+20
    // depth 24.
    top = std::string(id) + " \"" + title + "\" " + std::to_string(a.width) + "x" +
          std::to_string(a.height) + "+" + std::to_string(a.x) + "+" + std::to_string(a.y) +
          " depth " + std::to_string(a.depth);
  }
  if (children) XFree(children);
  // Syncing again before restoring the handler makes errors from the loop's requests arrive while
  // they are still ignored.
  XSync(display_, False);
  XSetErrorHandler(previous);
  return top;
}

}  // namespace kxtest
