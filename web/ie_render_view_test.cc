#include "web/ie_render_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_machine.h"
#include "tests/support/windows.h"
#include "tests/support/xvfb.h"
#include "web/render_host.h"
#include "win32/kernel32/sync.h"
#include "win32/ole32/com.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace Kx {
namespace {

class Events : public KxRenderDelegate {
 public:
  void OnCreateFailed(int32_t result) override { failed.push_back(result); }
  void OnCreated() override { ++created; }
  void OnViewClosed() override { ++closed; }
  void OnDocumentComplete(const std::u16string&) override { ++completed; }
  std::vector<int32_t> failed;
  int created = 0, closed = 0, completed = 0;
};

void Pump() {
  win32::MSG message;
  while (win32::PeekMessageW(&message, nullptr, 0, 0, win32::PM_REMOVE))
    win32::DispatchMessageW(&message);
}

// The class of the views' owner windows.
void RegisterOwnerClass() {
  win32::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &win32::DefWindowProcW;
  wc.lpszClassName = u"IERenderViewTestOwner";
  win32::RegisterClassExW(&wc);
}

// Without a screen there is no browser: the view reports it once and its thread ends.
TEST(IERenderView, WithoutAScreenCreationFails) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  RegisterOwnerClass();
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

// The owner tears the page down as the coupon dialog does, at every point of the view's
// start-up: before its thread runs, while its browser is being made, once it is made, and
// once its page has loaded. Each tear-down returns; one that does not ends the program.
TEST(IERenderViewOnScreen, TearsDownAtEveryPointOfItsStartUp) {
  if (!kxtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  std::string why;
  const kxtest::Xvfb* x = kxtest::ProcessXvfb(&why);
  ASSERT_NE(x, nullptr) << why;
  ::setenv("DISPLAY", x->name().c_str(), 1);
  if (!win32::display::GetDisplay().HasScreen())
    GTEST_SKIP() << "an earlier test of this process chose a display without a screen";
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  RegisterOwnerClass();

  enum Point { kAtOnce, kAfterDelay, kOnceMade, kOnceLoaded };
  struct Case {
    Point point;
    int delay_ms;
    bool whole_sequence;  // the owner's tear-down, or only deleting the host (and its view)
  };
  std::vector<Case> cases = {{kOnceMade, 0, true}, {kOnceLoaded, 0, true}};
  // Right after Create, most likely before the view's thread has made anything: a few times.
  for (int i = 0; i < 10; ++i) {
    cases.push_back({kAtOnce, 0, false});
    cases.push_back({kAtOnce, 0, true});
  }
  // Between the two: wherever the browser's making stands after that long.
  for (int ms : {1, 2, 5, 10, 20, 40, 80, 160}) cases.push_back({kAfterDelay, ms, true});

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "point " << c.point << " delay " << c.delay_ms);
    win32::HWND owner = win32::CreateWindowExW(0, u"IERenderViewTestOwner", u"",
                                               win32::WS_POPUP | win32::WS_VISIBLE, 0, 0, 300, 200,
                                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    Events events;
    auto host = std::make_unique<KxRenderHost>();
    ASSERT_TRUE(host->Create(0, owner, u"about:blank", &events));
    host->SetRect(win32::RECT{0, 0, 300, 200});
    host->ShowHost();
    switch (c.point) {
      case kAtOnce:
        break;
      case kAfterDelay:
        win32::Sleep(static_cast<win32::DWORD>(c.delay_ms));
        break;
      case kOnceMade:
        ASSERT_TRUE(kxtest::PollFor([&] { return host->view()->IsCreated(); }));
        break;
      case kOnceLoaded:
        ASSERT_TRUE(kxtest::PollFor([&] {
          Pump();
          return events.completed > 0;
        }));
        break;
    }
    // A tear-down that never returns ends the program with the case named.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
        std::fprintf(stderr, "the tear-down at point %d after %d ms never returned\n", c.point,
                     c.delay_ms);
        std::abort();
      }
    });
    const win32::HWND host_window = host->window();
    if (c.whole_sequence) {
      host->view()->ClearExternalMethods();
      host->view()->Close();
      win32::DestroyWindow(host_window);
    }
    host.reset();  // waits for the view's thread
    if (!c.whole_sequence) win32::DestroyWindow(host_window);
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    Pump();
    EXPECT_TRUE(events.failed.empty());
    win32::DestroyWindow(owner);
  }
}

}  // namespace
}  // namespace Kx
