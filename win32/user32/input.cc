// Input: events of the display (or injected ones) become window messages. They are queued
// raw in the window's thread queue and converted when taken out, on that thread, so that hit
// testing (WM_NCHITTEST), capture and focus are those of the moment, as on Windows.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"
#include "win32/user32/display.h"
#include "win32/user32/internal.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace win32 {
namespace user32 {
namespace {

using display::InputEvent;

UINT QueueBitsOf(InputEvent::Kind kind) {
  switch (kind) {
    case InputEvent::kMouseMove:
    case InputEvent::kMouseLeave:
      return QS_MOUSEMOVE;
    case InputEvent::kButtonDown:
    case InputEvent::kButtonUp:
    case InputEvent::kDoubleClick:
      return QS_MOUSEBUTTON;
    case InputEvent::kKeyDown:
    case InputEvent::kKeyUp:
    case InputEvent::kChar:
      return QS_KEY;
    default:
      return QS_POSTMESSAGE;
  }
}

// Appends raw input to a thread's queue; false when the thread has ended.
bool QueueInput(ThreadQueue& queue, const RawInput& raw) {
  {
    std::lock_guard<std::mutex> lock(queue.mu);
    if (!queue.alive) return false;
    queue.input.push_back(raw);
  }
  queue.Wake(QueueBitsOf(raw.event.kind));
  return true;
}

// Client messages for a button: down, up, double click.
UINT ButtonMessage(int button, int which) {
  UINT base = button == 3 ? WM_RBUTTONDOWN : button == 2 ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
  return base + static_cast<UINT>(which);
}

// The deepest visible, enabled child of `hwnd` at a screen point (the window itself when no
// child is there).
HWND ChildAt(HWND hwnd, POINT screen) {
  std::lock_guard<std::mutex> lock(WindowLock());
  for (;;) {
    std::shared_ptr<Window> w = FindLocalUnlocked(hwnd);
    if (!w) return hwnd;
    HWND found = nullptr;
    for (HWND child : w->children) {
      std::shared_ptr<Window> c = FindLocalUnlocked(child);
      if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED) ||
          (c->ex_style & WS_EX_TRANSPARENT))
        continue;
      RECT r = ScreenRectLocked(*c);
      if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) {
        found = child;
        break;
      }
    }
    if (!found) return hwnd;
    hwnd = found;
  }
}

HWND CaptureOf(ThreadQueue&) { return GetCapture(); }

// Where the last mouse input taken out put the cursor, on the screen: x in the high half, y
// in the low half.
std::atomic<uint64_t> g_cursor{0};

void MoveCursor(POINT screen) {
  g_cursor = (static_cast<uint64_t>(static_cast<uint32_t>(screen.x)) << 32) |
             static_cast<uint32_t>(screen.y);
}

void SetKey(ThreadQueue& q, UINT vk, bool down) {
  std::lock_guard<std::mutex> lock(q.mu);
  if (vk < 256) q.key_state[vk] = down ? 0x80 : 0;
}

void SetModifiers(ThreadQueue& q, unsigned modifiers) {
  std::lock_guard<std::mutex> lock(q.mu);
  q.key_state[VK_SHIFT] = (modifiers & MK_SHIFT) ? 0x80 : 0;
  q.key_state[VK_CONTROL] = (modifiers & MK_CONTROL) ? 0x80 : 0;
  q.key_state[VK_MENU] = (modifiers & display::kAltModifier) ? 0x80 : 0;
}

