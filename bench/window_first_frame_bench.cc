// From launch to the first frame on screen under Xvfb: uninstall.exe started as a double
// click starts it (the first process, its copy in the temporary folder, the skinned window),
// against bare_window (a program of GTK alone showing a window of the same size) started the
// same way, in the same run. Both start with GDK's GL probe off, as the program's display has it.
//   window_first_frame_bench [RUNS]
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "bench/x11_support.h"
#include "tests/support/run_tool.h"
#include "tests/support/xvfb.h"

namespace {

using bench::Clock;
constexpr char kBareTitle[] = "BareWindow";
constexpr char kUninstallTitle[] = "KxMainFrame";

// Milliseconds from `start` until a window with the title shows its first frame (white at
// 300, 300); -1 when it does not within 30 s.
double WaitForFrame(Display* display, const char* title, Clock::time_point start) {
  Clock::time_point mapped, shown;
  auto white = [&](Window w) { return bench::PixelOf(display, w, 300, 300) == 0xFFFFFF; };
  if (!bench::WaitForWindow(display, title, white, start + std::chrono::seconds(30), &mapped,
                            &shown))
    return -1;
  return bench::Milliseconds(start, shown);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

  const bench::Screen screen = bench::OpenScreen("window_first_frame_bench");
  Display* display = screen.display;
  const std::string& display_env = screen.env;
  const std::string bare_window = bench::Beside("bare_window");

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
    pid_t pid = bench::Spawn({bare_window}, {display_env, "GDK_GL=disable"});
    bare.push_back(WaitForFrame(display, kBareTitle, start));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    start = Clock::now();
    pid = bench::Spawn({uninstaller}, {display_env, "KX_MACHINE=" + machine});
    uninstall.push_back(WaitForFrame(display, kUninstallTitle, start));
    waitpid(pid, nullptr, 0);  // the first process ends once the copy runs
    for (const std::string& line : kxtest::Lines(kxtest::Kxmachine({"ps", "list", machine}).out))
      kxtest::Kxmachine({"ps", "kill", machine, line.substr(0, line.find('\t'))});
    // The next run must not meet this one's window.
    while (bench::FindByTitle(display, DefaultRootWindow(display), kUninstallTitle)) {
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
