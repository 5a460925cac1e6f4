// The stand-in's windows seen from outside: their numbers and rows in the machine's window
// table, windows of other processes of the machine, input from the display turned into
// messages, and headless frames.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"
#include "win32/machine/machine.h"
#include "win32/machine/store.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/message_sequence_test.h"
#include "win32/user32/paint.h"
#include "win32/user32/window.h"

namespace {

using namespace win32;

using kxtest::kPosted;
using kxtest::kSent;

kxtest::MessageRecorder g_recorder;

// Records what is dispatched to it; answers HTCAPTION in its top 20 pixels.
LRESULT CALLBACK InputProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCHITTEST) {
    RECT r;
    GetWindowRect(hwnd, &r);
    int y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
    if (y >= r.top && y < r.top + 20) return HTCAPTION;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
      msg == WM_NCLBUTTONDOWN || msg == WM_NCLBUTTONDBLCLK || msg == WM_CLOSE ||
      msg == WM_MOUSELEAVE || (msg >= WM_USER && msg < WM_APP))
    g_recorder.Record(hwnd, msg, wparam, lparam);
  if (msg == WM_NCLBUTTONDOWN || msg == WM_NCLBUTTONDBLCLK) return 0;  // no drag, no maximise
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Paints a blue background with a red square at (10,10)-(30,30), a half-transparent white
// strip at x 40..50 (replacing what is there) and the same white over the blue at x 52..58.
LRESULT CALLBACK PaintingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    cairo_t* cr = GetDcCairo(dc);
    EXPECT_NE(cr, nullptr);
    if (cr) {
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgb(cr, 0, 0, 1);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 1, 0, 0);
      cairo_rectangle(cr, 10, 10, 20, 20);
      cairo_fill(cr);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
      cairo_rectangle(cr, 40, 0, 10, 60);
      cairo_fill(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_rectangle(cr, 52, 0, 6, 60);
      cairo_fill(cr);
    }
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void Register(const char16_t* name, WNDPROC proc, UINT style = 0) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.style = style;
  wc.cbWndExtra = 16;
  if (!RegisterClassExW(&wc)) {
    ASSERT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  }
}

HWND Make(const char16_t* cls, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
          int x = 100, int y = 50, int w = 200, int h = 120) {
  return CreateWindowExW(0, cls, u"title", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

void Pump() { g_recorder.Pump(); }

class WindowStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    Register(u"PlainWindow", DefWindowProcW);
    Register(u"InputWindow", InputProc, CS_DBLCLKS);
    Register(u"PaintingWindow", PaintingProc);
    Pump();
    g_recorder.Clear();
  }
  void TearDown() override {
    Pump();
    // The classes go with the test, as in the tests run on both targets.
    for (const char16_t* name : {u"PlainWindow", u"InputWindow", u"PaintingWindow"})
      UnregisterClassW(name, nullptr);
  }

  int64_t WindowRows() {
    Store* store = CurrentMachine()->store();
    std::lock_guard<std::recursive_mutex> lock(store->mutex());
    Statement st(store->db(), "SELECT COUNT(*) FROM windows");
    return st.Step() ? st.Int(0) : -1;
  }

  kxtest::TestMachine machine_;
};

