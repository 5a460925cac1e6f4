// Message sequences, in the manner of Wine's user32 message tests: every message a window
// procedure receives is recorded and compared with the exact expected sequence. Built for both
// targets: on Windows the system's user32 answers.
#include "win32/user32/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"
#include "win32/user32/message_sequence_test.h"
#include "win32/user32/paint.h"
#include "win32/user32/window.h"

#if !defined(_WIN32)
#include "win32/user32/display.h"
#endif

namespace {

using namespace win32;
using namespace std::chrono_literals;

using kxtest::kPosted;
using kxtest::kSent;
using kxtest::MessageSequence;
using kxtest::Optional;
using kxtest::WM_IME_NOTIFY;
using kxtest::WM_IME_SETCONTEXT;
using kxtest::WM_QUERYNEWPALETTE;

kxtest::MessageRecorder g_recorder;

void Clear() { g_recorder.Clear(); }
void Pump() { g_recorder.Pump(); }

// Messages 0x400.. answer their own number plus what a test set; the rest go to
// DefWindowProcW.
std::atomic<HWND> g_send_back_to{nullptr};

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  g_recorder.Record(hwnd, msg, wparam, lparam);
  if (msg == WM_USER && g_send_back_to.load()) {
    // A nested send back to the thread that is waiting for this one.
    EXPECT_TRUE(InSendMessage());
    return SendMessageW(g_send_back_to.load(), WM_USER + 1, 0, 0) + 1;
  }
  if (msg >= WM_USER && msg < WM_APP) return static_cast<LRESULT>(msg - WM_USER + 40);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Each test registers its classes and unregisters them at its end.
constexpr char16_t kClass[] = u"RecordingWindow";

void Register(const char16_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.style = CS_DBLCLKS;
  ASSERT_NE(RegisterClassExW(&wc), 0) << GetLastError();
}

HWND TopLevel(DWORD style = WS_OVERLAPPEDWINDOW) {
  return CreateWindowExW(0, kClass, u"top", style, 10, 20, 200, 100, nullptr, nullptr, nullptr,
                         nullptr);
}

// Whether the window procedures received exactly `want` since the last look; entries
// without a window are for `hwnd`.
::testing::AssertionResult Received(const MessageSequence& want, HWND hwnd) {
  return kxtest::OkSequence(g_recorder.Take(), want, hwnd);
}

// What an overlapped window receives as CreateWindowExW makes it, hidden: its size and place
// come when it is first shown.
const MessageSequence kTopLevelCreation = {
    {WM_GETMINMAXINFO}, {WM_NCCREATE}, {WM_NCCALCSIZE, kSent, FALSE}, {WM_CREATE}};
// ShowWindow(SW_SHOW) of a hidden overlapped window, never shown before, of an inactive
// thread: it is activated and takes the focus before WM_WINDOWPOSCHANGED, then learns its size
// and place. Windows paints the frame on the way where it has one, and tells the input method.
const MessageSequence kShowActivates = {{WM_SHOWWINDOW, kSent, TRUE},
                                        {WM_WINDOWPOSCHANGING},
                                        Optional({WM_NCPAINT}),
                                        Optional({WM_GETTEXT}),
                                        Optional({WM_ERASEBKGND}),
                                        Optional({WM_QUERYNEWPALETTE}),
                                        Optional({WM_WINDOWPOSCHANGING}),
                                        {WM_ACTIVATEAPP, kSent, TRUE},
                                        {WM_NCACTIVATE, kSent, TRUE},
                                        Optional({WM_GETTEXT}),
                                        {WM_ACTIVATE, kSent, WA_ACTIVE},
                                        Optional({WM_IME_SETCONTEXT, kSent, TRUE}),
                                        Optional({WM_IME_NOTIFY}),
                                        {WM_SETFOCUS, kSent, 0},
                                        Optional({WM_NCPAINT}),
                                        Optional({WM_GETTEXT}),
                                        Optional({WM_ERASEBKGND}),
                                        {WM_WINDOWPOSCHANGED},
                                        Optional({WM_NCCALCSIZE}),
                                        Optional({WM_NCPAINT}),
                                        Optional({WM_ERASEBKGND}),
                                        {WM_SIZE, kSent, SIZE_RESTORED},
                                        {WM_MOVE}};
// ShowWindow(SW_HIDE) of the active window.
const MessageSequence kHideDeactivates = {{WM_SHOWWINDOW, kSent, FALSE},
                                          {WM_WINDOWPOSCHANGING},
                                          {WM_WINDOWPOSCHANGED},
                                          Optional({WM_SIZE}),
                                          Optional({WM_MOVE}),
                                          {WM_NCACTIVATE, kSent, FALSE},
                                          {WM_ACTIVATE, kSent, WA_INACTIVE},
                                          {WM_ACTIVATEAPP, kSent, FALSE},
                                          {WM_KILLFOCUS, kSent, 0},
                                          Optional({WM_IME_SETCONTEXT, kSent, FALSE}),
                                          Optional({WM_IME_NOTIFY})};
// DefWindowProcW's WM_CLOSE.
const MessageSequence kCloseDestroys = {{WM_CLOSE}, {WM_DESTROY}, {WM_NCDESTROY}};

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(place_.ok());
    Register(kClass, RecordingProc);
    Pump();
    Clear();
    g_send_back_to = nullptr;
  }
  void TearDown() override {
    Pump();
    Clear();
    EXPECT_TRUE(UnregisterClassW(kClass, nullptr)) << "a window is left: " << GetLastError();
  }
  kxtest::Scratch place_;
};

