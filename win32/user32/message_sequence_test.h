// Expected message sequences for user32's tests, in the manner of Wine's message tests: a
// recorder that window procedures feed, and one check that compares what they received with a
// named sequence, entry by entry. A sequence is Windows' own: entries that Windows sends only
// in some versions or configurations (painting of the frame, input methods) are optional.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win32/kernel32/threads.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace kxtest {

// How a message reached its window procedure: sent (called directly, or by another thread's
// SendMessageW) or posted (taken from the queue and dispatched).
enum Via { kSent, kPosted };

struct ExpectedMessage {
  win32::UINT message;
  Via via = kSent;
  std::optional<win32::WPARAM> wparam;  // none: any
  win32::HWND hwnd = nullptr;           // null: the window the check names
  std::optional<win32::LPARAM> lparam;  // none: any
  bool optional = false;                // may be absent
};
using MessageSequence = std::vector<ExpectedMessage>;

// An entry that may be absent.
inline ExpectedMessage Optional(ExpectedMessage entry) {
  entry.optional = true;
  return entry;
}

// Messages of Windows that the sequences here may hold, beyond what win32/ names.
constexpr win32::UINT WM_QUERYNEWPALETTE = 0x030F;
constexpr win32::UINT WM_IME_SETCONTEXT = 0x0281;
constexpr win32::UINT WM_IME_NOTIFY = 0x0282;

// Messages Windows sends for its own purposes, which no sequence is about (Wine's tests leave
// them out too): icons, accessibility, the choice of an input method, changes of the system's
// settings, time and devices, the desktop compositor, the theme engine's undocumented
// 0x0090..0x0095, and registered messages.
inline bool IgnoredMessage(win32::UINT message) {
  constexpr win32::UINT kGetIcon = 0x007F, kGetObject = 0x003D, kImeSelect = 0x0285,
                        kSettingChange = 0x001A, kTimeChange = 0x001E, kDisplayChange = 0x007E,
                        kDeviceChange = 0x0219, kDwmRenderingChanged = 0x031F;
  return message >= 0xC000 || (message >= 0x0090 && message <= 0x0095) || message == kGetIcon ||
         message == kGetObject || message == kImeSelect || message == kSettingChange ||
         message == kTimeChange || message == kDisplayChange || message == kDeviceChange ||
         message == kDwmRenderingChanged;
}

struct RecordedMessage {
  win32::HWND hwnd;
  win32::UINT message;
  win32::WPARAM wparam;
  win32::LPARAM lparam;
  Via via;
  win32::DWORD thread;
};

