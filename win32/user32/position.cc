// Geometry, visibility and window state.
#include <algorithm>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/threads.h"
#include "win32/user32/internal.h"
#include "win32/user32/paint.h"
#include "win32/user32/window.h"

namespace win32 {
namespace user32 {
namespace {

bool ActivatesOnShow(int cmd) {
  switch (cmd) {
    case SW_SHOWNORMAL:
    case SW_SHOW:
    case SW_SHOWMAXIMIZED:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      return true;
  }
  return false;
}

}  // namespace

bool SetIconicState(Window& w, bool iconic) {
  std::lock_guard<std::mutex> lock(WindowLock());
  if (w.iconic == iconic) return false;
  w.iconic = iconic;
  if (iconic)
    w.style |= WS_MINIMIZE;
  else
    w.style &= ~WS_MINIMIZE;
  return true;
}

namespace {

// Records the state and has the display show it; false when the window already was so.
bool RecordIconic(HWND hwnd, Window& w, bool iconic) {
  if (!SetIconicState(w, iconic)) return false;
  bool top_level;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    top_level = w.parent == nullptr;
  }
  if (top_level) display::GetDisplay().Iconify(hwnd, iconic);
  return true;
}

}  // namespace

bool ChangeIconic(HWND hwnd, Window& w, bool iconic, IconicBy by, UINT show_flags) {
  if (by == IconicBy::kProgram ? !RecordIconic(hwnd, w, iconic) : !SetIconicState(w, iconic))
    return false;
  if (iconic) {
    SendInternal(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    return true;
  }
  if (show_flags) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, show_flags);
  RECT client;
  GetClientRect(hwnd, &client);
  SendInternal(hwnd, WM_SIZE, IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED,
               PackPoint(client.right, client.bottom));
  InvalidateAll(hwnd, true);
  return true;
}

}  // namespace user32

