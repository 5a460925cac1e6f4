// DefWindowProcW: what a window does with a message its procedure leaves alone.
#include <algorithm>

#include "win32/user32/display.h"
#include "win32/user32/internal.h"
#include "win32/user32/message.h"
#include "win32/user32/paint.h"
#include "win32/user32/window.h"

namespace win32 {
namespace {

using user32::kNoClientMove;
using user32::kNoClientSize;
using user32::PackPoint;

int LowSigned(LPARAM v) { return static_cast<int16_t>(v & 0xFFFF); }
int HighSigned(LPARAM v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

LRESULT SysCommand(HWND hwnd, WPARAM command, LPARAM lparam) {
  switch (command & 0xFFF0) {
    case SC_CLOSE:
      return SendMessageW(hwnd, WM_CLOSE, 0, 0);
    case SC_MINIMIZE:
      ShowWindow(hwnd, SW_MINIMIZE);
      return 0;
    case SC_MAXIMIZE:
      ShowWindow(hwnd, SW_MAXIMIZE);
      return 0;
    case SC_RESTORE:
      ShowWindow(hwnd, SW_RESTORE);
      return 0;
    case SC_MOVE: {
      HWND top = user32::TopLevelOf(hwnd);
      if (top) display::GetDisplay().BeginMoveDrag(top, LowSigned(lparam), HighSigned(lparam));
      return 0;
    }
  }
  return 0;
}

}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<user32::Window> w = user32::FindLocal(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      if (cs && cs->lpszName && reinterpret_cast<uintptr_t>(cs->lpszName) >= 0x10000)
        DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(cs->lpszName));
      return TRUE;
    }
    case WM_NCCALCSIZE:
      return 0;  // no frame: the client area is the window
    case WM_NCHITTEST: {
      RECT r;
      GetWindowRect(hwnd, &r);
      int x = LowSigned(lparam), y = HighSigned(lparam);
      return x >= r.left && x < r.right && y >= r.top && y < r.bottom ? HTCLIENT : HTNOWHERE;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      return SysCommand(hwnd, wparam, lparam);
    case WM_NCLBUTTONDOWN:
      if (static_cast<LRESULT>(wparam) == HTCAPTION)
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lparam);
      return 0;
    case WM_NCLBUTTONDBLCLK:
      if (static_cast<LRESULT>(wparam) == HTCAPTION &&
          (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MAXIMIZEBOX))
        SendMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lparam);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window, also when a child has the keyboard.
      if (wparam == VK_F4 && (lparam & (1 << 29)))
        SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SETTEXT: {
      auto* text = reinterpret_cast<LPCWSTR>(lparam);
      std::u16string title = text ? std::u16string(text) : std::u16string();
      bool top_level;
      {
        std::lock_guard<std::mutex> lock(user32::WindowLock());
        w->title = title;
        top_level = w->parent == nullptr;
      }
      if (top_level) {
        user32::UpdateWindowRowTitle(hwnd, title);
        display::GetDisplay().SetTitle(hwnd, title);
      }
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lparam);
      if (!buffer || wparam == 0) return 0;
      std::lock_guard<std::mutex> lock(user32::WindowLock());
      return user32::CopyText(w->title, buffer, static_cast<size_t>(wparam));
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(user32::WindowLock());
      return static_cast<LRESULT>(w->title.size());
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (!pos) return 0;
      if (!(pos->flags & kNoClientMove)) SendMessageW(hwnd, WM_MOVE, 0, PackPoint(pos->x, pos->y));
      if (!(pos->flags & kNoClientSize))
        SendMessageW(hwnd, WM_SIZE, IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED,
                     PackPoint(pos->cx, pos->cy));
      return 0;
    }
    case WM_ACTIVATE:
      if ((wparam & 0xFFFF) != WA_INACTIVE && !IsIconic(hwnd)) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_NCACTIVATE:
      return TRUE;
    case WM_ERASEBKGND:
      return user32::EraseBackground(hwnd, reinterpret_cast<HDC>(wparam));
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return 0;
}

}  // namespace win32
