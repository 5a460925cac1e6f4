// Focus, activation and capture. Each thread has an input state of its own; threads joined
// by AttachThreadInput share one, as on Windows.
#include "win32/kernel32/errors.h"
#include "win32/kernel32/threads.h"
#include "win32/user32/internal.h"
#include "win32/user32/window.h"

namespace win32 {
namespace user32 {
namespace {

// Guards every InputState, each queue's input_state pointer and the foreground window.
std::mutex& InputLock() {
  // The lock is allocated and never freed, so it stays usable however static objects are destroyed
  // at exit.
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Process-wide and guarded by InputLock. It is set by ActivateWindow and cleared when that window
// is deactivated or forgotten.
HWND g_foreground = nullptr;

// Read under the lock because AttachThreadInput swaps this pointer. The returned shared_ptr keeps
// the state alive even if the queue is detached afterwards.
std::shared_ptr<InputState> StateOf(const std::shared_ptr<ThreadQueue>& queue) {
  std::lock_guard<std::mutex> lock(InputLock());
  return queue->input_state;
}

std::shared_ptr<InputState> MyState() { return StateOf(CurrentQueue()); }

// The focus, active or capture window of the calling thread's input state.
HWND MyWindow(HWND InputState::*which) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(InputLock());
  // `which` selects the field to read (focus, active or capture), and it is read under the lock.
  return (*queue->input_state).*which;
}

// The input state of the thread that owns a window of this process.
std::shared_ptr<InputState> StateOfWindow(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) return nullptr;
  std::shared_ptr<ThreadQueue> queue = QueueOf(w->thread_id);
  return queue ? StateOf(queue) : nullptr;
}

// Whether a window belongs to a thread that shares the calling thread's input state; false
// with ERROR_INVALID_WINDOW_HANDLE when there is no such window (or its thread has ended).
bool SharesMyInput(HWND hwnd) {
  std::shared_ptr<InputState> target = StateOfWindow(hwnd);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Compares object identity: threads joined by AttachThreadInput hold the same InputState
  // pointer.
  return target == MyState();
}

WPARAM ActivateParam(WORD how, HWND hwnd) {
  // The low word holds `how` and the high word is 1 when the window is minimized. For example,
  // WA_ACTIVE (1) on an iconic window gives 0x10001.
  return static_cast<WPARAM>(how) | (IsIconic(hwnd) ? (1u << 16) : 0u);
}

}  // namespace

// The active and foreground windows are swapped under the lock, and messages are sent only after
// it is released. Handlers may call back into functions here that take InputLock, which is not
// recursive. IsWindow is checked between sends because a handler may destroy either window.
void ActivateWindow(HWND hwnd, WORD how) {
  std::shared_ptr<InputState> state = MyState();
  HWND old;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    old = state->active;
    if (old == hwnd) return;
    state->active = hwnd;
    g_foreground = hwnd;
  }
  if (old && IsWindow(old)) {
    SendInternal(old, WM_NCACTIVATE, FALSE, 0);
    SendInternal(old, WM_ACTIVATE, ActivateParam(WA_INACTIVE, old), reinterpret_cast<LPARAM>(hwnd));
  } else {
    // With no live previously active window, the new window gets WM_ACTIVATEAPP TRUE instead of
    // the old one being deactivated.
    SendInternal(hwnd, WM_ACTIVATEAPP, TRUE, 0);
  }
  if (!IsWindow(hwnd)) return;
  SendInternal(hwnd, WM_NCACTIVATE, TRUE, 0);
  SendInternal(hwnd, WM_ACTIVATE, ActivateParam(how, hwnd), reinterpret_cast<LPARAM>(old));
  if (!IsWindow(hwnd)) return;
  display::GetDisplay().Focus(hwnd);
  // The focus moves into the active window unless the window put it there itself.
  HWND focus = GetFocus();
  bool active_still;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    // Checked again because a WM_ACTIVATE handler may have activated another window. Iconic
    // windows do not receive focus.
    active_still = state->active == hwnd;
  }
  if (active_still && !IsIconic(hwnd) && !IsSelfOrChild(hwnd, focus)) SetFocus(hwnd);
}

void DeactivateWindow(HWND hwnd) {
  std::shared_ptr<InputState> state = MyState();
  HWND focus;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    // Does nothing unless `hwnd` is this input state's active window. The focus is read under the
    // same lock so it matches the cleared state.
    if (state->active != hwnd) return;
    state->active = nullptr;
    if (g_foreground == hwnd) g_foreground = nullptr;
    focus = state->focus;
  }
  SendInternal(hwnd, WM_NCACTIVATE, FALSE, 0);
  SendInternal(hwnd, WM_ACTIVATE, ActivateParam(WA_INACTIVE, hwnd), 0);
  SendInternal(hwnd, WM_ACTIVATEAPP, FALSE, 0);
  if (IsSelfOrChild(hwnd, focus)) SetFocus(nullptr);
}

