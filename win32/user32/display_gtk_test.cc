// The GTK display under Xvfb: windows shown as X windows, what X shows against the frame,
// real X input turned into window messages, close requests, iconifying, message boxes, and
// the process exiting while GTK runs.
//
// The display is chosen once per process, so each test runs its body (a DISABLED_ test of
// this program) in a child process on this program's Xvfb; the child must pass and exit on
// its own within the bound, with its GTK thread still running.

#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"
#include "tests/support/xvfb.h"
#include "win32/machine/desktop.h"
#include "win32/user32/dialog.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/paint.h"
#include "win32/user32/window.h"

namespace win32 {
namespace {

using namespace std::chrono_literals;

constexpr auto kChildBound = 120s;  // a child that takes longer hangs
constexpr auto kStateBound = 20s;   // waiting for a state of the display

// ---- The parent side: one child process per test ---------------------------------------

struct ChildResult {
  bool finished = false;
  int status = 0;
  std::string output;
};

ChildResult RunChild(const std::string& test, const std::string& display,
                     const std::string& scale) {
  ChildResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  std::string filter = "--gtest_filter=OnScreen.DISABLED_" + test;
  const std::string tsan_options = kxtest::OnScreenTsanOptions();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::setenv("DISPLAY", display.c_str(), 1);
    if (!tsan_options.empty()) ::setenv("TSAN_OPTIONS", tsan_options.c_str(), 1);
    if (!scale.empty()) ::setenv("GDK_SCALE", scale.c_str(), 1);
    ::execl("/proc/self/exe", "display_gtk_child", filter.c_str(),
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  auto deadline = std::chrono::steady_clock::now() + kChildBound;
  bool eof = false;
  while (!eof && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) {
      eof = true;
    } else {
      result.output.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fds[0]);
  // Output closed: the child is exiting; it must be gone within the bound too.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (kxtest::WaitForChild(pid, left, &result.status)) {
    result.finished = true;
    return result;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &result.status, 0);
  return result;
}

// `scale`: the display's scale (GDK_SCALE) in the child, "" for the default.
void RunOnScreen(const std::string& test, int times = 1, const std::string& scale = "") {
  std::string why;
  const kxtest::Xvfb* xvfb = kxtest::ProcessXvfb(&why);
  if (!xvfb) GTEST_SKIP() << why;
  for (int run = 0; run < times; ++run) {
    ChildResult child = RunChild(test, xvfb->name(), scale);
    ASSERT_TRUE(child.finished) << test << " hung (run " << run << "):\n" << child.output;
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
        << test << " failed (run " << run << ", status " << child.status << "):\n"
        << child.output;
    ASSERT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
  }
}

TEST(GtkDisplay, ShowsTheFrame) { RunOnScreen("ShowsTheFrame"); }
TEST(GtkDisplay, ShowsTheFrameAtDoubleScale) { RunOnScreen("ShowsTheFrameAtDoubleScale", 1, "2"); }
TEST(GtkDisplay, MouseBecomesMessages) { RunOnScreen("MouseBecomesMessages"); }
TEST(GtkDisplay, KeysBecomeMessages) { RunOnScreen("KeysBecomeMessages"); }
TEST(GtkDisplay, CloseRequestsBecomeWmClose) { RunOnScreen("CloseRequestsBecomeWmClose"); }
TEST(GtkDisplay, IconifyAndRestore) { RunOnScreen("IconifyAndRestore"); }
TEST(GtkDisplay, TransparentWindowsLetInputThrough) {
  RunOnScreen("TransparentWindowsLetInputThrough");
}
TEST(GtkDisplay, LayeredWindowsShowWhatLiesBelowTheirClearPixels) {
  RunOnScreen("LayeredWindowsShowWhatLiesBelowTheirClearPixels");
  RunOnScreen("LayeredWindowsShowWhatLiesBelowTheirClearPixels", 1, "2");
}
TEST(GtkDisplay, CaptionDragMovesTheWindow) { RunOnScreen("CaptionDragMovesTheWindow"); }
TEST(GtkDisplay, MessageBoxAnsweredFromTheKeyboard) {
  RunOnScreen("MessageBoxAnsweredFromTheKeyboard");
}
TEST(GtkDisplay, ExitsWithWindowsOpen) { RunOnScreen("ExitsWithWindowsOpen", 3); }

// ---- The child side --------------------------------------------------------------------

struct Recorded {
  HWND hwnd;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

std::vector<Recorded> g_messages;  // the test thread's windows only
bool g_caption_top = false;        // the top 30 pixels are a caption

constexpr char16_t kClass[] = u"GtkDisplayTest";

bool Interesting(UINT msg) {
  switch (msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSELEAVE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
    case WM_SYSCOMMAND:
    case WM_CLOSE:
    case WM_SIZE:
    case WM_NCLBUTTONDOWN:
      return true;
    default:
      return false;
  }
}

// Paints a known picture: a blue ground, a red square in the middle, a half-transparent
// green band at the bottom.
void PaintPicture(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  cairo_t* cr = GetDcCairo(dc);
  RECT client;
  GetClientRect(hwnd, &client);
  double w = client.right, h = client.bottom;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
  cairo_rectangle(cr, w / 2 - 20, h / 2 - 20, 40, 40);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.0, 0.8, 0.2, 0.5);
  cairo_rectangle(cr, 0, h - 20, w, 20);
  cairo_fill(cr);
  EndPaint(hwnd, &ps);
}

LRESULT TestProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (Interesting(msg)) g_messages.push_back({hwnd, msg, wparam, lparam});
  switch (msg) {
    case WM_PAINT:
      PaintPicture(hwnd);
      return 0;
    case WM_CLOSE:
      return 0;  // recorded; the test decides
    case WM_NCHITTEST: {
      LRESULT hit = DefWindowProcW(hwnd, msg, wparam, lparam);
      RECT r;
      GetWindowRect(hwnd, &r);
      int y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
      if (g_caption_top && hit == HTCLIENT && y < r.top + 30) return HTCAPTION;
      return hit;
    }
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Handles this thread's messages until `done` holds; false after kStateBound.
bool PumpUntil(const std::function<bool()>& done) {
  return kxtest::PollFor(
      [&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
        return done();
      },
      kStateBound, 10ms);
}

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // premultiplied ARGB
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

Image Decode(const std::string& png) {
  struct Reader {
    const std::string* bytes;
    size_t offset;
  } reader{&png, 0};
  auto read = +[](void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    if (r->offset + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(r->bytes->data() + r->offset, length, data);
    r->offset += length;
    return CAIRO_STATUS_SUCCESS;
  };
  Image image;
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_t* argb =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                   cairo_image_surface_get_height(surface));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(argb);
    image.width = cairo_image_surface_get_width(argb);
    image.height = cairo_image_surface_get_height(argb);
    int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    for (int y = 0; y < image.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
      image.pixels.insert(image.pixels.end(), row, row + image.width);
    }
    cairo_surface_destroy(argb);
  }
  cairo_surface_destroy(surface);
  return image;
}

class OnScreen : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    ASSERT_TRUE(display::GetDisplay().HasScreen()) << "DISPLAY=" << std::getenv("DISPLAY");
    input_ = std::make_unique<kxtest::XInput>(std::getenv("DISPLAY"));
    ASSERT_TRUE(input_->ok());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassExW(&wc), 0);
    g_messages.clear();
  }

  // A shown top-level window, once X shows exactly its frame.
  HWND ShownWindow(int x, int y, int width, int height, DWORD ex_style = 0) {
    HWND hwnd = CreateWindowExW(ex_style, kClass, u"On screen", WS_POPUP | WS_VISIBLE, x, y, width,
                                height, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(hwnd, nullptr);
    if (!hwnd) return nullptr;
    std::string frame;
    EXPECT_TRUE(PumpUntil([&] {
      frame = display::GetDisplay().FramePng(hwnd);
      return !frame.empty() && display::GetDisplay().ScreenPng(hwnd) == frame;
    })) << "X never showed the window's frame";
    return hwnd;
  }

  // Waits until the window holds the X keyboard focus.
  bool Focused(HWND hwnd) {
    unsigned long xid = display::GetDisplay().ScreenWindowId(hwnd);
    return PumpUntil([&] { return xid != 0 && input_->FocusedWindow() == xid; });
  }

  // The recorded messages from the first of `first` on, of the given kinds only.
  std::vector<UINT> MessagesOf(std::initializer_list<UINT> kinds) {
    std::vector<UINT> out;
    for (const Recorded& r : g_messages) {
      for (UINT kind : kinds) {
        if (r.msg == kind) out.push_back(r.msg);
      }
    }
    return out;
  }

  kxtest::TestMachine machine_;
  std::unique_ptr<kxtest::XInput> input_;
};

