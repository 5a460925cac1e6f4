// Message queues, one per thread, made on the thread's first window or message call.
//
// PostMessageW appends to the queue of the window's thread (a window of another process is
// reached through that process's endpoint; only the numbers travel). SendMessageW calls the
// window procedure directly on the owner thread; from another thread it waits until the
// owner has handled the message, and while waiting the sender handles messages sent to its
// own thread, so two threads sending to each other never deadlock. GetMessageW and
// PeekMessageW first handle messages sent from other threads, then return posted messages
// in order (input converted as it is taken out), then WM_QUIT once the queue holds no posted
// message, then WM_PAINT for a window with an invalid region, then WM_TIMER for a timer
// that is due, as on Windows.
#pragma once

#include "win32/kernel32/handles.h"
#include "win32/types.h"
#include "win32/user32/window.h"

namespace win32 {

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(MSG) == 28);
#endif

// FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist. A null window
// posts a thread message to the calling thread.
WIN32_IMPORT BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// FALSE with ERROR_INVALID_THREAD_ID for a thread without a queue.
WIN32_IMPORT BOOL WINAPI PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam,
                                            LPARAM lparam);
// 0 with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist; a window of another
// process is not reachable by SendMessageW here (its numbers could be posted instead).
WIN32_IMPORT LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Posts to another thread without waiting; on the owner thread it is SendMessageW.
WIN32_IMPORT BOOL WINAPI SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
WIN32_IMPORT LRESULT WINAPI SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                                UINT flags, UINT timeout, ULONG_PTR* result);

// TRUE for a message, FALSE for WM_QUIT, -1 for an invalid window filter.
WIN32_IMPORT BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;
WIN32_IMPORT BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max,
                                      UINT remove);
// Posts WM_CHAR (or WM_SYSCHAR) for a WM_KEYDOWN (WM_SYSKEYDOWN) of a key that types a
// character; TRUE when it did.
WIN32_IMPORT BOOL WINAPI TranslateMessage(const MSG* msg);
// Calls the procedure of msg->hwnd (a WM_TIMER with a callback in lParam calls that).
WIN32_IMPORT LRESULT WINAPI DispatchMessageW(const MSG* msg);
WIN32_IMPORT void WINAPI PostQuitMessage(int exit_code);
WIN32_IMPORT BOOL WINAPI WaitMessage();
// TRUE while the current thread is handling a message sent from another thread.
WIN32_IMPORT BOOL WINAPI InSendMessage();
WIN32_IMPORT BOOL WINAPI ReplyMessage(LRESULT result);
WIN32_IMPORT LONG WINAPI GetMessageTime();
WIN32_IMPORT DWORD WINAPI GetMessagePos();
// A message number in 0xC000..0xFFFF, the same for the same name (case-insensitive) in
// every process of the machine.
WIN32_IMPORT UINT WINAPI RegisterWindowMessageW(LPCWSTR name);

constexpr UINT QS_KEY = 0x0001;
constexpr UINT QS_MOUSEMOVE = 0x0002;
constexpr UINT QS_MOUSEBUTTON = 0x0004;
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_TIMER = 0x0010;
constexpr UINT QS_PAINT = 0x0020;
constexpr UINT QS_SENDMESSAGE = 0x0040;
constexpr UINT QS_HOTKEY = 0x0080;
constexpr UINT QS_ALLPOSTMESSAGE = 0x0100;
constexpr UINT QS_RAWINPUT = 0x0400;
constexpr UINT QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr UINT QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
constexpr UINT QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr UINT QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;
constexpr DWORD MWMO_WAITALL = 0x0001;
constexpr DWORD MWMO_ALERTABLE = 0x0002;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;
// Waits for the handles (any, or all with `wait_all`) or for new input of `wake_mask` in the
// calling thread's queue: input that arrived since GetMessageW/PeekMessageW last looked at
// the queue, as on Windows. WAIT_OBJECT_0 + count means the queue.
WIN32_IMPORT DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles,
                                                    BOOL wait_all, DWORD milliseconds,
                                                    DWORD wake_mask);
WIN32_IMPORT DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles,
                                                      DWORD milliseconds, DWORD wake_mask,
                                                      DWORD flags);
// The QS_* bits of what is in the queue (high word) and what arrived since last looked
// (low word).
WIN32_IMPORT DWORD WINAPI GetQueueStatus(UINT flags);

// The state of a key as of the last message taken from the queue: the high bit (negative)
// when down.
WIN32_IMPORT int16_t WINAPI GetKeyState(int vk);
WIN32_IMPORT int16_t WINAPI GetAsyncKeyState(int vk);

// ---- Timers -------------------------------------------------------------------------------
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
// With a window: replaces that window's timer of the same id and returns the id. Without
// one: a new id. WM_TIMER is generated when the queue is otherwise empty, at most one
// pending per timer, as on Windows.
WIN32_IMPORT UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
WIN32_IMPORT BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id);

}  // namespace win32