using namespace user32;

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WindowLock());
  *rect = ScreenRectLocked(*w);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WindowLock());
  *rect = ClientRectLocked(*w);
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  RECT a{}, b{};
  if ((from && !GetWindowRect(from, &a)) || (to && !GetWindowRect(to, &b))) return 0;
  int dx = a.left - b.left, dy = a.top - b.top;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return static_cast<int>(PackPoint(dx, dy));
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD, BOOL, DWORD) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;  // no non-client frame: the window rectangle is the client rectangle
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  WINDOWPOS pos{};
  RECT old;
  bool was_visible;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    old = w->rect;
    was_visible = (w->style & WS_VISIBLE) != 0;
  }
  if ((flags & SWP_SHOWWINDOW) && was_visible) flags &= ~SWP_SHOWWINDOW;
  if ((flags & SWP_HIDEWINDOW) && !was_visible) flags &= ~SWP_HIDEWINDOW;
  pos.hwnd = hwnd;
  pos.hwndInsertAfter = insert_after;
  pos.x = (flags & SWP_NOMOVE) ? old.left : x;
  pos.y = (flags & SWP_NOMOVE) ? old.top : y;
  pos.cx = (flags & SWP_NOSIZE) ? old.right - old.left : std::max(cx, 0);
  pos.cy = (flags & SWP_NOSIZE) ? old.bottom - old.top : std::max(cy, 0);
  pos.flags = flags;
  if (!(flags & SWP_NOSENDCHANGING))
    SendInternal(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  if (!IsWindow(hwnd)) return FALSE;
  RECT now{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
  const bool moved = now.left != old.left || now.top != old.top;
  const bool sized = (now.right - now.left) != (old.right - old.left) ||
                     (now.bottom - now.top) != (old.bottom - old.top);
  bool top_level;
  RECT screen;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    w->rect = now;
    if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    top_level = w->parent == nullptr;
    screen = ScreenRectLocked(*w);
  }
  display::Display& display = display::GetDisplay();
  if (top_level && (moved || sized)) display.Move(hwnd, screen);
  if (top_level && (flags & SWP_SHOWWINDOW)) display.Show(hwnd, true);
  if (top_level && (flags & SWP_HIDEWINDOW)) display.Show(hwnd, false);
  pos.flags |= (moved ? 0 : kNoClientMove) | (sized ? 0 : kNoClientSize);
  if (sized || (flags & SWP_SHOWWINDOW)) InvalidateAll(hwnd, true);
  if (!(flags & SWP_HIDEWINDOW) && !top_level && (moved || sized || (flags & SWP_SHOWWINDOW))) {
    // The parent shows what was behind the child.
    std::shared_ptr<Window> p;
    {
      std::lock_guard<std::mutex> lock(WindowLock());
      p = w->parent ? FindLocalUnlocked(w->parent) : nullptr;
    }
    if (p) InvalidateRect(p->hwnd, nullptr, TRUE);
  }
  // A window shown with activation is active before it hears that its position changed.
  if ((flags & SWP_SHOWWINDOW) && top_level && !(flags & SWP_NOACTIVATE) &&
      !(w->ex_style & WS_EX_NOACTIVATE)) {
    ActivateWindow(hwnd, WA_ACTIVE);
    if (!IsWindow(hwnd)) return TRUE;
  }
  SendInternal(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (flags & SWP_HIDEWINDOW) {
    if (!top_level) {
      if (std::shared_ptr<Window> p = FindLocal(w->parent)) InvalidateRect(p->hwnd, nullptr, TRUE);
    }
    // A hidden window gives up activation and focus.
    if (top_level && GetActiveWindow() == hwnd) DeactivateWindow(hwnd);
    if (IsSelfOrChild(hwnd, GetFocus())) SetFocus(nullptr);
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

namespace {

// What ShowWindow starts from.
struct ShowState {
  bool was_visible, iconic, zoomed, top_level, parent_hidden;
};

ShowState ShowStateOf(const Window& w) {
  std::lock_guard<std::mutex> lock(WindowLock());
  const std::shared_ptr<Window> parent = w.parent ? FindLocalUnlocked(w.parent) : nullptr;
  return ShowState{(w.style & WS_VISIBLE) != 0, w.iconic, w.zoomed, w.parent == nullptr,
                   parent && !VisibleLocked(*parent)};
}

// A child under a hidden parent is shown or hidden by its style alone: it hears
// WM_SHOWWINDOW and nothing about its position, as on Windows.
BOOL ShowUnderHiddenParent(HWND hwnd, Window& w, const ShowState& state, bool show) {
  if (state.was_visible == show) return state.was_visible;
  SendInternal(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    if (show)
      w.style |= WS_VISIBLE;
    else
      w.style &= ~WS_VISIBLE;
  }
  if (show)
    InvalidateAll(hwnd, true);  // painted once the parent shows
  else if (IsSelfOrChild(hwnd, GetFocus()))
    SetFocus(nullptr);
  return state.was_visible;
}

// WM_SIZE and WM_MOVE of an overlapped window's first showing.
void TellFirstSize(HWND hwnd, Window& w) {
  RECT rect;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    if (!w.needs_size || !(w.style & WS_VISIBLE)) return;
    w.needs_size = false;
    rect = w.rect;
  }
  RECT client;
  GetClientRect(hwnd, &client);
  const WPARAM kind = IsIconic(hwnd)   ? SIZE_MINIMIZED
                      : IsZoomed(hwnd) ? SIZE_MAXIMIZED
                                       : SIZE_RESTORED;
  SendInternal(hwnd, WM_SIZE, kind, PackPoint(client.right, client.bottom));
  if (IsWindow(hwnd)) SendInternal(hwnd, WM_MOVE, 0, PackPoint(rect.left, rect.top));
}

// WM_SHOWWINDOW of a window that is about to appear.
void AnnounceShow(HWND hwnd, const ShowState& state) {
  if (!state.was_visible) SendInternal(hwnd, WM_SHOWWINDOW, TRUE, 0);
}

BOOL Hide(HWND hwnd, const ShowState& state) {
  if (!state.was_visible) return FALSE;
  SendInternal(hwnd, WM_SHOWWINDOW, FALSE, 0);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | kVisibilityOnly | SWP_NOACTIVATE);
  return TRUE;
}

BOOL ShowMinimised(HWND hwnd, Window& w, const ShowState& state, int cmd) {
  AnnounceShow(hwnd, state);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | kVisibilityOnly | SWP_NOACTIVATE);
  if (!state.iconic) ChangeIconic(hwnd, w, true, IconicBy::kProgram);
  if (cmd == SW_MINIMIZE && GetActiveWindow() == hwnd) DeactivateWindow(hwnd);
  return state.was_visible;
}

BOOL ShowMaximised(HWND hwnd, Window& w, const ShowState& state) {
  AnnounceShow(hwnd, state);
  RECT work = display::GetDisplay().WorkArea();
  if (!state.zoomed) {
    std::lock_guard<std::mutex> lock(WindowLock());
    w.restore_rect = w.rect;
    w.zoomed = true;
    w.style |= WS_MAXIMIZE;
  }
  if (state.iconic) RecordIconic(hwnd, w, false);
  SetWindowPos(hwnd, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
               SWP_SHOWWINDOW | SWP_NOZORDER);
  return state.was_visible;
}

// Back to the normal state: out of minimised, else out of maximised (at the rectangle it had
// before), else just shown.
BOOL ShowRestored(HWND hwnd, Window& w, const ShowState& state, UINT activate) {
  AnnounceShow(hwnd, state);
  if (state.iconic) {
    ChangeIconic(hwnd, w, false, IconicBy::kProgram, SWP_SHOWWINDOW | kVisibilityOnly | activate);
  } else if (state.zoomed) {
    RECT r;
    {
      std::lock_guard<std::mutex> lock(WindowLock());
      r = w.restore_rect;
      w.zoomed = false;
      w.style &= ~WS_MAXIMIZE;
    }
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_SHOWWINDOW | SWP_NOZORDER | activate);
  } else {
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | kVisibilityOnly | activate);
  }
  return state.was_visible;
}

