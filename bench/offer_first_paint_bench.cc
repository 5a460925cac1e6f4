// The offer's page painted in its dialog under Xvfb: from the map of the KxCouponDlg window
// to the page's accept button on screen, against bare_webview (a program of WebKitGTK alone
// loading the same page from the same service into a window of the same size) from its map to
// the same button, in the same run. The page comes over HTTPS from the maker's services.
//   offer_first_paint_bench [RUNS]
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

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
#include "tests/support/served_machine.h"
#include "tests/support/windows.h"
#include "tests/support/xvfb.h"
#include "win32/machine/standin.h"

namespace {

using bench::Clock;
constexpr char kBareTitle[] = "BareWebView";
constexpr char kDialogTitle[] = "KxCouponDlg";
constexpr int kWidth = 560, kHeight = 360;
// The sample page's accept button, and its colour.
constexpr int kButtonX = 160, kButtonY = 328;
constexpr long kButtonColour = 0xe8412f;

bool NearButton(long pixel) { return kxtest::XInput::ColourNear(pixel, kButtonColour, 24); }

// Milliseconds from the window's map to the page's button on screen; -1 when not in 30 s.
double WaitForPage(Display* display, const char* title, Clock::time_point start) {
  Clock::time_point mapped, shown;
  auto painted = [&](Window w) {
    return NearButton(bench::PixelOf(display, w, kButtonX, kButtonY));
  };
  if (!bench::WaitForWindow(display, title, painted, start + std::chrono::seconds(30), &mapped,
                            &shown))
    return -1;
  return bench::Milliseconds(mapped, shown);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

  const bench::Screen screen = bench::OpenScreen("offer_first_paint_bench");
  Display* display = screen.display;
  const std::string& display_env = screen.env;
  const std::string bare_webview = bench::Beside("bare_webview");

  kxtest::ServedMachine served("none");
  const std::string machine = served.machine().root();
  RequireMachine(served.ready() && kxtest::Kxmachine({"install-product", machine}).exit_code == 0 &&
                 kxtest::Kxmachine({"offer", machine, "--show", "--size",
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight)})
                         .exit_code == 0);
  std::string address;
  if (!win32::GetNetworkRoute("www.orvane.example", 443, &address)) {
    std::fprintf(stderr, "offer_first_paint_bench: no route to the offer pages\n");
    return 1;
  }
  const std::string page = "https://" + address + "/offer/index.html";
  const std::string uninstaller =
      machine + "/drive_c/Program Files (x86)/OrvaneRUZUrevivaer/1.4.1.7061/uninstall.exe";

  std::vector<double> bare, dialog;
  for (int i = 0; i < runs; ++i) {
    pid_t pid = bench::Spawn({bare_webview, page, win32::GetTrustedCaFile(), std::to_string(kWidth),
                              std::to_string(kHeight)},
                             {display_env, "GDK_GL=disable"});
    bare.push_back(WaitForPage(display, kBareTitle, Clock::now()));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    pid = bench::Spawn({uninstaller}, {display_env, "KX_MACHINE=" + machine});
    dialog.push_back(WaitForPage(display, kDialogTitle, Clock::now()));
    waitpid(pid, nullptr, 0);  // the first process ends once the copy runs
    kxtest::EndProcesses(machine);
    while (bench::FindByTitle(display, DefaultRootWindow(display), kDialogTitle) ||
           bench::FindByTitle(display, DefaultRootWindow(display), kBareTitle)) {
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  XCloseDisplay(display);

  double b = Median(bare), d = Median(dialog);
  std::printf("bare WebKitGTK window, map to page painted: %7.1f ms (median of %d)\n", b, runs);
  std::printf("offer dialog, map to page painted:          %7.1f ms (median of %d)\n", d, runs);
  std::printf("ratio offer dialog / bare WebKitGTK window: %7.2f  (goal <= 1.5)\n",
              b > 0 ? d / b : 0);
  return 0;
}