TEST_F(MessageTest, CreationAndDestructionInWindowsOrder) {
  HWND parent = TopLevel();
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(Received(kTopLevelCreation, parent)) << "top-level creation";
  HWND child = CreateWindowExW(0, kClass, u"child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, parent,
                               reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  // Under a hidden parent a child is shown by its style alone.
  EXPECT_TRUE(Received({{WM_NCCREATE},
                        {WM_NCCALCSIZE, kSent, FALSE},
                        {WM_CREATE},
                        {WM_SIZE, kSent, SIZE_RESTORED},
                        {WM_MOVE},
                        {WM_PARENTNOTIFY, kSent, WM_CREATE | (7 << 16), parent},
                        {WM_SHOWWINDOW, kSent, TRUE}},
                       child))
      << "child creation";
  char16_t title[16];
  EXPECT_EQ(GetWindowTextW(parent, title, 16), 3);  // set by DefWindowProcW's WM_NCCREATE
  EXPECT_EQ(std::u16string(title), u"top");
  Clear();

  ASSERT_TRUE(DestroyWindow(parent));
  // WM_DESTROY parents first, WM_NCDESTROY children first.
  EXPECT_TRUE(Received({{WM_DESTROY},
                        {WM_DESTROY, kSent, {}, child},
                        {WM_NCDESTROY, kSent, {}, child},
                        {WM_NCDESTROY}},
                       parent))
      << "destruction";
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(parent));
  const DWORD destroy_error = GetLastError();
  if (!kxtest::RunningOnWine()) {  // Wine 8 answers ERROR_ACCESS_DENIED, as for another thread's
    EXPECT_EQ(destroy_error, ERROR_INVALID_WINDOW_HANDLE);
  }
}