TEST_F(OnScreen, DISABLED_ShowsTheFrame) {
  HWND hwnd = ShownWindow(120, 90, 240, 160);
  ASSERT_NE(hwnd, nullptr);
  Image frame = Decode(display::GetDisplay().FramePng(hwnd));
  Image screen = Decode(display::GetDisplay().ScreenPng(hwnd));
  ASSERT_EQ(frame.width, 240);
  ASSERT_EQ(frame.height, 160);
  ASSERT_EQ(screen.width, frame.width);
  ASSERT_EQ(screen.height, frame.height);
  EXPECT_EQ(screen.pixels, frame.pixels);
  // What X shows is the picture painted.
  auto channel = [](uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; };
  uint32_t red = screen.at(120, 80), blue = screen.at(5, 5), band = screen.at(5, 155);
  EXPECT_EQ(channel(red, 24), 0xFFu);
  EXPECT_GT(channel(red, 16), 200u);
  EXPECT_LT(channel(red, 0), 40u);
  EXPECT_GT(channel(blue, 0), 180u);
  EXPECT_LT(channel(blue, 16), 40u);
  // The half-transparent band keeps its alpha on the X side.
  EXPECT_NEAR(channel(band, 24), 0x80, 1);
  EXPECT_GT(channel(band, 8), channel(band, 0));
  RECT rect;
  ASSERT_TRUE(GetWindowRect(hwnd, &rect));
  EXPECT_EQ(rect.left, 120);
  EXPECT_EQ(rect.top, 90);

  // A new frame replaces the old one on the screen.
  ASSERT_TRUE(MoveWindow(hwnd, 200, 100, 300, 120, TRUE));
  EXPECT_TRUE(PumpUntil([&] {
    Image now = Decode(display::GetDisplay().ScreenPng(hwnd));
    return now.width == 300 && now.height == 120 &&
           now.pixels == Decode(display::GetDisplay().FramePng(hwnd)).pixels;
  }));
}