// Clears `hwnd` from every queue's input state without sending any messages. The callback runs
// while InputLock is held, so it must not take the lock again.
void ForgetWindowInInput(HWND hwnd) {
  std::lock_guard<std::mutex> lock(InputLock());
  if (g_foreground == hwnd) g_foreground = nullptr;
  ForEachQueue([hwnd](ThreadQueue& queue) {
    InputState& s = *queue.input_state;
    if (s.focus == hwnd) s.focus = nullptr;
    if (s.active == hwnd) s.active = nullptr;
    if (s.capture == hwnd) s.capture = nullptr;
  });
}

}  // namespace user32

using namespace user32;

HWND SetFocus(HWND hwnd) {
  std::shared_ptr<InputState> state = MyState();
  if (hwnd) {
    // Focus cannot move into a window of another input state. The window's top-level window is
    // activated first, and if activation destroys `hwnd`, the result is null.
    if (!SharesMyInput(hwnd)) return nullptr;
    HWND top = TopLevelOf(hwnd);
    if (GetActiveWindow() != top) {
      ActivateWindow(top, WA_ACTIVE);
      if (!IsWindow(hwnd)) return nullptr;
    }
  }
  HWND old;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    old = state->focus;
    // Setting the current focus again sends no messages.
    if (old == hwnd) return old;
    state->focus = hwnd;
  }
  if (old && IsWindow(old)) SendInternal(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // WM_SETFOCUS is sent only if a WM_KILLFOCUS handler has not already moved the focus elsewhere.
  if (hwnd && GetFocus() == hwnd) SendInternal(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return MyWindow(&InputState::focus); }

HWND SetActiveWindow(HWND hwnd) {
  HWND old = GetActiveWindow();
  // Null deactivates the current active window and returns it.
  if (!hwnd) {
    if (old) DeactivateWindow(old);
    return old;
  }
  if (!SharesMyInput(hwnd)) return nullptr;
  ActivateWindow(TopLevelOf(hwnd), WA_ACTIVE);
  return old;
}

HWND GetActiveWindow() { return MyWindow(&InputState::active); }

BOOL SetForegroundWindow(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) return FALSE;
  HWND top = TopLevelOf(hwnd);
  // Activates directly when the window shares the caller's input state. Otherwise a kFocusIn event
  // goes to the window's display. The result is TRUE for any local window either way.
  if (StateOfWindow(hwnd) == MyState()) {
    ActivateWindow(top, WA_ACTIVE);
  } else {
    // The owner thread activates it when it takes the event from its queue.
    display::InputEvent focus_in{display::InputEvent::kFocusIn};
    display::DeliverInput(top, focus_in);
  }
  display::GetDisplay().Focus(top);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(InputLock());
  return g_foreground;
}

HWND SetCapture(HWND hwnd) {
  if (!FindLocalChecked(hwnd)) return nullptr;
  std::shared_ptr<InputState> state = MyState();
  HWND old;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    old = state->capture;
    state->capture = hwnd;
  }
  // Replacing the capture tells the old window, with the new one in lParam. Capturing the same
  // window again sends nothing.
  if (old && old != hwnd && IsWindow(old))
    SendInternal(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  std::shared_ptr<InputState> state = MyState();
  HWND old;
  {
    std::lock_guard<std::mutex> lock(InputLock());
    old = state->capture;
    state->capture = nullptr;
  }
  // Succeeds even when nothing held the capture.
  if (old && IsWindow(old)) SendInternal(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return MyWindow(&InputState::capture); }

BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) {
  std::shared_ptr<ThreadQueue> from = QueueOf(attach);
  std::shared_ptr<ThreadQueue> to = QueueOf(attach_to);
  if (!from || !to || attach == attach_to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(InputLock());
  if (do_attach) {
    std::shared_ptr<InputState> old = from->input_state;
    std::shared_ptr<InputState> shared = to->input_state;
    // Every queue that shared `from`'s state moves over, so a whole group joins. For example, if A
    // and B are attached and A is then attached to C, all three share C's state.
    ForEachQueue([&](ThreadQueue& queue) {
      if (queue.input_state == old) queue.input_state = shared;
    });
  } else {
    if (from->input_state != to->input_state) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Detaching gives `from` a fresh, empty state, so its focus, active and capture windows are
    // lost. The other threads keep the shared state.
    from->input_state = std::make_shared<InputState>();
  }
  return TRUE;
}

}  // namespace win32
