// Windows, window classes and window procedures.
//
// An HWND is a machine-wide number taken from the windows table of the machine's store, so
// another process can name it; the number of a destroyed window never comes back while the
// machine lives. A window belongs to the thread that created it: its procedure runs on that
// thread only (SendMessageW from another thread waits for the owner, see message.h).
//
// CreateWindowExW sends WM_NCCREATE, WM_NCCALCSIZE and WM_CREATE (a FALSE answer to
// WM_NCCREATE or -1 to WM_CREATE fails the creation after WM_DESTROY/WM_NCDESTROY as far as
// they apply), then WM_SIZE and WM_MOVE, and shows the window when WS_VISIBLE is set.
// DestroyWindow destroys owned windows first, hides the window, sends WM_DESTROY to it and
// then to its children (parents before children), and WM_NCDESTROY to the children before
// the window itself. Windows of the stand-in have no non-client frame: the client area is
// the whole window, and AdjustWindowRectEx leaves a rectangle as it is.
#pragma once

#include <string>

#include "win32/kernel32/processes.h"  // SW_* shared with STARTUPINFOW
#include "win32/types.h"

namespace win32 {

using HDC = struct HDC__*;
using HICON = struct HICON__*;
using HCURSOR = HICON;
using HBRUSH = struct HBRUSH__*;
using HMENU = struct HMENU__*;
using HMONITOR = struct HMONITOR__*;
using ATOM = WORD;

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPPOINT = POINT*;
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(POINT) == 8 && sizeof(SIZE) == 8 && sizeof(RECT) == 16);
#endif

// user32's error codes.
constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);

// ---- Messages ---------------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr LRESULT MA_ACTIVATE = 1;  // an answer to WM_MOUSEACTIVATE
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = 0x020E;
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_DPICHANGED = 0x02E0;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_ACTIVATE
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;

// WM_SIZE
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// WM_NCHITTEST
constexpr LRESULT HTERROR = -2;
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTSYSMENU = 3;
constexpr LRESULT HTMINBUTTON = 8;
constexpr LRESULT HTMAXBUTTON = 9;
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;
constexpr LRESULT HTBORDER = 18;
constexpr LRESULT HTCLOSE = 20;

// Mouse and key state flags of mouse messages' wParam.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Virtual keys.
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F4 = 0x73;

// ---- Styles -----------------------------------------------------------------------------
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_CLASSDC = 0x0040;
constexpr UINT CS_PARENTDC = 0x0080;
constexpr UINT CS_NOCLOSE = 0x0200;
constexpr UINT CS_SAVEBITS = 0x0800;
constexpr UINT CS_GLOBALCLASS = 0x4000;
constexpr UINT CS_DROPSHADOW = 0x00020000;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
inline const HWND HWND_DESKTOP = nullptr;
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

// ---- Classes ----------------------------------------------------------------------------
struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];
  WINDOWPOS* lppos;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(WNDCLASSEXW) == 48 && sizeof(CREATESTRUCTW) == 48);
static_assert(sizeof(WINDOWPOS) == 28 && sizeof(NCCALCSIZE_PARAMS) == 52);
static_assert(sizeof(MINMAXINFO) == 40);
#endif

// Registers a class of this process for the module wc->hInstance (null: the program's own
// module, GetModuleHandleW(nullptr)); an atom, or 0 with ERROR_CLASS_ALREADY_EXISTS when the
// name is taken (names are case-insensitive). Superclassing: fill a WNDCLASSEXW from
// GetClassInfoExW of the base class, change name and procedure, register.
WIN32_IMPORT ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc);
// The class `instance` registered, or a global one (CS_GLOBALCLASS); a null instance asks for
// the system's classes, so it finds only global ones. FALSE with ERROR_CLASS_DOES_NOT_EXIST
// otherwise; the class name pointer given back is the caller's own `class_name`.
WIN32_IMPORT BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wc);
// `instance` as RegisterClassExW takes it. FALSE with ERROR_CLASS_DOES_NOT_EXIST for a class
// of another module, with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
WIN32_IMPORT BOOL WINAPI UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);