TEST_F(OnScreen, DISABLED_ShowsTheFrameAtDoubleScale) {
  ASSERT_EQ(display::GetDisplay().Scale(), 2.0);
  HWND hwnd = ShownWindow(120, 90, 240, 160);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(GetDpiForWindow(hwnd), 192u);
  // Two device pixels a logical one, on X as in the frame: one to one, nothing scaled.
  Image frame = Decode(display::GetDisplay().FramePng(hwnd));
  Image screen = Decode(display::GetDisplay().ScreenPng(hwnd));
  ASSERT_EQ(frame.width, 480);
  ASSERT_EQ(frame.height, 320);
  ASSERT_EQ(screen.width, 480);
  ASSERT_EQ(screen.height, 320);
  EXPECT_EQ(screen.pixels, frame.pixels);
  // The red square's edge is sharp: no blended column between ground and square.
  uint32_t inside = screen.at(240 - 40, 160), outside = screen.at(240 - 41, 160);
  EXPECT_GT((inside >> 16) & 0xFF, 200u);
  EXPECT_LT((outside >> 16) & 0xFF, 40u);
  // X counts device pixels; the window's input comes in logical ones.
  input_->MoveTo(2 * (120 + 30), 2 * (90 + 40));
  ASSERT_TRUE(PumpUntil([&] { return !MessagesOf({WM_MOUSEMOVE}).empty(); }));
  EXPECT_EQ(g_messages.back().lparam, (40 << 16) | 30);
}