// What a window hears as it is made hidden and as it is first shown without activation, by its
// kind: an overlapped window is asked for its limits and learns its size and place when first
// shown, a popup and a child learn them as they are made; a child also tells its parent.
TEST_F(MessageTest, CreationAndFirstShowByKindOfWindow) {
  constexpr UINT kNotifyFormat = 0x0055, kQueryUiState = 0x0129;  // optional on Windows
  HWND parent = TopLevel(WS_POPUP | WS_VISIBLE);
  ASSERT_NE(parent, nullptr);
  struct Case {
    const char* kind;
    DWORD style;
    MessageSequence made, shown;
  };
  const Case cases[] = {
      {"overlapped",
       WS_OVERLAPPEDWINDOW,
       {{WM_GETMINMAXINFO}, {WM_NCCREATE}, {WM_NCCALCSIZE, kSent, FALSE}, {WM_CREATE}},
       {Optional({kNotifyFormat}),
        Optional({kQueryUiState}),
        Optional({WM_WINDOWPOSCHANGING}),
        Optional({WM_GETMINMAXINFO}),
        Optional({WM_NCCALCSIZE}),
        Optional({WM_WINDOWPOSCHANGED}),
        {WM_SHOWWINDOW, kSent, TRUE},
        {WM_WINDOWPOSCHANGING},
        Optional({WM_NCPAINT}),
        Optional({WM_GETTEXT}),
        Optional({WM_ERASEBKGND}),
        {WM_WINDOWPOSCHANGED},
        Optional({WM_NCCALCSIZE}),
        Optional({WM_NCPAINT}),
        Optional({WM_ERASEBKGND}),
        {WM_SIZE, kSent, SIZE_RESTORED},
        {WM_MOVE}}},
      {"popup",
       WS_POPUP,
       {{WM_NCCREATE},
        {WM_NCCALCSIZE, kSent, FALSE},
        {WM_CREATE},
        {WM_SIZE, kSent, SIZE_RESTORED},
        {WM_MOVE}},
       {{WM_SHOWWINDOW, kSent, TRUE},
        {WM_WINDOWPOSCHANGING},
        Optional({WM_NCPAINT}),
        Optional({WM_ERASEBKGND}),
        {WM_WINDOWPOSCHANGED},
        Optional({WM_NCPAINT}),
        Optional({WM_ERASEBKGND})}},
      {"child",
       WS_CHILD,
       {{WM_NCCREATE},
        {WM_NCCALCSIZE, kSent, FALSE},
        {WM_CREATE},
        {WM_SIZE, kSent, SIZE_RESTORED},
        {WM_MOVE},
        {WM_PARENTNOTIFY, kSent, WM_CREATE, parent}},
       {{WM_SHOWWINDOW, kSent, TRUE},
        {WM_WINDOWPOSCHANGING},
        Optional({WM_ERASEBKGND, kSent, {}, parent}),
        Optional({WM_NCPAINT}),  // Wine 8 paints the child on the way
        Optional({WM_ERASEBKGND}),
        {WM_WINDOWPOSCHANGED}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Pump();
    Clear();
    HWND hwnd = CreateWindowExW(0, kClass, u"made", c.style, 30, 40, 120, 80,
                                (c.style & WS_CHILD) ? parent : nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(Received(c.made, hwnd)) << "made";
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOWNA));
    EXPECT_TRUE(Received(c.shown, hwnd)) << "first shown";
    EXPECT_TRUE(DestroyWindow(hwnd));
  }
  DestroyWindow(parent);
}

// A window procedure that refuses one message with one answer.
UINT g_refused_msg;
LRESULT g_refused_answer;
LRESULT CALLBACK RefusingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  g_recorder.Record(hwnd, msg, wparam, lparam);
  if (msg == g_refused_msg) return g_refused_answer;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

TEST_F(MessageTest, CreationFailsWhenNcCreateOrCreateRefuse) {
  struct Case {
    UINT refused;
    LRESULT answer;
    MessageSequence want;
  };
  Register(u"RefusingWindow", RefusingProc);
  const Case cases[] = {
      {WM_NCCREATE, FALSE, {{WM_GETMINMAXINFO}, {WM_NCCREATE}, {WM_NCDESTROY}}},
      // "The window is destroyed" (WM_CREATE's documentation): WM_DESTROY, WM_NCDESTROY.
      {WM_CREATE,
       -1,
       {{WM_GETMINMAXINFO},
        {WM_NCCREATE},
        {WM_NCCALCSIZE},
        {WM_CREATE},
        {WM_DESTROY},
        {WM_NCDESTROY}}},
  };
  for (const Case& c : cases) {
    g_refused_msg = c.refused;
    g_refused_answer = c.answer;
    Clear();
    HWND hwnd = CreateWindowExW(0, u"RefusingWindow", u"x", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                nullptr, nullptr, nullptr);
    EXPECT_EQ(hwnd, nullptr);
    std::vector<kxtest::RecordedMessage> seen = g_recorder.Take();
    const HWND made = seen.empty() ? nullptr : seen.front().hwnd;
    MessageSequence want = c.want;
    if (c.refused == WM_CREATE && kxtest::RunningOnWine()) {
      // Wine 8 frees the window with WM_NCDESTROY alone.
      want.erase(want.end() - 2);
    }
    EXPECT_TRUE(kxtest::OkSequence(seen, want, made)) << "refusing 0x" << std::hex << c.refused;
    EXPECT_FALSE(IsWindow(made));
  }
  EXPECT_TRUE(UnregisterClassW(u"RefusingWindow", nullptr));
}

TEST_F(MessageTest, ShowAndHideActivateAndFocus) {
  HWND hwnd = TopLevel();
  ASSERT_NE(hwnd, nullptr);
  Clear();
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
  EXPECT_TRUE(Received(kShowActivates, hwnd)) << "show";
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetActiveWindow(), hwnd);
  EXPECT_EQ(GetFocus(), hwnd);
  EXPECT_EQ(GetForegroundWindow(), hwnd);

  EXPECT_TRUE(ShowWindow(hwnd, SW_SHOW));  // already visible: nothing happens
  EXPECT_TRUE(Received({}, hwnd)) << "show again";

  EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
  EXPECT_TRUE(Received(kHideDeactivates, hwnd)) << "hide";
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
  DestroyWindow(hwnd);
}

