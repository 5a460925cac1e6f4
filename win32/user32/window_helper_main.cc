// A small program of the machine for user32's tests, run as its own process:
//   post CLASS MSG WPARAM LPARAM  finds the window by class and posts the message to it
//   leave CLASS                   creates a top-level window of the class and ends abruptly,
//                                 leaving it in the machine's window table
// Exit codes: 0 done, 1 no such window or the post failed, 2 usage.
#include <cstdlib>
#include <string>

#include "win32/kernel32/processes.h"
#include "win32/machine/standin.h"
#include "win32/machine/unicode.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

int main(int argc, char** argv) {
  win32::EnterProcess(argc, argv);
  if (argc < 3) return 2;
  std::string verb = argv[1];
  std::u16string class_name = win32::FromUtf8(argv[2]);
  if (verb == "post" && argc == 6) {
    win32::HWND hwnd = win32::FindWindowW(class_name.c_str(), nullptr);
    if (!hwnd) return win32::LeaveProcess(1);
    bool ok =
        win32::PostMessageW(hwnd, static_cast<win32::UINT>(std::strtoul(argv[3], nullptr, 0)),
                            std::strtoull(argv[4], nullptr, 0), std::strtoll(argv[5], nullptr, 0));
    return win32::LeaveProcess(ok ? 0 : 1);
  }
  if (verb == "leave" && argc == 3) {
    win32::WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = win32::DefWindowProcW;
    wc.lpszClassName = class_name.c_str();
    win32::RegisterClassExW(&wc);
    win32::HWND hwnd =
        win32::CreateWindowExW(0, class_name.c_str(), u"left behind", win32::WS_OVERLAPPEDWINDOW, 0,
                               0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    win32::LeaveProcess(hwnd ? 0 : 1);
    std::_Exit(hwnd ? 0 : 1);  // abruptly, as a crash would: nothing is cleaned up
  }
  return 2;
}
