// What the parts of user32 share: window objects, thread queues and input states. Not for
// callers outside user32.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win32/kernel32/sync.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace win32::user32 {

inline HWND ToHwnd(int64_t number) { return reinterpret_cast<HWND>(static_cast<intptr_t>(number)); }
inline int64_t HwndNumber(HWND hwnd) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(hwnd));
}

struct WindowClass {
  std::u16string name;
  std::u16string folded;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int class_extra = 0;
  int window_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON icon_small = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  int windows = 0;  // live windows of the class
};

// Focus, activation and capture: per thread, or shared by threads joined with
// AttachThreadInput.
struct InputState {
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
};

// Every field is guarded by WindowLock().
struct Window {
  HWND hwnd = nullptr;
  DWORD thread_id = 0;
  DWORD process_id = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  HWND parent = nullptr;  // null for a top-level window
  HWND owner = nullptr;
  std::vector<HWND> children;  // z-order, top first
  RECT rect{};  // relative to the parent's client area; the screen for top-level windows
  std::u16string title;
  std::vector<std::pair<std::u16string, HANDLE>> props;  // folded names
  bool iconic = false;
  bool zoomed = false;
  RECT restore_rect{};
  bool destroying = false;
  // An overlapped window learns its size and place (WM_SIZE, WM_MOVE) when first shown.
  bool needs_size = false;
  // Painting.
  bool invalid = false;
  bool erase = false;
  RECT update{};                     // client coordinates
  cairo_surface_t* frame = nullptr;  // top-level windows: what the window shows
};

std::mutex& WindowLock();
// Whether a class or property name is an atom (a number below 0x10000) rather than a string.
inline bool IsAtom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }
// A registered class by name or atom (WindowLock held), or null.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name);
// The window of this process, or null.
std::shared_ptr<Window> FindLocal(HWND hwnd);
// The same, with WindowLock() held.
std::shared_ptr<Window> FindLocalUnlocked(HWND hwnd);
// The window of this process, or null with the last error ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> FindLocalChecked(HWND hwnd);
// Forgets, without messages, the windows of a thread that ends.
void DropThreadWindows(DWORD thread_id);
// Children (with their descendants, depth first) of a window, or all top-level windows of
// this process for a null parent.
std::vector<HWND> Descendants(HWND parent);
// The screen rectangle of a window (with WindowLock held).
RECT ScreenRectLocked(const Window& w);
// The client rectangle of a window (with WindowLock held): its size at 0, 0.
inline RECT ClientRectLocked(const Window& w) {
  return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
}
// Whether the window and all its ancestors have WS_VISIBLE (with WindowLock held).
bool VisibleLocked(const Window& w);
// The top-level window of a window of this process.
HWND TopLevelOf(HWND hwnd);

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT interval = 0;
  TIMERPROC proc = nullptr;
  std::chrono::steady_clock::time_point due;
};

struct SentMessage;
struct RawInput {
  HWND hwnd;
  display::InputEvent event;
  DWORD time;
  bool handed_over = false;  // came from another thread's queue to the focus window's
};

// A thread's message queue; also the waitable object MsgWaitForMultipleObjects waits on.
class ThreadQueue final : public Waitable {
 public:
  explicit ThreadQueue(DWORD thread) : thread_id(thread) {}
  DWORD TryAcquire(DWORD thread) override;

  // Adds `bits` to the changed state and wakes the owner wherever it waits.
  void Wake(UINT bits);

