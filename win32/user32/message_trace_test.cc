// The machine's message trace: the ids machine.json names are recorded in the desktop log
// each time a window procedure receives one, sent or posted; other ids never are.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <vector>

#include "tests/support/test_machine.h"
#include "win32/kernel32/threads.h"
#include "win32/machine/desktop.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace {

using namespace win32;

constexpr char16_t kClass[] = u"TracedWindow";
constexpr UINT kTraced = WM_USER + 101;
constexpr UINT kOther = WM_USER + 102;

// Proc passes every message to DefWindowProcW, so any entry in the log comes from the delivery
// itself and not from anything the procedure does.
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Reads the whole desktop log on each call and keeps only window_message entries, so counts add up
// across the test: later checks see earlier entries too.
std::vector<Json::Value> Traced(const std::string& root) {
  std::vector<Json::Value> out;
  for (const Json::Value& e : ReadDesktopLog(root))
    if (e["kind"].asString() == "window_message") out.push_back(e);
  return out;
}

// Drains this thread's queue with PM_REMOVE so posted messages reach Proc before the log is read.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(MessageTraceTest, RecordsEachDeliveryOfTheNamedIds) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = kClass;
  ASSERT_TRUE(RegisterClassExW(&wc));
  HWND hwnd = CreateWindowExW(0, kClass, u"traced", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_TRUE(hwnd);

  // Without the switch nothing is recorded.
  SendMessageW(hwnd, kTraced, 0, 0);
  EXPECT_TRUE(Traced(machine.root()).empty());

  Json::Value ids(Json::arrayValue);
  ids.append(kTraced);
  machine.SetFact("trace_window_messages", ids);
  // Of the three deliveries, only the post with wparam 1 and the send with wparam 3 use the named
  // id, so two entries are expected; kOther (wparam 2) is not named.
  ASSERT_TRUE(PostMessageW(hwnd, kTraced, 1, 0));
  ASSERT_TRUE(PostMessageW(hwnd, kOther, 2, 0));
  SendMessageW(hwnd, kTraced, 3, 0);
  Pump();
  std::vector<Json::Value> traced = Traced(machine.root());
  ASSERT_EQ(traced.size(), 2u);
  for (const Json::Value& e : traced) {
    EXPECT_EQ(e["message"].asUInt(), kTraced);
    EXPECT_EQ(e["window"].asUInt64(), reinterpret_cast<uintptr_t>(hwnd));
    EXPECT_EQ(e["thread"].asUInt(), GetCurrentThreadId());
  }

  // A null fact turns tracing off: the kTraced post below is delivered but not logged, and the log
  // still holds the earlier two entries.
  machine.SetFact("trace_window_messages", Json::Value());
  PostMessageW(hwnd, kTraced, 4, 0);
  Pump();
  EXPECT_EQ(Traced(machine.root()).size(), 2u);
  DestroyWindow(hwnd);
}

}  // namespace