TEST_F(OnScreen, DISABLED_MouseBecomesMessages) {
  HWND hwnd = ShownWindow(100, 100, 200, 150);
  ASSERT_NE(hwnd, nullptr);
  input_->MoveTo(100 + 30, 100 + 40);
  ASSERT_TRUE(PumpUntil([&] { return !MessagesOf({WM_MOUSEMOVE}).empty(); }));
  EXPECT_EQ(g_messages.back().lparam, (40 << 16) | 30);
  g_messages.clear();

  // A person's pace: each step once the previous one has arrived (GDK reads the pointer's
  // position when a press ends, so a step taken before that would already show).
  auto kinds = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSELEAVE};
  auto arrived = [&](size_t count) {
    return PumpUntil([&] { return MessagesOf(kinds).size() >= count; });
  };
  input_->Click(130, 140);
  EXPECT_TRUE(arrived(2));
  input_->Click(130, 140);  // a double click
  EXPECT_TRUE(arrived(4));
  input_->Click(150, 120, 3);
  EXPECT_TRUE(arrived(6));
  input_->MoveTo(500, 500);  // out of the window
  EXPECT_TRUE(arrived(7));
  const std::vector<UINT> want = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                  WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSELEAVE};
  EXPECT_EQ(MessagesOf(kinds), want);
  for (const Recorded& r : g_messages) {
    if (r.msg == WM_LBUTTONDOWN) {
      EXPECT_EQ(r.wparam, MK_LBUTTON);
    }
    if (r.msg == WM_LBUTTONDOWN || r.msg == WM_LBUTTONUP) {
      EXPECT_EQ(r.lparam, (40 << 16) | 30);
    }
    if (r.msg == WM_RBUTTONDOWN) {
      EXPECT_EQ(r.wparam, MK_RBUTTON);
      EXPECT_EQ(r.lparam, (20 << 16) | 50);
    }
  }
}

TEST_F(OnScreen, DISABLED_KeysBecomeMessages) {
  HWND hwnd = ShownWindow(100, 100, 200, 150);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(Focused(hwnd)) << "the window never got the keyboard focus";
  struct Case {
    const char* keys;
    std::vector<Recorded> want;  // hwnd ignored; lParam ignored
  };
  const Case cases[] = {
      {"a", {{0, WM_KEYDOWN, 'A'}, {0, WM_CHAR, 'a'}, {0, WM_KEYUP, 'A'}}},
      {"shift+a",
       {{0, WM_KEYDOWN, VK_SHIFT},
        {0, WM_KEYDOWN, 'A'},
        {0, WM_CHAR, 'A'},
        {0, WM_KEYUP, 'A'},
        {0, WM_KEYUP, VK_SHIFT}}},
      {"Return", {{0, WM_KEYDOWN, VK_RETURN}, {0, WM_CHAR, 0x0D}, {0, WM_KEYUP, VK_RETURN}}},
      {"Escape", {{0, WM_KEYDOWN, VK_ESCAPE}, {0, WM_CHAR, 0x1B}, {0, WM_KEYUP, VK_ESCAPE}}},
      {"Tab", {{0, WM_KEYDOWN, VK_TAB}, {0, WM_CHAR, 0x09}, {0, WM_KEYUP, VK_TAB}}},
      {"Left", {{0, WM_KEYDOWN, VK_LEFT}, {0, WM_KEYUP, VK_LEFT}}},
      {"space", {{0, WM_KEYDOWN, VK_SPACE}, {0, WM_CHAR, ' '}, {0, WM_KEYUP, VK_SPACE}}},
      {"7", {{0, WM_KEYDOWN, '7'}, {0, WM_CHAR, '7'}, {0, WM_KEYUP, '7'}}},
  };
  for (const Case& c : cases) {
    g_messages.clear();
    ASSERT_TRUE(input_->Key(c.keys)) << c.keys;
    auto kinds = {WM_KEYDOWN, WM_KEYUP, WM_CHAR};
    EXPECT_TRUE(PumpUntil([&] { return MessagesOf(kinds).size() >= c.want.size(); })) << c.keys;
    std::vector<std::pair<UINT, WPARAM>> got, want;
    for (const Recorded& r : g_messages) got.emplace_back(r.msg, r.wparam);
    for (const Recorded& r : c.want) want.emplace_back(r.msg, r.wparam);
    EXPECT_EQ(got, want) << c.keys;
  }
}

TEST_F(OnScreen, DISABLED_CloseRequestsBecomeWmClose) {
  HWND hwnd = ShownWindow(100, 100, 200, 150);
  ASSERT_NE(hwnd, nullptr);
  // The title bar's close box of a window manager: WM_DELETE_WINDOW.
  input_->RequestClose(display::GetDisplay().ScreenWindowId(hwnd));
  ASSERT_TRUE(PumpUntil([&] { return !MessagesOf({WM_CLOSE}).empty(); }));
  EXPECT_EQ(MessagesOf({WM_CLOSE, WM_SYSCOMMAND}), std::vector<UINT>{WM_CLOSE});

  // Alt+F4 is a key, which DefWindowProcW turns into SC_CLOSE and that into WM_CLOSE.
  g_messages.clear();
  ASSERT_TRUE(Focused(hwnd));
  ASSERT_TRUE(input_->Key("alt+F4"));
  ASSERT_TRUE(PumpUntil([&] { return !MessagesOf({WM_CLOSE}).empty(); }));
  EXPECT_EQ(MessagesOf({WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE}),
            (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE}));
  for (const Recorded& r : g_messages) {
    if (r.msg == WM_SYSCOMMAND) {
      EXPECT_EQ(r.wparam & 0xFFF0, SC_CLOSE);
    }
  }
  EXPECT_TRUE(IsWindow(hwnd));  // the procedure kept it
}