  const DWORD thread_id;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  std::deque<MSG> posted;
  std::deque<RawInput> input;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
  bool alive = true;
  UINT changed = 0;  // QS_* bits that arrived since GetMessageW/PeekMessageW last looked
  UINT wait_mask = 0;
  DWORD wait_flags = 0;
  uint64_t wake_seq = 0;  // counts Wake calls, so that a waiter misses none
  std::shared_ptr<InputState> input_state = std::make_shared<InputState>();  // InputLock
  // Owner thread only.
  HANDLE handle = nullptr;
  std::vector<std::shared_ptr<SentMessage>> receiving;
  DWORD message_time = 0;
  POINT message_pos{};
  BYTE key_state[256] = {};
  UINT last_key_vk = 0;
  char16_t last_key_char = 0;
  // Double-click recognition.
  HWND last_down_hwnd = nullptr;
  int last_down_button = 0;
  DWORD last_down_time = 0;
  POINT last_down_pos{};
  bool last_was_double = false;
  WPARAM buttons = 0;  // MK_*BUTTON held
};

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
// Calls `fn` for every live queue of this process (the queue list locked meanwhile).
void ForEachQueue(const std::function<void(ThreadQueue&)>& fn);
// The queue of a thread of this process, or null.
std::shared_ptr<ThreadQueue> QueueOf(DWORD thread_id);
// Sends on the calling thread or across threads (the receiving thread must own hwnd).
LRESULT SendInternal(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Calls the window procedure of a window of the calling thread.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Drops the timers of a destroyed window.
void KillWindowTimers(HWND hwnd, DWORD thread_id);
// Removes what a destroyed window left in its thread's queue.
void ForgetWindowInQueue(HWND hwnd, DWORD thread_id);

// Input conversion on the owner thread: turns a raw input record into the message to
// return, or handles it and returns false.
bool ConvertInput(ThreadQueue& queue, const RawInput& raw, MSG* out, bool remove);
// The cursor's place on the screen: where the last mouse message taken out was. Every message
// carries it (MSG::pt).
POINT CursorPos();

// Records a window as minimised or not (the flag and WS_MINIMIZE); false when it already was.
bool SetIconicState(Window& w, bool iconic);
// Minimises a window or takes it out of the minimised state, with WM_SIZE; when it leaves it,
// first shown by SetWindowPos with `show_flags` (none: left as it is), then repainted whole.
// The display is told unless it made the change. False when the window already was so.
enum class IconicBy { kProgram, kDisplay };
bool ChangeIconic(HWND hwnd, Window& w, bool iconic, IconicBy by, UINT show_flags = 0);

// Activation and focus of the calling thread's input state.
void ActivateWindow(HWND hwnd, WORD how);
void DeactivateWindow(HWND hwnd);
// Forgets a window that is going away in every input state.
void ForgetWindowInInput(HWND hwnd);

// Painting: the frame of a top-level window (made or resized as needed, WindowLock held).
void EnsureFrameLocked(Window& w);
void ReleaseFrameLocked(Window& w);
// Marks the whole client area invalid and wakes the owner.
void InvalidateAll(HWND hwnd, bool erase);
// The first window of a thread with an invalid region that matches the filter.
HWND FindPaintWindow(DWORD thread_id, HWND filter);
// WM_ERASEBKGND of DefWindowProcW.
LRESULT EraseBackground(HWND hwnd, HDC dc);

// Endpoint of this process for other processes (started with the first top-level window).
std::string EnsureEndpoint();

// Machine-wide window rows.
int64_t InsertWindowRow(DWORD thread_id, bool top_level, const std::u16string& class_name,
                        const std::string& endpoint);
void UpdateWindowRowTitle(HWND hwnd, const std::u16string& title);
void UpdateWindowRowTopLevel(HWND hwnd, bool top_level);
void DeleteWindowRow(HWND hwnd);
struct ForeignWindow {
  DWORD process = 0;
  DWORD thread = 0;
  bool top_level = false;
  std::u16string class_name;
  std::u16string title;
  std::string endpoint;
};
// A window of a live process of the machine (this process's included), from the store.
bool LookupWindowRow(HWND hwnd, ForeignWindow* out);

// Copies text into a caller's buffer of `size` (at least 1) characters, cut to fit and
// terminated; returns the characters copied.
inline int CopyText(std::u16string_view text, LPWSTR buffer, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

// A point as mouse and size messages carry it: x in the low word, y in the high word.
inline LPARAM PackPoint(int x, int y) {
  return static_cast<LPARAM>((static_cast<unsigned>(x) & 0xFFFF) |
                             ((static_cast<unsigned>(y) & 0xFFFF) << 16));
}

// Internal WINDOWPOS flags: the client area did not change size or place.
constexpr UINT kNoClientSize = 0x0800;
constexpr UINT kNoClientMove = 0x1000;

// SetWindowPos flags that leave place, size and z-order alone: a change of visibility only.
constexpr UINT kVisibilityOnly = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER;

// Whether `hwnd` is `root` or a child of it (false for a null window).
inline bool IsSelfOrChild(HWND root, HWND hwnd) {
  return hwnd && (hwnd == root || IsChild(root, hwnd));
}

}  // namespace win32::user32