// What window procedures received, in order, from any thread.
class MessageRecorder {
 public:
  // Called by a window procedure as a message comes in. A message is posted when it is the one
  // Dispatch hands to the procedure; whatever that procedure causes meanwhile is sent.
  void Record(win32::HWND hwnd, win32::UINT message, win32::WPARAM wparam, win32::LPARAM lparam) {
    if (IgnoredMessage(message)) return;
    Via via = kSent;
    if (dispatching_ && dispatching_->hwnd == hwnd && dispatching_->message == message &&
        dispatching_->wParam == wparam && dispatching_->lParam == lparam) {
      via = kPosted;
      dispatching_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(
        RecordedMessage{hwnd, message, wparam, lparam, via, win32::GetCurrentThreadId()});
  }

  // DispatchMessageW, with the message recorded as posted.
  win32::LRESULT Dispatch(const win32::MSG& msg) {
    const win32::MSG* outer = std::exchange(dispatching_, &msg);
    win32::LRESULT result = win32::DispatchMessageW(&msg);
    dispatching_ = outer;
    return result;
  }

  // Translates and dispatches everything queued, without waiting.
  void Pump() {
    win32::MSG msg;
    while (win32::PeekMessageW(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
      win32::TranslateMessage(&msg);
      Dispatch(msg);
    }
  }

  std::vector<RecordedMessage> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(seen_, {});
  }
  void Clear() { Take(); }

 private:
  std::mutex mu_;
  std::vector<RecordedMessage> seen_;
  static inline thread_local const win32::MSG* dispatching_ = nullptr;
};

inline std::string MessageName(win32::UINT message) {
  using namespace win32;
  static const std::pair<UINT, const char*> kNames[] = {
      {WM_CREATE, "WM_CREATE"},
      {WM_DESTROY, "WM_DESTROY"},
      {WM_MOVE, "WM_MOVE"},
      {WM_SIZE, "WM_SIZE"},
      {WM_ACTIVATE, "WM_ACTIVATE"},
      {WM_SETFOCUS, "WM_SETFOCUS"},
      {WM_KILLFOCUS, "WM_KILLFOCUS"},
      {WM_ENABLE, "WM_ENABLE"},
      {WM_SETTEXT, "WM_SETTEXT"},
      {WM_GETTEXT, "WM_GETTEXT"},
      {WM_PAINT, "WM_PAINT"},
      {WM_CLOSE, "WM_CLOSE"},
      {WM_QUIT, "WM_QUIT"},
      {WM_ERASEBKGND, "WM_ERASEBKGND"},
      {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
      {WM_ACTIVATEAPP, "WM_ACTIVATEAPP"},
      {WM_CANCELMODE, "WM_CANCELMODE"},
      {WM_GETMINMAXINFO, "WM_GETMINMAXINFO"},
      {WM_WINDOWPOSCHANGING, "WM_WINDOWPOSCHANGING"},
      {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"},
      {WM_NCCREATE, "WM_NCCREATE"},
      {WM_NCDESTROY, "WM_NCDESTROY"},
      {WM_NCCALCSIZE, "WM_NCCALCSIZE"},
      {WM_NCHITTEST, "WM_NCHITTEST"},
      {WM_NCPAINT, "WM_NCPAINT"},
      {WM_NCACTIVATE, "WM_NCACTIVATE"},
      {WM_NCMOUSEMOVE, "WM_NCMOUSEMOVE"},
      {WM_NCLBUTTONDOWN, "WM_NCLBUTTONDOWN"},
      {WM_NCLBUTTONUP, "WM_NCLBUTTONUP"},
      {WM_NCLBUTTONDBLCLK, "WM_NCLBUTTONDBLCLK"},
      {WM_KEYDOWN, "WM_KEYDOWN"},
      {WM_KEYUP, "WM_KEYUP"},
      {WM_CHAR, "WM_CHAR"},
      {WM_SYSKEYDOWN, "WM_SYSKEYDOWN"},
      {WM_SYSKEYUP, "WM_SYSKEYUP"},
      {WM_SYSCHAR, "WM_SYSCHAR"},
      {WM_SYSCOMMAND, "WM_SYSCOMMAND"},
      {WM_TIMER, "WM_TIMER"},
      {WM_MOUSEMOVE, "WM_MOUSEMOVE"},
      {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"},
      {WM_LBUTTONUP, "WM_LBUTTONUP"},
      {WM_LBUTTONDBLCLK, "WM_LBUTTONDBLCLK"},
      {WM_RBUTTONDOWN, "WM_RBUTTONDOWN"},
      {WM_RBUTTONUP, "WM_RBUTTONUP"},
      {WM_MOUSELEAVE, "WM_MOUSELEAVE"},
      {WM_PARENTNOTIFY, "WM_PARENTNOTIFY"},
      {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"},
      {WM_IME_SETCONTEXT, "WM_IME_SETCONTEXT"},
      {WM_IME_NOTIFY, "WM_IME_NOTIFY"},
      {WM_QUERYNEWPALETTE, "WM_QUERYNEWPALETTE"},
  };
  for (const auto& [number, name] : kNames)
    if (number == message) return name;
  char text[32];
  if (message >= WM_USER && message < WM_APP)
    std::snprintf(text, sizeof text, "WM_USER+%u", message - WM_USER);
  else
    std::snprintf(text, sizeof text, "0x%04x", message);
  return text;
}

namespace internal {

inline std::string Describe(win32::UINT message, Via via, std::optional<win32::WPARAM> wparam,
                            std::optional<win32::LPARAM> lparam, win32::HWND hwnd,
                            bool optional = false) {
  std::string text =
      (optional ? "opt " : "") + MessageName(message) + (via == kPosted ? " posted" : " sent");
  if (wparam) text += " wp=" + std::to_string(*wparam);
  if (lparam) {
    char hex[32];
    std::snprintf(hex, sizeof hex, " lp=0x%llx", static_cast<unsigned long long>(*lparam));
    text += hex;
  }
  if (hwnd) text += " to " + std::to_string(reinterpret_cast<uintptr_t>(hwnd));
  return text;
}

inline bool Matches(const RecordedMessage& g, const ExpectedMessage& w, win32::HWND hwnd) {
  const win32::HWND to = w.hwnd ? w.hwnd : hwnd;
  return g.message == w.message && g.via == w.via && g.hwnd == to &&
         (!w.wparam || g.wparam == *w.wparam) && (!w.lparam || g.lparam == *w.lparam);
}

}  // namespace internal

// Whether `got` is exactly `want`, where an optional entry may be missing; the failure lists
// both, entry by entry, and marks where they differ. Entries without a window are for `hwnd`.
inline ::testing::AssertionResult OkSequence(const std::vector<RecordedMessage>& got,
                                             const MessageSequence& want, win32::HWND hwnd) {
  bool same = true;
  std::string table;
  size_t g = 0, w = 0;
  while (g < got.size() || w < want.size()) {
    const bool match =
        g < got.size() && w < want.size() && internal::Matches(got[g], want[w], hwnd);
    if (!match && w < want.size() && want[w].optional) {
      ++w;  // absent, as it may be
      continue;
    }
    std::string expected = "-", actual = "-";
    if (w < want.size()) {
      const ExpectedMessage& e = want[w];
      const win32::HWND to = e.hwnd ? e.hwnd : hwnd;
      expected = internal::Describe(e.message, e.via, e.wparam, e.lparam, to == hwnd ? nullptr : to,
                                    e.optional);
    }
    if (g < got.size()) {
      const RecordedMessage& r = got[g];
      // The lParam is shown only where the expected entry names one.
      const bool show_lparam = w < want.size() && want[w].lparam;
      actual = internal::Describe(r.message, r.via, r.wparam,
                                  show_lparam ? std::optional(r.lparam) : std::nullopt,
                                  r.hwnd == hwnd ? nullptr : r.hwnd);
    }
    same = same && match;
    char line[200];
    std::snprintf(line, sizeof line, "%s %2zu  %-48s %s\n", match ? " " : ">", g, expected.c_str(),
                  actual.c_str());
    table += line;
    if (w < want.size()) ++w;
    if (g < got.size()) ++g;
  }
  if (same) return ::testing::AssertionSuccess();
  char head[160];
  std::snprintf(head, sizeof head, "sequence differs (window %zu):\n    %-48s %s\n",
                static_cast<size_t>(reinterpret_cast<uintptr_t>(hwnd)), "expected", "got");
  return ::testing::AssertionFailure() << head << table;
}

}  // namespace kxtest