TEST_F(OnScreen, DISABLED_IconifyAndRestore) {
  HWND hwnd = ShownWindow(100, 100, 200, 150);
  ASSERT_NE(hwnd, nullptr);
  unsigned long xid = display::GetDisplay().ScreenWindowId(hwnd);
  // Asked by the program.
  ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(PumpUntil([&] { return IsIconic(hwnd) && !input_->IsMapped(xid); }));
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_TRUE(PumpUntil([&] { return !IsIconic(hwnd) && input_->IsMapped(xid); }));

  // Done by a window manager: the window follows.
  g_messages.clear();
  input_->Unmap(xid);
  EXPECT_TRUE(PumpUntil([&] { return IsIconic(hwnd); }));
  input_->Map(xid);
  EXPECT_TRUE(PumpUntil([&] { return !IsIconic(hwnd); }));
  std::vector<WPARAM> sizes;
  for (const Recorded& r : g_messages) {
    if (r.msg == WM_SIZE) sizes.push_back(r.wparam);
  }
  EXPECT_EQ(sizes, (std::vector<WPARAM>{SIZE_MINIMIZED, SIZE_RESTORED}));
  // Shown again, it shows its frame again.
  EXPECT_TRUE(PumpUntil([&] {
    return display::GetDisplay().ScreenPng(hwnd) == display::GetDisplay().FramePng(hwnd);
  }));
}

TEST_F(OnScreen, DISABLED_TransparentWindowsLetInputThrough) {
  struct Case {
    DWORD ex_style;
    bool main_gets_click;
  };
  const Case cases[] = {
      {WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, true},
      {WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, false},
  };
  for (const Case& c : cases) {
    HWND main = ShownWindow(100, 100, 200, 150);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(Focused(main));
    // Over it, as the skin's shadow lies around and over its window.
    HWND over = ShownWindow(80, 80, 240, 190, c.ex_style);
    ASSERT_NE(over, nullptr);
    g_messages.clear();
    input_->Click(200, 170);
    ASSERT_TRUE(PumpUntil([&] { return !MessagesOf({WM_LBUTTONUP}).empty(); }));
    EXPECT_EQ(g_messages.back().hwnd, c.main_gets_click ? main : over) << c.ex_style;
    // Neither kind takes the keyboard focus from the main window.
    EXPECT_EQ(input_->FocusedWindow(), display::GetDisplay().ScreenWindowId(main));
    DestroyWindow(over);
    DestroyWindow(main);
  }
}

// A layered window as the skin's shadows are: an opaque ring, a faint square, and nothing
// else, lying over another window.
LRESULT RingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wparam, lparam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  cairo_t* cr = GetDcCairo(dc);
  RECT client;
  GetClientRect(hwnd, &client);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
  cairo_rectangle(cr, 0, 0, client.right, client.bottom);
  cairo_rectangle(cr, 10, 10, client.right - 20, client.bottom - 20);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
  cairo_rectangle(cr, 30, 30, 40, 40);
  cairo_fill(cr);
  EndPaint(hwnd, &ps);
  return 0;
}

