#include "web/ie_render_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "tests/support/windows.h"
#include "web/render_host.h"
#include "win32/ole32/com.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace Kx {
namespace {

class Events : public KxRenderDelegate {
 public:
  void OnCreateFailed(int32_t result) override { failed.push_back(result); }
  void OnCreated() override { ++created; }
  void OnViewClosed() override { ++closed; }
  std::vector<int32_t> failed;
  int created = 0, closed = 0;
};

void Pump() {
  win32::MSG message;
  while (win32::PeekMessageW(&message, nullptr, 0, 0, win32::PM_REMOVE))
    win32::DispatchMessageW(&message);
}

// Without a screen there is no browser: the view reports it once and its thread ends.
TEST(IERenderView, WithoutAScreenCreationFails) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  win32::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &win32::DefWindowProcW;
  wc.lpszClassName = u"IERenderViewTestOwner";
  win32::RegisterClassExW(&wc);
  win32::HWND owner = win32::CreateWindowExW(0, u"IERenderViewTestOwner", u"", win32::WS_POPUP, 0,
                                             0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);

  Events events;
  auto host = std::make_unique<KxRenderHost>();
  ASSERT_TRUE(host->Create(0, owner, u"https://www.orvane.example/offer/index.html", &events));
  ASSERT_TRUE(kxtest::PollFor([&] {
    Pump();
    return !events.failed.empty();
  }));
  EXPECT_EQ(events.failed, std::vector<int32_t>{win32::CO_E_SERVER_EXEC_FAILURE});
  ASSERT_TRUE(kxtest::PollFor([&] { return !host->view()->IsCreated(); }));
  host->view()->ClearExternalMethods();
  host->view()->Close();
  win32::DestroyWindow(host->window());
  host.reset();  // waits for the view's thread
  Pump();
  EXPECT_EQ(events.created, 0);
  EXPECT_EQ(events.closed, 0);  // no 3230 after a failed creation
  win32::DestroyWindow(owner);
}

}  // namespace
}  // namespace Kx