// ---- Windows ----------------------------------------------------------------------------
// `parent` is the parent of a WS_CHILD window and the owner of any other (an owned window's
// owner is the top-level ancestor of the given window). CW_USEDEFAULT places a top-level
// window at the work area's top left with a 640 x 480 size.
WIN32_IMPORT HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name,
                                         DWORD style, int x, int y, int width, int height,
                                         HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owner thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
WIN32_IMPORT BOOL WINAPI DestroyWindow(HWND hwnd);
WIN32_IMPORT BOOL WINAPI IsWindow(HWND hwnd);

// WM_CLOSE destroys; WM_SYSCOMMAND: SC_CLOSE sends WM_CLOSE, SC_MINIMIZE/SC_MAXIMIZE/
// SC_RESTORE show the window so, SC_MOVE starts a move with the display; WM_NCHITTEST is
// HTCLIENT inside the window; WM_NCLBUTTONDOWN on HTCAPTION starts a move, WM_NCLBUTTONDBLCLK
// on HTCAPTION maximises or restores; WM_SETTEXT/WM_GETTEXT keep the title; WM_KEYDOWN of
// F4 with Alt (WM_SYSKEYDOWN) sends SC_CLOSE; WM_ERASEBKGND paints the class brush.
WIN32_IMPORT LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
WIN32_IMPORT LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam,
                                            LPARAM lparam);

constexpr int GWL_WNDPROC = -4;
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWLP_ID = -12;
WIN32_IMPORT LONG WINAPI GetWindowLongW(HWND hwnd, int index);
WIN32_IMPORT LONG WINAPI SetWindowLongW(HWND hwnd, int index, LONG value);
#if defined(_WIN32) && !defined(_WIN64)
// 32-bit user32 has no ...LongPtr exports: a LONG_PTR is a LONG there.
inline LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return GetWindowLongW(hwnd, index); }
inline LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  return SetWindowLongW(hwnd, index, static_cast<LONG>(value));
}
#else
// Index 0 and up address the window's extra bytes (cbWndExtra).
WIN32_IMPORT LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index);
// Returns the previous value; 0 with the last error set on failure (the last error is
// cleared before, so a previous value of 0 can be told apart).
WIN32_IMPORT LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
#endif

WIN32_IMPORT int WINAPI GetWindowTextW(HWND hwnd, LPWSTR text, int max_count);
WIN32_IMPORT int WINAPI GetWindowTextLengthW(HWND hwnd);
WIN32_IMPORT BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text);
WIN32_IMPORT int WINAPI GetClassNameW(HWND hwnd, LPWSTR class_name, int max_count);

// ---- Geometry ---------------------------------------------------------------------------
// Window rectangles are in screen coordinates; a child's position is relative to its
// parent's client area.
WIN32_IMPORT BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect);
WIN32_IMPORT BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect);
WIN32_IMPORT BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point);
WIN32_IMPORT BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point);
WIN32_IMPORT int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
WIN32_IMPORT BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOCOPYBITS = 0x0100;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
constexpr UINT SWP_NOSENDCHANGING = 0x0400;
// Sends WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED, then WM_MOVE and WM_SIZE for what
// changed (as DefWindowProcW does for WM_WINDOWPOSCHANGED on Windows).
WIN32_IMPORT BOOL WINAPI SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy,
                                      UINT flags);
WIN32_IMPORT BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(MONITORINFO) == 40);
#endif
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;
// One monitor: the display's screen (headless: 1920 x 1080 with a 40-pixel task bar).
WIN32_IMPORT HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD flags);
WIN32_IMPORT BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
constexpr UINT SPI_GETWORKAREA = 0x0030;
WIN32_IMPORT BOOL WINAPI SystemParametersInfoW(UINT action, UINT uparam, LPVOID pvparam,
                                               UINT winini);
// 96 times the display's scale.
WIN32_IMPORT UINT WINAPI GetDpiForWindow(HWND hwnd);
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
WIN32_IMPORT int WINAPI GetSystemMetrics(int index);
WIN32_IMPORT UINT WINAPI GetDoubleClickTime();