TEST_F(OnScreen, DISABLED_LayeredWindowsShowWhatLiesBelowTheirClearPixels) {
  HWND main = ShownWindow(100, 100, 200, 150);
  ASSERT_NE(main, nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RingProc;
  wc.lpszClassName = u"GtkDisplayTestRing";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // Shown later, so X stacks it over the main window.
  HWND ring = CreateWindowExW(
      WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName,
      u"", WS_POPUP | WS_VISIBLE, 80, 80, 240, 190, main, nullptr, nullptr, nullptr);
  ASSERT_NE(ring, nullptr);
  auto near = [](long pixel, uint32_t want) { return kxtest::XInput::ColourNear(pixel, want, 8); };
  constexpr uint32_t kRed = 0xE61A1A, kBlue = 0x1A4DCC;
  // X counts device pixels. The ring is on the screen; within it the main window shows, under
  // the faint square too.
  const int k = static_cast<int>(display::GetDisplay().Scale());
  long ring_pixel = -1, inside = -1, faint = -1;
  EXPECT_TRUE(PumpUntil([&] {
    ring_pixel = input_->PixelAt(85 * k, 85 * k);
    inside = input_->PixelAt(200 * k, 200 * k);
    faint = input_->PixelAt(130 * k, 130 * k);
    return near(ring_pixel, kRed) && near(inside, kBlue) && near(faint, kBlue);
  })) << std::hex
      << ring_pixel << " " << inside << " " << faint;
  DestroyWindow(ring);
  DestroyWindow(main);
}

TEST_F(OnScreen, DISABLED_CaptionDragMovesTheWindow) {
  g_caption_top = true;
  HWND hwnd = ShownWindow(100, 100, 200, 150);
  ASSERT_NE(hwnd, nullptr);
  input_->MoveTo(150, 110);
  input_->Button(1, true);
  ASSERT_TRUE(PumpUntil([&] { return !MessagesOf({WM_NCLBUTTONDOWN}).empty(); }));
  // Motion reaches the drag only once it has begun: move until the window follows.
  RECT rect{};
  int step = 0;
  EXPECT_TRUE(PumpUntil([&] {
    input_->MoveTo(150 + 60 + (step++ % 2), 110 + 40);
    GetWindowRect(hwnd, &rect);
    return rect.left >= 100 + 60;
  }));
  input_->MoveTo(150 + 60, 110 + 40);
  input_->Button(1, false);
  EXPECT_TRUE(PumpUntil([&] {
    GetWindowRect(hwnd, &rect);
    return rect.left == 160 && rect.top == 140;
  })) << rect.left
      << "," << rect.top;
  EXPECT_EQ(rect.right - rect.left, 200);
  g_caption_top = false;
}

TEST_F(OnScreen, DISABLED_MessageBoxAnsweredFromTheKeyboard) {
  HWND owner = ShownWindow(100, 100, 200, 150);
  ASSERT_NE(owner, nullptr);
  struct Case {
    UINT type;
    const char* key;
    int want;
  };
  const Case cases[] = {
      {MB_OKCANCEL, "Return", IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, "Return", IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, "Return", IDYES},
      {MB_YESNO | MB_DEFBUTTON2, "Return", IDNO},
      {MB_OKCANCEL, "Escape", IDCANCEL},
      {MB_OK | MB_ICONERROR, "Escape", IDOK},
  };
  int number = 0;
  for (const Case& c : cases) {
    std::string caption = "Box " + std::to_string(++number);
    // A person at the keyboard: waits for the box to have the focus, then presses the key.
    std::thread person([&] {
      kxtest::XInput keyboard(std::getenv("DISPLAY"));
      const bool focused = kxtest::PollFor(
          [&] {
            unsigned long box = keyboard.FindByTitle(caption);
            return box && keyboard.FocusedWindow() == box;
          },
          kStateBound, 20ms);
      EXPECT_TRUE(focused) << caption << " never had the focus";
      if (focused) keyboard.Key(c.key);
    });
    std::u16string title(caption.begin(), caption.end());
    int answer = MessageBoxW(owner, u"Remove the program?", title.c_str(), c.type);
    person.join();
    EXPECT_EQ(answer, c.want) << caption;
  }
  // Each box is in the desktop log with the button that closed it.
  std::vector<Json::Value> log;
  for (const Json::Value& entry : ReadDesktopLog(machine_.root())) {
    if (entry["kind"].asString() == "message_box") log.push_back(entry);
  }
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i]["caption"].asString(), "Box " + std::to_string(i + 1));
    EXPECT_EQ(log[i]["text"].asString(), "Remove the program?");
    EXPECT_EQ(log[i]["answer"].asInt(), cases[i].want);
  }
}

TEST_F(OnScreen, DISABLED_ExitsWithWindowsOpen) {
  // Windows, a frame on the screen and a pending focus change: then the process ends
  // without destroying anything, and must not hang in its exit.
  HWND first = ShownWindow(50, 50, 120, 90);
  HWND second = ShownWindow(300, 200, 160, 100, WS_EX_TOOLWINDOW);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  SetForegroundWindow(second);
  input_->MoveTo(60, 60);
}

}  // namespace
}  // namespace win32
