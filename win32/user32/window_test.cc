// Windows' data, relations, properties and classes, on both targets.
#include "win32/user32/window.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/threads.h"
#include "win32/user32/message.h"
#include "win32/user32/message_sequence_test.h"

namespace {

using namespace win32;

using kxtest::kSent;

kxtest::MessageRecorder g_recorder;

// Records the messages of the WM_USER range; the rest go to DefWindowProcW.
LRESULT CALLBACK UserRangeProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg >= WM_USER && msg < WM_APP) g_recorder.Record(hwnd, msg, wparam, lparam);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The procedure of the superclass of UserRangeWindow: one message of its own, the rest to
// the base class's procedure.
WNDPROC g_base = nullptr;
LRESULT CALLBACK SuperclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_USER + 9) return 99;
  return CallWindowProcW(g_base, hwnd, msg, wparam, lparam);
}

BOOL CALLBACK Collect(HWND hwnd, LPARAM windows) {
  reinterpret_cast<std::vector<HWND>*>(windows)->push_back(hwnd);
  return TRUE;
}

HWND Make(const char16_t* cls, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
          int x = 100, int y = 50, int w = 200, int h = 120) {
  return CreateWindowExW(0, cls, u"title", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

// The classes a test may use, registered for it and unregistered after it.
const std::pair<const char16_t*, WNDPROC> kClasses[] = {{u"PlainWindow", DefWindowProcW},
                                                        {u"UserRangeWindow", UserRangeProc}};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(place_.ok());
    for (const auto& [name, proc] : kClasses) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = proc;
      wc.lpszClassName = name;
      wc.cbWndExtra = 16;
      ASSERT_NE(RegisterClassExW(&wc), 0) << GetLastError();
    }
    g_recorder.Pump();
    g_recorder.Clear();
  }
  void TearDown() override {
    g_recorder.Pump();
    for (const auto& [name, proc] : kClasses)
      EXPECT_TRUE(UnregisterClassW(name, nullptr)) << "a window is left: " << GetLastError();
  }

  kxtest::Scratch place_;
};

TEST_F(WindowTest, FindWindowMatchesClassAndTitleInAnyCase) {
  HWND mine = Make(u"PlainWindow");
  ASSERT_TRUE(SetWindowTextW(mine, u"Mine"));
  EXPECT_EQ(FindWindowW(u"plainwindow", nullptr), mine);  // case-insensitive
  EXPECT_EQ(FindWindowW(nullptr, u"MINE"), mine);
  EXPECT_EQ(FindWindowW(u"PlainWindow", u"other"), nullptr);
  DestroyWindow(mine);
  EXPECT_EQ(FindWindowW(u"PlainWindow", nullptr), nullptr);
}

TEST_F(WindowTest, DataRelationsAndProperties) {
  HWND top = Make(u"PlainWindow", WS_POPUP);  // no frame: children sit at its corner
  HWND a = Make(u"PlainWindow", WS_CHILD, top, 1, 2, 10, 10);
  HWND b = Make(u"PlainWindow", WS_CHILD, top, 20, 2, 10, 10);
  HWND aa = Make(u"PlainWindow", WS_CHILD, a, 1, 1, 5, 5);
  HWND owned = Make(u"PlainWindow", WS_POPUP, a);
  ASSERT_TRUE(top && a && b && aa && owned);

  std::vector<HWND> order;
  EnumChildWindows(top, Collect, reinterpret_cast<LPARAM>(&order));
  EXPECT_EQ(order, (std::vector<HWND>{a, aa, b}));
  EXPECT_EQ(GetParent(aa), a);
  EXPECT_EQ(GetAncestor(aa, GA_ROOT), top);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), top);  // the owner is the top-level window
  EXPECT_EQ(GetParent(owned), top);            // a popup's parent is its owner
  EXPECT_EQ(GetParent(top), nullptr);
  EXPECT_TRUE(IsChild(top, aa));
  EXPECT_FALSE(IsChild(top, owned));

  RECT r;
  ASSERT_TRUE(GetWindowRect(aa, &r));  // screen: 100+1+1, 50+2+1
  EXPECT_EQ(r.left, 102);
  EXPECT_EQ(r.top, 53);
  POINT p{0, 0};
  ClientToScreen(aa, &p);
  EXPECT_EQ(p.x, 102);

  EXPECT_EQ(SetWindowLongPtrW(top, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(top, GWLP_USERDATA), 1234);
  EXPECT_EQ(SetWindowLongPtrW(top, 8, 77), 0);  // extra bytes
  EXPECT_EQ(GetWindowLongPtrW(top, 8), 77);
  EXPECT_EQ(GetWindowLongPtrW(top, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  EXPECT_TRUE(SetPropW(top, u"Thing", reinterpret_cast<HANDLE>(5)));
  EXPECT_EQ(GetPropW(top, u"THING"), reinterpret_cast<HANDLE>(5));
  EXPECT_EQ(RemovePropW(top, u"thing"), reinterpret_cast<HANDLE>(5));
  EXPECT_EQ(GetPropW(top, u"Thing"), nullptr);

  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(aa, &process), GetCurrentThreadId());
  EXPECT_EQ(process, GetCurrentProcessId());

  // Destroying the owner destroys what it owns.
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_FALSE(IsWindow(aa));
}

TEST_F(WindowTest, SuperclassKeepsTheBaseProcedure) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // A class registered without an instance is the program module's; a null instance asks
  // for the system's classes.
  SetLastError(0);
  EXPECT_FALSE(GetClassInfoExW(nullptr, u"UserRangeWindow", &wc));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  const HINSTANCE program = GetModuleHandleW(nullptr);
  ASSERT_TRUE(GetClassInfoExW(program, u"UserRangeWindow", &wc));
  EXPECT_EQ(wc.lpfnWndProc, UserRangeProc);
  EXPECT_EQ(wc.hInstance, program);
  g_base = wc.lpfnWndProc;
  wc.lpszClassName = u"UserRangeSuperclass";
  wc.lpfnWndProc = SuperclassProc;
  ASSERT_NE(RegisterClassExW(&wc), 0) << GetLastError();
  HWND hwnd = Make(u"UserRangeSuperclass");
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 9, 0, 0), 99);
  SendMessageW(hwnd, WM_USER + 2, 0, 0);
  EXPECT_TRUE(kxtest::OkSequence(g_recorder.Take(), {{WM_USER + 2, kSent}}, hwnd));
  EXPECT_FALSE(UnregisterClassW(u"UserRangeSuperclass", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(hwnd);
  EXPECT_TRUE(UnregisterClassW(u"UserRangeSuperclass", nullptr));
}

}  // namespace