bool ConvertMouse(ThreadQueue& q, const RawInput& raw, MSG* out, bool remove) {
  const InputEvent& e = raw.event;
  RECT top_rect;
  if (!GetWindowRect(raw.hwnd, &top_rect)) return false;
  POINT screen{top_rect.left + e.x, top_rect.top + e.y};
  HWND target = CaptureOf(q);
  LRESULT hit = HTCLIENT;
  if (!target || !IsWindow(target)) {
    target = ChildAt(raw.hwnd, screen);
    if (!IsWindowEnabled(TopLevelOf(target))) return false;  // a modal box's owner
    hit = SendInternal(target, WM_NCHITTEST, 0, PackPoint(screen.x, screen.y));
    if (!IsWindow(target)) return false;
    if (hit == HTNOWHERE || hit == HTTRANSPARENT || hit == HTERROR) return false;
  }
  if (remove) MoveCursor(screen);
  RECT target_rect;
  GetWindowRect(target, &target_rect);
  POINT client{screen.x - target_rect.left, screen.y - target_rect.top};
  const bool in_client = hit == HTCLIENT;
  const WPARAM keys = e.modifiers & (MK_SHIFT | MK_CONTROL);

  UINT msg = 0;
  switch (e.kind) {
    case InputEvent::kMouseMove:
      msg = in_client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE;
      break;
    case InputEvent::kButtonDown:
    case InputEvent::kDoubleClick: {
      bool dbl = e.kind == InputEvent::kDoubleClick;
      {
        std::lock_guard<std::mutex> lock(q.mu);
        if (!dbl && !q.last_was_double && q.last_down_hwnd == target &&
            q.last_down_button == e.button && raw.time - q.last_down_time <= GetDoubleClickTime() &&
            std::abs(q.last_down_pos.x - screen.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 + 2 &&
            std::abs(q.last_down_pos.y - screen.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 + 2)
          dbl = true;
        if (remove) {
          q.last_down_hwnd = target;
          q.last_down_button = e.button;
          q.last_down_time = raw.time;
          q.last_down_pos = screen;
          q.last_was_double = dbl;
          q.buttons |= display::ButtonFlag(e.button);
        }
      }
      if (remove) {
        HWND top = TopLevelOf(target);
        if (top && GetActiveWindow() != top &&
            !(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
          ActivateWindow(top, WA_CLICKACTIVE);
        if (!IsWindow(target)) return false;
      }
      bool class_dbl = false;
      if (std::shared_ptr<Window> w = FindLocal(target))
        class_dbl = (w->cls->style & CS_DBLCLKS) != 0;
      if (in_client)
        msg = ButtonMessage(e.button, dbl && class_dbl ? 2 : 0);
      else
        msg = dbl ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN;
      break;
    }
    case InputEvent::kButtonUp:
      if (remove) {
        std::lock_guard<std::mutex> lock(q.mu);
        q.buttons &= ~display::ButtonFlag(e.button);
      }
      msg = in_client ? ButtonMessage(e.button, 1) : WM_NCLBUTTONUP;
      break;
    default:
      return false;
  }
  WPARAM buttons;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    buttons = q.buttons;
  }
  if (in_client)
    *out = MSG{target, msg, buttons | keys, PackPoint(client.x, client.y), raw.time, screen};
  else
    *out =
        MSG{target, msg, static_cast<WPARAM>(hit), PackPoint(screen.x, screen.y), raw.time, screen};
  return true;
}

// The window that keyboard input goes to: the focus, which threads attached with
// AttachThreadInput share. A focus window of another thread takes the input in that thread's
// queue, as on Windows; the event is handed over (once) when it is taken out, and gives no
// message here. Null when the input was handed over or is for nobody.
HWND KeyTarget(const RawInput& raw, bool remove) {
  HWND target = GetFocus();
  if (!target) return raw.hwnd;
  std::shared_ptr<Window> w = FindLocal(target);
  if (!w) return raw.hwnd;
  if (w->thread_id == GetCurrentThreadId()) return target;
  // Handed over already, and the focus moved on meanwhile: the window it was handed to.
  if (raw.handed_over) return raw.hwnd;
  if (!remove) return nullptr;
  if (std::shared_ptr<ThreadQueue> queue = QueueOf(w->thread_id))
    QueueInput(*queue, RawInput{target, raw.event, raw.time, true});
  return nullptr;
}

bool ConvertKey(ThreadQueue& q, const RawInput& raw, MSG* out, bool remove) {
  const InputEvent& e = raw.event;
  HWND target = KeyTarget(raw, remove);
  if (!target) return false;
  if (!IsWindowEnabled(TopLevelOf(target))) return false;
  const bool alt = (e.modifiers & display::kAltModifier) != 0 || e.vk == VK_MENU;
  const bool up = e.kind == InputEvent::kKeyUp;
  if (remove) {
    SetModifiers(q, e.modifiers);
    SetKey(q, e.vk, !up);
    std::lock_guard<std::mutex> lock(q.mu);
    if (!up) {
      q.last_key_vk = e.vk;
      q.last_key_char = e.ch;
    }
  }
  LPARAM lparam = 1 | (alt ? (1 << 29) : 0);
  if (up) lparam |= static_cast<LPARAM>(0xC0000000u);
  UINT msg = up ? (alt ? WM_SYSKEYUP : WM_KEYUP) : (alt ? WM_SYSKEYDOWN : WM_KEYDOWN);
  *out = MSG{target, msg, e.vk, lparam, raw.time, CursorPos()};
  return true;
}

// Moves a window to where the display put it, without moving the display's window back.
void MovedByDisplay(HWND hwnd, int x, int y) {
  RECT r;
  if (!GetWindowRect(hwnd, &r) || (r.left == x && r.top == y)) return;
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) return;
  WINDOWPOS pos{hwnd,
                nullptr,
                x,
                y,
                r.right - r.left,
                r.bottom - r.top,
                SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | kNoClientSize};
  SendInternal(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    w->rect = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
  }
  SendInternal(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

void IconifiedByDisplay(HWND hwnd, bool iconic) {
  if (std::shared_ptr<Window> w = FindLocal(hwnd))
    ChangeIconic(hwnd, *w, iconic, IconicBy::kDisplay);
}

}  // namespace

POINT CursorPos() {
  const uint64_t packed = g_cursor;
  return POINT{static_cast<int32_t>(packed >> 32), static_cast<int32_t>(packed & 0xFFFFFFFF)};
}

bool ConvertInput(ThreadQueue& q, const RawInput& raw, MSG* out, bool remove) {
  if (!FindLocal(raw.hwnd)) return false;
  const InputEvent& e = raw.event;
  switch (e.kind) {
    case InputEvent::kMouseMove:
    case InputEvent::kButtonDown:
    case InputEvent::kButtonUp:
    case InputEvent::kDoubleClick:
      return ConvertMouse(q, raw, out, remove);
    case InputEvent::kMouseLeave:
      *out = MSG{raw.hwnd, WM_MOUSELEAVE, 0, 0, raw.time, CursorPos()};
      return true;
    case InputEvent::kKeyDown:
    case InputEvent::kKeyUp:
      return ConvertKey(q, raw, out, remove);
    case InputEvent::kChar: {
      HWND target = KeyTarget(raw, remove);
      if (!target) return false;
      *out = MSG{target, WM_CHAR, e.ch, 1, raw.time, CursorPos()};
      return true;
    }
    case InputEvent::kCloseRequest:
      *out = MSG{raw.hwnd, WM_CLOSE, 0, 0, raw.time, CursorPos()};
      return true;
    case InputEvent::kFocusIn:
      if (IsWindowEnabled(raw.hwnd)) ActivateWindow(raw.hwnd, WA_ACTIVE);
      return false;
    case InputEvent::kFocusOut:
      if (GetActiveWindow() == raw.hwnd) DeactivateWindow(raw.hwnd);
      return false;
    case InputEvent::kMovedTo:
      MovedByDisplay(raw.hwnd, e.x, e.y);
      return false;
    case InputEvent::kIconified:
      IconifiedByDisplay(raw.hwnd, true);
      return false;
    case InputEvent::kRestored:
      IconifiedByDisplay(raw.hwnd, false);
      return false;
  }
  return false;
}

}  // namespace user32

namespace display {

void DeliverInput(HWND hwnd, const InputEvent& event) {
  std::shared_ptr<user32::Window> w = user32::FindLocal(hwnd);
  if (!w) return;
  if (std::shared_ptr<user32::ThreadQueue> queue = user32::QueueOf(w->thread_id))
    user32::QueueInput(*queue, user32::RawInput{hwnd, event, GetTickCount()});
}

}  // namespace display
}  // namespace win32
