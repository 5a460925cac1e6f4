// What the on-screen benchmarks share: starting a program on the benchmark's X server, and
// watching the root window for a top-level window and for what it shows.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb.h"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// Starts a program with the benchmark's environment, less what `env_extra` decides: the
// display, the machine, GDK's GL probe and the accessibility bridge are never inherited.
inline pid_t Spawn(const std::vector<std::string>& args,
                   const std::vector<std::string>& env_extra) {
  std::vector<std::string> env = env_extra;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "DISPLAY=", 8) != 0 && strncmp(*e, "KX_MACHINE=", 11) != 0 &&
        strncmp(*e, "GDK_GL=", 7) != 0 && strncmp(*e, "NO_AT_BRIDGE=", 13) != 0)
      env.push_back(*e);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  return pid;
}

inline bool HasTitle(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return false;
  bool same = strcmp(name, title) == 0;
  XFree(name);
  return same;
}

// A top-level X window with the title, searched through the whole tree.
inline Window FindByTitle(Display* display, Window root, const char* title) {
  Window parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    if (HasTitle(display, children[i], title)) found = children[i];
    if (!found) found = FindByTitle(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// The colour (RGB) the mapped window shows at a point, or -1.
inline long PixelOf(Display* display, Window window, int x, int y) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return -1;
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return -1;
  long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return pixel;
}

// Watches the root's map notifications (the display must select SubstructureNotifyMask on
// the root) until a window with the title is mapped and `shows` holds for it; the times of
// the map and of `shows`, or false when `limit` passes first. The programs measured share the
// X server with no more than one small request per poll of a mapped window.
template <class Shows>
bool WaitForWindow(Display* display, const char* title, Shows shows, Clock::time_point limit,
                   Clock::time_point* mapped_at, Clock::time_point* shown_at) {
  std::vector<std::pair<Window, Clock::time_point>> mapped;
  Window found = 0;
  while (Clock::now() < limit) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) mapped.emplace_back(event.xmap.window, Clock::now());
    }
    // A title may come after the map; every mapped window is asked until one has it.
    for (size_t i = 0; !found && i < mapped.size(); ++i) {
      if (HasTitle(display, mapped[i].first, title)) {
        found = mapped[i].first;
        *mapped_at = mapped[i].second;
      }
    }
    if (found && shows(found)) {
      *shown_at = Clock::now();
      return true;
    }
    if (found || !mapped.empty()) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    } else {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 10);
    }
  }
  return false;
}

// The benchmark's X server, with a connection that watches the root's map notifications (as
// WaitForWindow needs), and the DISPLAY= setting for the programs measured. Ends `program`
// when there is no server.
struct Screen {
  Display* display;
  std::string env;
};
inline Screen OpenScreen(const char* program) {
  std::string why;
  const kxtest::Xvfb* x = kxtest::ProcessXvfb(&why);
  Display* display = x ? XOpenDisplay(x->name().c_str()) : nullptr;
  if (!display) {
    std::fprintf(stderr, "%s: no X server: %s\n", program, why.c_str());
    std::exit(1);
  }
  // Windows come and go while the tree is walked: a vanished one is simply not found.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  return Screen{display, "DISPLAY=" + x->name()};
}

// A program built beside the benchmark.
inline std::string Beside(const char* name) {
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / name).string();
}

inline double Milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace bench