TEST_F(MessageTest, FocusMovesBetweenChildren) {
  HWND top = TopLevel(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND a = CreateWindowExW(0, kClass, u"a", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, nullptr,
                           nullptr, nullptr);
  HWND b = CreateWindowExW(0, kClass, u"b", WS_CHILD | WS_VISIBLE, 10, 0, 10, 10, top, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(top && a && b);
  Clear();
  EXPECT_EQ(SetFocus(a), top);
  EXPECT_EQ(SetFocus(b), a);
  // The input method follows the focus where Windows has one.
  EXPECT_TRUE(Received({{WM_KILLFOCUS, kSent, reinterpret_cast<WPARAM>(a), top},
                        Optional({WM_IME_SETCONTEXT, kSent, FALSE, top}),
                        Optional({WM_IME_SETCONTEXT, kSent, TRUE, a}),
                        {WM_SETFOCUS, kSent, reinterpret_cast<WPARAM>(top), a},
                        {WM_KILLFOCUS, kSent, reinterpret_cast<WPARAM>(b), a},
                        Optional({WM_IME_SETCONTEXT, kSent, FALSE, a}),
                        Optional({WM_IME_SETCONTEXT, kSent, TRUE, b}),
                        {WM_SETFOCUS, kSent, reinterpret_cast<WPARAM>(a), b}},
                       top))
      << "focus";
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(SetCapture(a), nullptr);
  EXPECT_EQ(GetCapture(), a);
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_TRUE(Received({{WM_CAPTURECHANGED}}, a)) << "capture";
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(top);
}

TEST_F(MessageTest, DefWindowProcClosesMinimisesAndHitTests) {
  HWND hwnd = TopLevel();
  Clear();
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Received(kCloseDestroys, hwnd)) << "WM_CLOSE";
  EXPECT_FALSE(IsWindow(hwnd));

  hwnd = TopLevel();
  Clear();
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(
      Received({{WM_SYSCOMMAND, kSent, SC_CLOSE}, {WM_CLOSE}, {WM_DESTROY}, {WM_NCDESTROY}}, hwnd))
      << "SC_CLOSE";
  EXPECT_FALSE(IsWindow(hwnd));

  // A popup has no frame on Windows either: the whole window is its client area.
  hwnd = TopLevel(WS_POPUP | WS_VISIBLE);
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(hwnd));
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(hwnd));
  RECT r;
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 210);
  EXPECT_EQ(r.bottom, 120);
  struct Hit {
    int x, y;
    LRESULT want;
  };
  for (const Hit& h : {Hit{10, 20, HTCLIENT}, Hit{209, 119, HTCLIENT}, Hit{210, 50, HTNOWHERE},
                       Hit{9, 50, HTNOWHERE}}) {
    LPARAM point = (h.x & 0xFFFF) | ((h.y & 0xFFFF) << 16);
    EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, point), h.want) << h.x << "," << h.y;
  }
  DestroyWindow(hwnd);
}