// ---- Visibility and state -----------------------------------------------------------------
// SW_HIDE, SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED, SW_SHOW, SW_MINIMIZE and
// SW_RESTORE come with processes.h (STARTUPINFOW uses them).
constexpr int SW_NORMAL = 1;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_SHOWDEFAULT = 10;
// Returns whether the window was visible before. Showing a hidden window sends
// WM_SHOWWINDOW, WM_WINDOWPOSCHANGING/CHANGED and, for a top-level window shown with
// activation, activates it (WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS).
WIN32_IMPORT BOOL WINAPI ShowWindow(HWND hwnd, int cmd);
// Visible when the window and all its ancestors have WS_VISIBLE.
WIN32_IMPORT BOOL WINAPI IsWindowVisible(HWND hwnd);
WIN32_IMPORT BOOL WINAPI IsIconic(HWND hwnd);
WIN32_IMPORT BOOL WINAPI IsZoomed(HWND hwnd);
// Returns whether the window was disabled before; sends WM_ENABLE on a change.
WIN32_IMPORT BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable);
WIN32_IMPORT BOOL WINAPI IsWindowEnabled(HWND hwnd);

// ---- Focus, activation, capture -------------------------------------------------------------
// Focus and activation are per thread (or per group of threads joined by AttachThreadInput),
// as on Windows; the foreground window is the machine's active window of this process's
// display. SetFocus returns the previous focus window of the caller's queue.
WIN32_IMPORT HWND WINAPI SetFocus(HWND hwnd);
WIN32_IMPORT HWND WINAPI GetFocus();
WIN32_IMPORT HWND WINAPI SetActiveWindow(HWND hwnd);
WIN32_IMPORT HWND WINAPI GetActiveWindow();
WIN32_IMPORT BOOL WINAPI SetForegroundWindow(HWND hwnd);
WIN32_IMPORT HWND WINAPI GetForegroundWindow();
WIN32_IMPORT HWND WINAPI SetCapture(HWND hwnd);
WIN32_IMPORT BOOL WINAPI ReleaseCapture();
WIN32_IMPORT HWND WINAPI GetCapture();
WIN32_IMPORT BOOL WINAPI AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach);
#if defined(_WIN32)
// Windows only: moves the cursor, and the system gives the window under it a mouse move. The
// stand-in's cursor is where the display's last mouse input put it.
WIN32_IMPORT BOOL WINAPI SetCursorPos(int x, int y);
#endif

// ---- Relations ------------------------------------------------------------------------------
// The parent of a child, the owner of a top-level window.
WIN32_IMPORT HWND WINAPI GetParent(HWND hwnd);
WIN32_IMPORT HWND WINAPI SetParent(HWND child, HWND new_parent);
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;
WIN32_IMPORT HWND WINAPI GetAncestor(HWND hwnd, UINT flags);
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
WIN32_IMPORT HWND WINAPI GetWindow(HWND hwnd, UINT cmd);
WIN32_IMPORT BOOL WINAPI IsChild(HWND parent, HWND hwnd);
// Children in z-order (first created first), each followed by its own descendants; stops when
// the callback returns FALSE.
WIN32_IMPORT BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam);
// The top-level windows of this process.
WIN32_IMPORT BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lparam);
// Finds a top-level window of any live process on the machine by class and title (null
// matches any); case-insensitive, as on Windows.
WIN32_IMPORT HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
// Thread id of the window's owner thread; the process id through `process_id`. 0 for a
// window that does not exist (any process's window on the machine is known).
WIN32_IMPORT DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id);

// ---- Properties ---------------------------------------------------------------------------
WIN32_IMPORT BOOL WINAPI SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
WIN32_IMPORT HANDLE WINAPI GetPropW(HWND hwnd, LPCWSTR name);
WIN32_IMPORT HANDLE WINAPI RemovePropW(HWND hwnd, LPCWSTR name);

}  // namespace win32
