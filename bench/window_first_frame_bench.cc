// From launch to the first frame on screen under Xvfb: uninstall.exe started as a double
// click starts it (the first process, its copy in the temporary folder, the skinned window),
// against bare_window (a program of GTK alone showing a window of the same size) started the
// same way, in the same run. Both start with GDK's GL probe off, as the program's display has it.
//   window_first_frame_bench [RUNS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "tests/support/run_tool.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kBareTitle[] = "BareWindow";
constexpr char kUninstallTitle[] = "KxMainFrame";

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra) {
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

// A top-level X window with the title, searched through the whole tree.
Window FindByTitle(Display* display, Window root, const char* title) {
  Window parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
    if (!found) found = FindByTitle(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// True when the window is mapped and shows white at the point (its first frame is up).
bool ShowsFrame(Display* display, Window window, int x, int y) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return false;
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel == 0xFFFFFF;
}

bool HasTitle(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return false;
  bool same = strcmp(name, title) == 0;
  XFree(name);
  return same;
}

// Milliseconds from `start` until a window with the title shows its first frame. The root's
// map notifications name the candidates, so the programs measured share the X server with
// no more than one small request per poll of a mapped window.
double WaitForFrame(Display* display, const char* title, Clock::time_point start) {
  const Clock::time_point limit = start + std::chrono::seconds(30);
  std::vector<Window> mapped;
  Window found = 0;
  while (Clock::now() < limit) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) mapped.push_back(event.xmap.window);
    }
    // A title may come after the map; every mapped window is asked until one has it.
    for (size_t i = 0; !found && i < mapped.size(); ++i)
      if (HasTitle(display, mapped[i], title)) found = mapped[i];
    if (found && ShowsFrame(display, found, 300, 300))
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (found || !mapped.empty()) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    } else {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 10);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

  std::string why;
  const kxtest::Xvfb* x = kxtest::ProcessXvfb(&why);
  if (!x) {
    std::fprintf(stderr, "window_first_frame_bench: no X server: %s\n", why.c_str());
    return 1;
  }
  Display* display = XOpenDisplay(x->name().c_str());
  if (!display) return 1;
  // Windows come and go while the tree is walked: a vanished one is simply not found.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  const std::string display_env = "DISPLAY=" + x->name();
  const std::string bare_window =
      (std::filesystem::canonical("/proc/self/exe").parent_path() / "bare_window").string();

  char folder[] = "/tmp/kxframebench.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string machine = std::string(folder) + "/machine";
  if (kxtest::Kxmachine({"create", machine}).exit_code != 0 ||
      kxtest::Kxmachine({"install-product", machine}).exit_code != 0) {
    std::fprintf(stderr, "window_first_frame_bench: cannot prepare the machine\n");
    return 1;
  }
  const std::string uninstaller =
      machine + "/drive_c/Program Files (x86)/OrvaneRUZUrevivaer/1.4.1.7061/uninstall.exe";

  std::vector<double> bare, uninstall;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    pid_t pid = Spawn({bare_window}, {display_env, "GDK_GL=disable"});
    bare.push_back(WaitForFrame(display, kBareTitle, start));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    start = Clock::now();
    pid = Spawn({uninstaller}, {display_env, "KX_MACHINE=" + machine});
    uninstall.push_back(WaitForFrame(display, kUninstallTitle, start));
    waitpid(pid, nullptr, 0);  // the first process ends once the copy runs
    for (const std::string& line : kxtest::Lines(kxtest::Kxmachine({"ps", "list", machine}).out))
      kxtest::Kxmachine({"ps", "kill", machine, line.substr(0, line.find('\t'))});
    // The next run must not meet this one's window.
    while (FindByTitle(display, DefaultRootWindow(display), kUninstallTitle)) {
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  XCloseDisplay(display);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);

  double b = Median(bare), u = Median(uninstall);
  std::printf("bare GTK window, launch to first frame:    %7.1f ms (median of %d)\n", b, runs);
  std::printf("uninstall.exe, launch to first frame:      %7.1f ms (median of %d; two processes)\n",
              u, runs);
  std::printf("ratio uninstall.exe / bare GTK window:     %7.2f  (goal <= 1.5, and <= 300 ms)\n",
              b > 0 ? u / b : 0);
  return 0;
}