TEST_F(MessageTest, SentBeforePostedAndQuitAfterThePosted) {
  HWND hwnd = TopLevel();
  Clear();
  std::thread other([&] {
    EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 1, 1, 0));
    EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 2, 2, 0));
    // Blocks until the window's thread has handled it, which it does before the posted ones.
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 3, 3, 0), 43);
  });
  // The sent message is pending (and so the two posted before it) before this thread looks.
  EXPECT_TRUE(kxtest::PollFor(
      [] { return (GetQueueStatus(QS_SENDMESSAGE) & (QS_SENDMESSAGE << 16)) != 0; }, 10s, 1ms));
  MSG msg;
  std::vector<UINT> dispatched;
  while (dispatched.size() < 2 && GetMessageW(&msg, nullptr, 0, 0)) {
    dispatched.push_back(msg.message);
    g_recorder.Dispatch(msg);
  }
  other.join();
  EXPECT_TRUE(Received(
      {{WM_USER + 3, kSent, 3}, {WM_USER + 1, kPosted, 1}, {WM_USER + 2, kPosted, 2}}, hwnd))
      << "sent then posted";

  // WM_QUIT comes once the posted messages are gone, whenever it was posted.
  PostMessageW(hwnd, WM_USER + 4, 0, 0);
  PostQuitMessage(3);
  PostMessageW(hwnd, WM_USER + 5, 0, 0);
  while (GetMessageW(&msg, nullptr, 0, 0)) g_recorder.Dispatch(msg);
  EXPECT_TRUE(Received({{WM_USER + 4, kPosted}, {WM_USER + 5, kPosted}}, hwnd));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // taken once
  DestroyWindow(hwnd);
}

TEST_F(MessageTest, QuitPassesEveryFilterOnceNoPostedMessageDoes) {
  HWND hwnd = TopLevel();
  HWND other = TopLevel();
  const HWND thread_messages = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
  struct Case {
    HWND filter;
    UINT lo, hi;
  };
  const Case cases[] = {
      {nullptr, WM_USER, WM_USER},     // a range without WM_QUIT
      {hwnd, WM_USER, WM_USER + 100},  // a window and a range
      {other, 0, 0},                   // a window the posted message is not for
      {thread_messages, WM_PAINT, WM_PAINT},
      {nullptr, WM_KEYFIRST, WM_KEYLAST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "filter " << c.filter << " 0x" << std::hex << c.lo << "..0x" << c.hi);
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 0));     // eligible for some filters
    ASSERT_TRUE(PostMessageW(hwnd, WM_APP + 1, 2, 0));  // eligible for none
    PostQuitMessage(9);
    const bool user_first = (!c.filter || c.filter == hwnd) && WM_USER >= c.lo && WM_USER <= c.hi;
    MSG msg{};
    if (user_first) {
      ASSERT_TRUE(PeekMessageW(&msg, c.filter, c.lo, c.hi, PM_REMOVE));
      EXPECT_EQ(msg.message, WM_USER);
    }
    ASSERT_TRUE(PeekMessageW(&msg, c.filter, c.lo, c.hi, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(GetMessageW(&msg, c.filter, c.lo, c.hi), FALSE);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 9u);
    // What the filter left out is still there, without the quit.
    std::vector<UINT> rest;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) rest.push_back(msg.message);
    std::vector<UINT> want{WM_APP + 1};
    if (!user_first) want.insert(want.begin(), WM_USER);
    EXPECT_EQ(rest, want);
  }
  DestroyWindow(other);
  DestroyWindow(hwnd);
}