TEST_F(WindowStandinTest, HandleNumbersAreNeverReused) {
  HWND first = Make(u"PlainWindow");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(DestroyWindow(first));
  HWND second = Make(u"PlainWindow");  // the destroyed window was the newest one
  ASSERT_NE(second, nullptr);
  EXPECT_GT(reinterpret_cast<uintptr_t>(second), reinterpret_cast<uintptr_t>(first));
  EXPECT_GE(reinterpret_cast<uintptr_t>(first), 0x10000u);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(SetWindowTextW(first, u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(second);
}

TEST_F(WindowStandinTest, FindWindowSkipsWindowsOfEndedProcesses) {
  HWND mine = Make(u"PlainWindow");
  ASSERT_NE(mine, nullptr);
  // A process that ended with its window still in the table.
  int64_t rows = WindowRows();
  kxtest::ToolResult r = kxtest::RunProgram("kxwindowhelper.exe", {"leave", "DeadOwnerWindow"},
                                            {"KX_MACHINE=" + machine_.root()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(WindowRows(), rows + 1);                             // it is there...
  EXPECT_EQ(FindWindowW(u"DeadOwnerWindow", nullptr), nullptr);  // ...and not found
  DestroyWindow(mine);
}

TEST_F(WindowStandinTest, PostMessageFromAnotherProcessArrivesInTheOwnerQueue) {
  Register(u"PostTarget", InputProc);
  HWND target = Make(u"PostTarget");
  ASSERT_NE(target, nullptr);
  kxtest::ToolResult r =
      kxtest::RunProgram("kxwindowhelper.exe", {"post", "PostTarget", "0x401", "7", "-9"},
                         {"KX_MACHINE=" + machine_.root()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The helper has ended: the message is in this thread's queue already.
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, target, WM_USER, WM_APP - 1, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, target);
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, -9);
  DestroyWindow(target);
  // Without the window the other process's post fails.
  r = kxtest::RunProgram("kxwindowhelper.exe", {"post", "PostTarget", "0x401", "0", "0"},
                         {"KX_MACHINE=" + machine_.root()});
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(WindowStandinTest, InputBecomesMessagesAsOnWindows) {
  HWND hwnd = Make(u"InputWindow", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_NE(hwnd, nullptr);
  Pump();
  g_recorder.Clear();
  using E = display::InputEvent;
  auto deliver = [&](E::Kind kind, int x = 0, int y = 0, unsigned vk = 0, char16_t ch = 0,
                     unsigned modifiers = 0) {
    E e{kind};
    e.x = x;
    e.y = y;
    e.vk = vk;
    e.ch = ch;
    e.modifiers = modifiers;
    display::DeliverInput(hwnd, e);
  };
  auto lp = [](int x, int y) { return static_cast<LPARAM>((x & 0xFFFF) | ((y & 0xFFFF) << 16)); };

  deliver(E::kMouseMove, 50, 60);
  deliver(E::kButtonDown, 50, 60);
  deliver(E::kButtonUp, 50, 60);
  deliver(E::kButtonDown, 51, 60);  // a second press close by and soon: a double click
  deliver(E::kButtonUp, 51, 60);
  deliver(E::kButtonDown, 30, 5);  // the caption
  deliver(E::kDoubleClick, 30, 5);
  deliver(E::kMouseLeave);
  deliver(E::kKeyDown, 0, 0, 'A', u'a');
  deliver(E::kKeyUp, 0, 0, 'A');
  deliver(E::kCloseRequest);
  Pump();
  // Every one posted to the window's queue and dispatched from there.
  const kxtest::MessageSequence want = {
      {WM_MOUSEMOVE, kPosted, 0, nullptr, lp(50, 60)},
      {WM_LBUTTONDOWN, kPosted, MK_LBUTTON, nullptr, lp(50, 60)},
      {WM_LBUTTONUP, kPosted, 0, nullptr, lp(50, 60)},
      {WM_LBUTTONDBLCLK, kPosted, MK_LBUTTON, nullptr, lp(51, 60)},
      {WM_LBUTTONUP, kPosted, 0, nullptr, lp(51, 60)},
      // In the caption: the point in screen coordinates.
      {WM_NCLBUTTONDOWN, kPosted, static_cast<WPARAM>(HTCAPTION), nullptr, lp(130, 55)},
      {WM_NCLBUTTONDBLCLK, kPosted, static_cast<WPARAM>(HTCAPTION), nullptr, lp(130, 55)},
      {WM_MOUSELEAVE, kPosted, 0, nullptr, 0},
      {WM_KEYDOWN, kPosted, 'A', nullptr, 1},
      {WM_CHAR, kPosted, u'a', nullptr, 1},  // made by TranslateMessage
      {WM_KEYUP, kPosted, 'A', nullptr, static_cast<LPARAM>(0xC0000001u)},
      {WM_CLOSE, kPosted, 0, nullptr, 0},
  };
  EXPECT_TRUE(kxtest::OkSequence(g_recorder.Take(), want, hwnd));
  // The close request's WM_CLOSE went to DefWindowProcW, which destroyed the window.
  EXPECT_FALSE(IsWindow(hwnd));

  // Alt+F4: WM_SYSKEYDOWN, which DefWindowProcW turns into SC_CLOSE and WM_CLOSE.
  hwnd = Make(u"InputWindow", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  Pump();
  g_recorder.Clear();
  deliver(E::kKeyDown, 0, 0, VK_F4, 0, display::kAltModifier);
  Pump();
  std::vector<kxtest::RecordedMessage> got = g_recorder.Take();
  ASSERT_TRUE(kxtest::OkSequence(got, {{WM_SYSKEYDOWN, kPosted, VK_F4}, {WM_CLOSE, kSent}}, hwnd));
  EXPECT_EQ(got[0].lparam & (1 << 29), 1 << 29);  // the context code: Alt is down
  EXPECT_FALSE(IsWindow(hwnd));
}

// Threads attached with AttachThreadInput share the focus: a key the display gives the
// top-level window goes to the focus, a child made by another thread, and that thread takes it
// out of its own queue.
TEST_F(WindowStandinTest, KeysGoToTheThreadOfTheFocusWindowWhenInputIsAttached) {
  HWND top = Make(u"InputWindow", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_NE(top, nullptr);
  Pump();
  g_recorder.Clear();
  const DWORD main_thread = GetCurrentThreadId();
  HANDLE focused = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<MSG> other_got;  // the other thread's until `done`
  HWND child = nullptr;
  std::thread other([&] {
    child = Make(u"PlainWindow", WS_CHILD | WS_VISIBLE, top, 0, 0, 50, 50);
    AttachThreadInput(GetCurrentThreadId(), main_thread, TRUE);
    SetFocus(child);
    SetEvent(focused);
    MSG msg;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 10000) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) other_got.push_back(msg);
        DispatchMessageW(&msg);
      }
      if (!other_got.empty() && other_got.back().message == WM_KEYUP) break;
    }
    DestroyWindow(child);
    SetEvent(done);
  });
  // Creating the child sends to this thread (WM_PARENTNOTIFY): keep handling messages.
  const DWORD made = GetTickCount();
  while (MsgWaitForMultipleObjects(1, &focused, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0 &&
         GetTickCount() - made < 10000)
    Pump();
  if (WaitForSingleObject(focused, 0) != WAIT_OBJECT_0) {
    other.join();
    FAIL() << "the other thread made no focus window";
  }
  EXPECT_EQ(GetFocus(), child);
  display::InputEvent down{display::InputEvent::kKeyDown};
  down.vk = 'A';
  display::InputEvent up{display::InputEvent::kKeyUp};
  up.vk = 'A';
  display::DeliverInput(top, down);
  display::DeliverInput(top, up);
  // The main thread takes the events out and hands them over; it gets no message of them.
  const DWORD start = GetTickCount();
  do Pump();
  while (WaitForSingleObject(done, 5) != WAIT_OBJECT_0 && GetTickCount() - start < 20000);
  other.join();
  Pump();
  CloseHandle(focused);
  CloseHandle(done);
  EXPECT_TRUE(kxtest::OkSequence(g_recorder.Take(), {}, top));
  ASSERT_EQ(other_got.size(), 2u);
  EXPECT_EQ(other_got[0].hwnd, child);
  EXPECT_EQ(other_got[0].message, WM_KEYDOWN);
  EXPECT_EQ(other_got[0].wParam, WPARAM{'A'});
  EXPECT_EQ(other_got[1].message, WM_KEYUP);
  DestroyWindow(top);
}

TEST_F(WindowStandinTest, HeadlessFrameIsWhatTheWindowPainted) {
  HWND hwnd = Make(u"PaintingWindow", WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 64, 48);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(display::GetDisplay().FramePng(hwnd).size() > 0, false);  // nothing painted yet
  Pump();                                                             // WM_PAINT
  std::string png = display::GetDisplay().FramePng(hwnd);
  ASSERT_FALSE(png.empty());
  struct Reader {
    const std::string* data;
    size_t at = 0;
  } reader{&png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->data->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->data->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(image), 64);
  ASSERT_EQ(cairo_image_surface_get_height(image), 48);
  auto pixel = [&](int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(image);
    uint32_t v;
    std::memcpy(&v, data + y * cairo_image_surface_get_stride(image) + x * 4, 4);
    return v;  // premultiplied ARGB
  };
  EXPECT_EQ(pixel(5, 5), 0xFF0000FFu);    // blue
  EXPECT_EQ(pixel(15, 15), 0xFFFF0000u);  // red square
  EXPECT_EQ(pixel(29, 29), 0xFFFF0000u);
  EXPECT_EQ(pixel(30, 30), 0xFF0000FFu);
  auto channel = [](uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
  // What the window paints with alpha keeps its alpha (premultiplied half white)...
  uint32_t strip = pixel(45, 20);
  for (int shift : {24, 16, 8, 0}) EXPECT_NEAR(channel(strip, shift), 128, 1) << shift;
  // ...and what it composites within itself is opaque.
  uint32_t over = pixel(55, 20);
  EXPECT_EQ(channel(over, 24), 255);
  EXPECT_NEAR(channel(over, 16), 128, 1);
  EXPECT_NEAR(channel(over, 8), 128, 1);
  EXPECT_EQ(channel(over, 0), 255);
  cairo_surface_destroy(image);

  // An invalidated part is painted again and the frame follows.
  EXPECT_TRUE(InvalidateRect(hwnd, nullptr, TRUE));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  UpdateWindow(hwnd);
  EXPECT_FALSE(PeekMessageW(&msg, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  DestroyWindow(hwnd);
  EXPECT_TRUE(display::GetDisplay().FramePng(hwnd).empty());
}

}  // namespace