// Shown in whatever state it is in; a visible top-level window is only activated.
BOOL ShowAsItIs(HWND hwnd, const ShowState& state, UINT activate) {
  if (state.was_visible) {
    if (activate == 0 && state.top_level && GetActiveWindow() != hwnd)
      ActivateWindow(hwnd, WA_ACTIVE);
    return TRUE;
  }
  SendInternal(hwnd, WM_SHOWWINDOW, TRUE, 0);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | kVisibilityOnly | activate);
  return FALSE;
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int cmd) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  const ShowState state = ShowStateOf(*w);
  const UINT activate = ActivatesOnShow(cmd) ? 0 : SWP_NOACTIVATE;
  BOOL was_visible;
  switch (cmd) {
    case SW_HIDE:
      return state.parent_hidden ? ShowUnderHiddenParent(hwnd, *w, state, false)
                                 : Hide(hwnd, state);
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      was_visible = ShowMinimised(hwnd, *w, state, cmd);
      break;
    case SW_SHOWMAXIMIZED:
      was_visible = ShowMaximised(hwnd, *w, state);
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
      was_visible = ShowRestored(hwnd, *w, state, activate);
      break;
    default:  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE
      was_visible = state.parent_hidden ? ShowUnderHiddenParent(hwnd, *w, state, true)
                                        : ShowAsItIs(hwnd, state, activate);
      break;
  }
  if (IsWindow(hwnd)) TellFirstSize(hwnd, *w);
  return was_visible;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lock(WindowLock());
  return VisibleLocked(*w) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lock(WindowLock());
  return w->iconic ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lock(WindowLock());
  return w->zoomed ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  bool was_disabled;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    was_disabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  if (was_disabled == !enable) return was_disabled;
  if (!enable) {
    if (IsSelfOrChild(hwnd, GetFocus())) SetFocus(nullptr);
    if (GetCapture() == hwnd) ReleaseCapture();
  }
  SendInternal(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lock(WindowLock());
  return (w->style & WS_DISABLED) ? FALSE : TRUE;
}

// ---- Monitor and system metrics ------------------------------------------------------------

HMONITOR MonitorFromWindow(HWND, DWORD) { return reinterpret_cast<HMONITOR>(1); }

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (monitor != reinterpret_cast<HMONITOR>(1) || !info || info->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  display::Display& display = display::GetDisplay();
  info->rcWork = display.WorkArea();
  info->rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT, LPVOID pvparam, UINT) {
  if (action == SPI_GETWORKAREA && pvparam) {
    *static_cast<RECT*>(pvparam) = display::GetDisplay().WorkArea();
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

UINT GetDpiForWindow(HWND hwnd) {
  if (!FindLocal(hwnd)) return 0;
  return static_cast<UINT>(96 * display::GetDisplay().Scale() + 0.5);
}

int GetSystemMetrics(int index) {
  RECT work = display::GetDisplay().WorkArea();
  switch (index) {
    case SM_CXSCREEN:
      return std::max<int>(work.right, 1);
    case SM_CYSCREEN:
      return std::max<int>(work.bottom + 40, 1);
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
  }
  return 0;
}

UINT GetDoubleClickTime() { return 500; }

}  // namespace win32