// Takes the first message of the filter out, waiting up to 10 seconds for it.
bool TakeMessage(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  const DWORD start = GetTickCount();
  while (!PeekMessageW(msg, hwnd, lo, hi, PM_REMOVE)) {
    if (GetTickCount() - start > 10000) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return true;
}

// Moves the cursor to `screen`, over the visible window `hwnd`, which gets a mouse move for it:
// on Windows through the system's cursor, on the stand-in as input from its display.
void MoveCursorOver(HWND hwnd, POINT screen) {
#if defined(_WIN32)
  (void)hwnd;
  EXPECT_TRUE(SetCursorPos(screen.x, screen.y));
#else
  RECT r;
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  display::InputEvent move{display::InputEvent::kMouseMove};
  move.x = screen.x - r.left;
  move.y = screen.y - r.top;
  display::DeliverInput(hwnd, move);
#endif
}

// GetMessagePos and GetMessageTime answer the pt and time of the last message taken out,
// whatever its kind, and every message carries where the cursor is.
TEST_F(MessageTest, MessagePosAndTimeAreThoseOfTheLastMessage) {
  HWND hwnd = TopLevel(WS_POPUP | WS_VISIBLE);  // at 10, 20, without a frame
  Pump();
  const POINT cursor{41, 62};
  MoveCursorOver(hwnd, cursor);
  auto expect_taken = [&](const MSG& msg, UINT want, const char* what) {
    EXPECT_EQ(msg.message, want) << what;
    EXPECT_EQ(msg.pt.x, cursor.x) << what;
    EXPECT_EQ(msg.pt.y, cursor.y) << what;
    EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(cursor.x | (cursor.y << 16))) << what;
    EXPECT_EQ(GetMessageTime(), static_cast<LONG>(msg.time)) << what;
  };
  MSG msg;
  ASSERT_TRUE(TakeMessage(&msg, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE));
  expect_taken(msg, WM_MOUSEMOVE, "mouse move");

  ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 3, 0, 0));
  ASSERT_TRUE(GetMessageW(&msg, nullptr, WM_USER + 3, WM_USER + 3));
  expect_taken(msg, WM_USER + 3, "posted");

  InvalidateRect(hwnd, nullptr, FALSE);
  ASSERT_TRUE(PeekMessageW(&msg, hwnd, WM_PAINT, WM_PAINT, PM_REMOVE));
  expect_taken(msg, WM_PAINT, "paint");
  ValidateRect(hwnd, nullptr);

  ASSERT_EQ(SetTimer(hwnd, 3, USER_TIMER_MINIMUM, nullptr), 3u);
  ASSERT_TRUE(GetMessageW(&msg, hwnd, WM_TIMER, WM_TIMER));
  expect_taken(msg, WM_TIMER, "timer");
  KillTimer(hwnd, 3);

  PostQuitMessage(0);
  ASSERT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  expect_taken(msg, WM_QUIT, "quit");
  DestroyWindow(hwnd);
}

// A window on a thread of its own that runs a message loop until WM_QUIT.
class WindowThread {
 public:
  WindowThread() {
    thread_ = std::thread([this] {
      HWND hwnd = TopLevel();
      thread_id_ = GetCurrentThreadId();
      hwnd_ = hwnd;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) g_recorder.Dispatch(msg);
      DestroyWindow(hwnd);
    });
    EXPECT_TRUE(kxtest::PollFor([this] { return hwnd_.load() != nullptr; }, 10s, 1ms));
  }
  ~WindowThread() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::thread thread_;
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<DWORD> thread_id_{0};
};

TEST_F(MessageTest, CrossThreadSendHandlesANestedSendWhileWaiting) {
  HWND mine = TopLevel();
  WindowThread other;
  Clear();
  g_send_back_to = mine;
  // The other thread's procedure sends back to this thread, which is blocked in SendMessageW
  // and must handle that send meanwhile.
  EXPECT_EQ(SendMessageW(other.hwnd(), WM_USER, 0, 0), 42);
  g_send_back_to = nullptr;
  std::vector<kxtest::RecordedMessage> seen = g_recorder.Take();
  ASSERT_TRUE(kxtest::OkSequence(seen, {{WM_USER, kSent, {}, other.hwnd()}, {WM_USER + 1}}, mine));
  EXPECT_EQ(seen[1].thread, GetCurrentThreadId());  // run on the window's own thread
  EXPECT_NE(seen[0].thread, GetCurrentThreadId());
  DestroyWindow(mine);
}

TEST_F(MessageTest, TwoThreadsSendingToEachOtherNeverDeadlock) {
  HWND a = TopLevel();
  std::atomic<HWND> b{nullptr};
  constexpr int kRounds = 200;
  // Both threads arrive at a meeting before either goes on: meeting n (from 1) is over at 2n
  // arrivals. (GCC 12's std::barrier can miss a wake-up where it has no futex, as on Windows.)
  std::atomic<int> arrivals{0};
  auto meet = [&](int n) {
    arrivals++;
    while (arrivals.load() < 2 * n) std::this_thread::yield();
  };
  std::atomic<int> finished{0};
  // After its own send, a thread goes on handling sent messages until the other's send has
  // been answered too (PeekMessageW handles them), as a thread with a message loop would.
  auto round = [&](HWND to, UINT msg, int i) {
    meet(i + 1);
    LRESULT r = SendMessageW(to, msg, 0, 0);
    finished++;
    MSG unused;
    while (finished.load() < 2 * (i + 1)) PeekMessageW(&unused, nullptr, 0, 0, PM_NOREMOVE);
    return r;
  };
  std::atomic<int> b_ok{0};
  std::thread other([&] {
    HWND mine = TopLevel();
    b = mine;
    for (int i = 0; i < kRounds; ++i)
      if (round(a, WM_USER + 5, i) == 45) b_ok++;
    meet(kRounds + 1);
    DestroyWindow(mine);
  });
  EXPECT_TRUE(kxtest::PollFor([&] { return b.load() != nullptr; }, 10s, 1ms));
  int a_ok = 0;
  for (int i = 0; i < kRounds; ++i)
    if (round(b.load(), WM_USER + 6, i) == 46) a_ok++;
  meet(kRounds + 1);
  other.join();
  EXPECT_EQ(a_ok, kRounds);
  EXPECT_EQ(b_ok.load(), kRounds);
  DestroyWindow(a);
}

