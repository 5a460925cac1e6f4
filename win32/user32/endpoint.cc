// This process's window endpoint: other processes post messages to its windows, inject input
// and fetch frames through it (see win32/machine/window_channel.h).
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "win32/kernel32/processes.h"
#include "win32/machine/machine.h"
#include "win32/machine/window_channel.h"
#include "win32/user32/display.h"
#include "win32/user32/internal.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace win32::user32 {
namespace {

// Serves one channel request for a window of this process and returns a channel status code. Only
// state, frame and screen requests fill `payload`. A handle that names no local window gives
// kNoWindow before the kind is examined.
int32_t Answer(const channel::Request& request, std::string* payload) {
  HWND hwnd = ToHwnd(static_cast<int64_t>(request.hwnd));
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) return channel::kNoWindow;
  switch (request.kind) {
    case channel::Kind::kPost:
      return PostMessageW(hwnd, request.msg, static_cast<WPARAM>(request.wparam),
                          static_cast<LPARAM>(request.lparam))
                 ? channel::kOk
                 : channel::kNoWindow;
    case channel::Kind::kInput: {
      // Kinds above kRestored are refused, so the cast below yields only values up to kRestored.
      if (request.input_kind > display::InputEvent::kRestored) return channel::kBadRequest;
      display::InputEvent event{static_cast<display::InputEvent::Kind>(request.input_kind)};
      event.x = request.x;
      event.y = request.y;
      event.button = request.button;
      event.vk = request.vk;
      event.ch = static_cast<char16_t>(request.ch);
      event.modifiers = request.modifiers;
      // Coordinates are the named window's; the display speaks of its top-level window.
      HWND top = TopLevelOf(hwnd);
      RECT inner{}, outer{};
      // Shifts the point from the child's coordinates into the top-level window's. For example, a
      // child whose rectangle starts at (110,60) inside a top-level window starting at (100,50)
      // turns an event at (5,5) into (15,15). If either rectangle cannot be read, the point is
      // left as given.
      if (top != hwnd && GetWindowRect(hwnd, &inner) && GetWindowRect(top, &outer)) {
        event.x += inner.left - outer.left;
        event.y += inner.top - outer.top;
      }
      display::DeliverInput(top, event);
      return channel::kOk;
    }
    case channel::Kind::kState: {
      RECT r{};
      GetWindowRect(hwnd, &r);
      char text[128];
      // The payload is six integers: visible, iconic, left, top, right, bottom, such as "1 0 10 20
      // 330 260". If GetWindowRect fails, the rectangle stays all zeros.
      std::snprintf(text, sizeof(text), "%d %d %d %d %d %d", IsWindowVisible(hwnd) ? 1 : 0,
                    IsIconic(hwnd) ? 1 : 0, static_cast<int>(r.left), static_cast<int>(r.top),
                    static_cast<int>(r.right), static_cast<int>(r.bottom));
      *payload = text;
      return channel::kOk;
    }
    case channel::Kind::kFrame:
      *payload = display::GetDisplay().FramePng(TopLevelOf(hwnd));
      // An empty PNG is reported as kNoFrame instead of as an empty success.
      return payload->empty() ? channel::kNoFrame : channel::kOk;
    case channel::Kind::kScreen:
      *payload = display::GetDisplay().ScreenOverPng(TopLevelOf(hwnd));
      return payload->empty() ? channel::kNoFrame : channel::kOk;
  }
  // Reached only for kind values that none of the cases above name.
  return channel::kBadRequest;
}

}  // namespace

// Returns the listening path for the current machine, creating it on the first call for each
// machine root. Returns empty when there is no machine or when Listen fails. A failure is not
// recorded, so a later call tries again.
std::string EnsureEndpoint() {
  static std::mutex mu;
  // One endpoint per machine this process has been bound to (tests bind several in turn).
  static auto* endpoints = new std::map<std::string, std::string>();
  std::lock_guard<std::mutex> lock(mu);
  Machine* machine = CurrentMachine();
  if (!machine) return std::string();
  auto it = endpoints->find(machine->root());
  if (it != endpoints->end()) return it->second;
  // With RunDir "/run/m" and process 1234, the path becomes "/run/m/windows/1234". mkdir errors,
  // such as the directory already existing, are ignored; only Listen's result decides.
  std::string dir = machine->RunDir() + "/windows";
  ::mkdir(machine->RunDir().c_str(), 0777);
  ::mkdir(dir.c_str(), 0777);
  std::string path = dir + "/" + std::to_string(GetCurrentProcessId());
  if (!channel::Listen(path, Answer)) return std::string();
  (*endpoints)[machine->root()] = path;
  return path;
}

}  // namespace win32::user32