std::atomic<int> g_timer_calls{0};
void CALLBACK CountingTimerProc(HWND, UINT msg, UINT_PTR, DWORD) {
  EXPECT_EQ(msg, WM_TIMER);
  g_timer_calls++;
}

TEST_F(MessageTest, TimersComeWhenDueOnePendingAtATime) {
  HWND hwnd = TopLevel();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(SetTimer(hwnd, 5, 30, nullptr), 5u);
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  ASSERT_TRUE(KillTimer(hwnd, 5));
  EXPECT_FALSE(KillTimer(hwnd, 5));

  // However long the queue is not read, one WM_TIMER waits.
  ASSERT_EQ(SetTimer(hwnd, 6, 400, nullptr), 6u);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_TIMER), WAIT_OBJECT_0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  KillTimer(hwnd, 6);

  // A thread timer with a callback: DispatchMessageW calls it.
  g_timer_calls = 0;
  UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimerProc);
  ASSERT_NE(id, 0u);
  while (g_timer_calls == 0 && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_EQ(g_timer_calls.load(), 1);
  KillTimer(nullptr, id);
  // Killed: no WM_TIMER comes any more.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_TIMER), WAIT_TIMEOUT);
  DestroyWindow(hwnd);
}

TEST_F(MessageTest, MsgWaitWakesOnPostsEventsAndNewInputOnly) {
  HWND hwnd = TopLevel();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  Pump();  // the queue has been looked at: nothing is new

  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);

  std::thread poster([&] { PostMessageW(hwnd, WM_USER + 7, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();

  // Seen by PeekMessageW without removal: no longer new, so the wait does not end for it...
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);
  // ...unless input that is merely available is asked for.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0 + 1);
  Pump();

  std::thread setter([&] { SetEvent(event); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();

  // A message sent from another thread wakes a wait for QS_SENDMESSAGE.
  ResetEvent(event);
  std::thread sender([&] { EXPECT_EQ(SendMessageW(hwnd, WM_USER + 8, 0, 0), 48); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10000, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
  Pump();  // handles the sent message, which lets the sender go
  sender.join();
  CloseHandle(event);
  DestroyWindow(hwnd);
}

TEST_F(MessageTest, PostingToAWindowThatIsGoneFails) {
  HWND hwnd = TopLevel();
  DestroyWindow(hwnd);
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(hwnd, WM_USER, 0, 0), 0);
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, WM_USER, 0, 0));
  const DWORD post_error = GetLastError();
  if (!kxtest::RunningOnWine()) {  // Wine 8 answers ERROR_INVALID_PARAMETER for no such thread
    EXPECT_EQ(post_error, ERROR_INVALID_THREAD_ID);
  }

  // A thread that never called a window function has no queue to post to.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> quiet_id{0};
  std::thread quiet([&] {
    quiet_id = GetCurrentThreadId();
    WaitForSingleObject(done, INFINITE);
  });
  EXPECT_TRUE(kxtest::PollFor([&] { return quiet_id.load() != 0; }, 10s, 1ms));
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(quiet_id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  SetEvent(done);
  quiet.join();
  CloseHandle(done);
}

TEST_F(MessageTest, RegisteredMessagesAreSharedByName) {
  UINT a = RegisterWindowMessageW(u"KxTestMessage");
  UINT b = RegisterWindowMessageW(u"kxtestmessage");
  UINT c = RegisterWindowMessageW(u"KxOtherMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

}  // namespace
