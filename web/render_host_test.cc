#include "web/render_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "win32/kernel32/memory.h"
#include "win32/ole32/com.h"
#include "win32/shlwapi/shlwapi.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace Kx {
namespace {

using win32::HWND;

// A view that is not a browser: it records what the host asks of it.
class FakeView : public KxRenderView {
 public:
  explicit FakeView(std::vector<std::string>* log) : log_(log) {}
  ~FakeView() override { log_->push_back("deleted"); }
  bool Create(HWND host, int32_t view_id) override {
    log_->push_back("Create " + std::to_string(view_id));
    host_ = host;
    return true;
  }
  void Navigate(const std::u16string& url) override {
    log_->push_back("Navigate " + std::string(url.begin(), url.end()));
  }
  void Reload() override {}
  void Close() override { log_->push_back("Close"); }
  void Focus() override {}
  void Resize(int width, int height) override {
    log_->push_back("Resize " + std::to_string(width) + "x" + std::to_string(height));
  }
  void Show(HWND host) override { log_->push_back(host == host_ ? "Show host" : "Show other"); }
  void Hide() override {}
  bool IsCreated() override { return created; }
  void CallScript(const std::u16string&, const std::vector<std::u16string>&) override {}
  void SetLocalData(const std::u16string&, const std::u16string&) override {}
  void SetExternalMethods(const KxExternalMethod* methods, int32_t count) override {
    log_->push_back("SetExternalMethods " + std::to_string(count));
    this->methods = methods;
  }
  void ClearExternalMethods() override { log_->push_back("ClearExternalMethods"); }
  void DetachHost() override { log_->push_back("DetachHost"); }
  HWND GetWindow() override { return nullptr; }
  void SetZoom(double) override {}

  bool created = false;
  const KxExternalMethod* methods = nullptr;

 private:
  std::vector<std::string>* log_;
  HWND host_ = nullptr;
};

class RecordingDelegate : public KxRenderDelegate {
 public:
  void OnNavigateComplete(const std::u16string& url) override { Add("NavigateComplete", url); }
  void OnDocumentComplete(const std::u16string& url) override { Add("DocumentComplete", url); }
  void OnTitleChange(const std::u16string& title) override { Add("TitleChange", title); }
  void OnNewWindow(const std::u16string& url) override { Add("NewWindow", url); }
  void OnViewClosed() override { Add("ViewClosed", u""); }
  void OnNavigateError(const std::u16string& url, int32_t status) override {
    Add("NavigateError " + std::to_string(status), url);
  }
  void OnCreateFailed(int32_t result) override {
    Add("CreateFailed " + std::to_string(result), u"");
  }
  void OnCreated() override { Add("Created", u""); }

  std::vector<std::string> events;

 private:
  void Add(const std::string& what, const std::u16string& text) {
    events.push_back(text.empty() ? what : what + " " + std::string(text.begin(), text.end()));
  }
};

class RenderHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    KxRenderHost::SetViewFactoryForTesting([this] {
      auto view = std::make_unique<FakeView>(&log_);
      view_ = view.get();
      return view;
    });
    win32::WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &win32::DefWindowProcW;
    wc.lpszClassName = u"RenderHostTestOwner";
    win32::RegisterClassExW(&wc);
    parent_ = win32::CreateWindowExW(0, u"RenderHostTestOwner", u"owner",
                                     win32::WS_POPUP | win32::WS_VISIBLE, 100, 100, 400, 300,
                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    KxRenderHost::SetViewFactoryForTesting(nullptr);
    if (parent_) win32::DestroyWindow(parent_);
  }

  // A string as a view posts it: a StrDupW copy for the host to free.
  static win32::LPARAM Dup(const char16_t* text) {
    return reinterpret_cast<win32::LPARAM>(win32::StrDupW(text));
  }

  kxtest::TestMachine machine_;
  std::vector<std::string> log_;
  FakeView* view_ = nullptr;
  HWND parent_ = nullptr;
};

TEST_F(RenderHostTest, CreatesTheViewWithTheLastMethodTable) {
  KxExternalMethod table[3] = {};
  KxRenderHost host;
  host.SetExternalMethods(table, 1);
  host.SetExternalMethods(table, 2);
  host.SetExternalMethods(table, 3);
  RecordingDelegate delegate;
  ASSERT_TRUE(host.Create(7, parent_, u"https://www.orvane.example/offer/", &delegate));
  ASSERT_NE(view_, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"SetExternalMethods 3", "Create 7"}));
  EXPECT_EQ(view_->methods, table);
  EXPECT_EQ(win32::GetParent(host.window()), parent_);
  const auto style = win32::GetWindowLongPtrW(host.window(), win32::GWL_STYLE);
  EXPECT_TRUE(style & win32::WS_CHILD);
  EXPECT_TRUE(style & win32::WS_CLIPCHILDREN);
}

TEST_F(RenderHostTest, SizesThePageOnlyOnceTheViewExists) {
  KxRenderHost host;
  ASSERT_TRUE(host.Create(0, parent_, u"about:blank", nullptr));
  log_.clear();
  host.SetRect({10, 20, 310, 220});
  EXPECT_TRUE(log_.empty());  // no browser yet: only the host window moves
  win32::RECT rect{};
  win32::GetWindowRect(host.window(), &rect);
  EXPECT_EQ(rect.right - rect.left, 300);
  EXPECT_EQ(rect.bottom - rect.top, 200);
  view_->created = true;
  host.SetRect({0, 0, 400, 300});
  EXPECT_EQ(log_, (std::vector<std::string>{"Resize 400x300"}));
  log_.clear();
  host.ShowHost();
  EXPECT_TRUE(win32::IsWindowVisible(host.window()));
  EXPECT_EQ(log_, (std::vector<std::string>{"Show host"}));
}

TEST_F(RenderHostTest, RelaysEveryViewMessageToTheDelegate) {
  KxRenderHost host;
  RecordingDelegate delegate;
  ASSERT_TRUE(host.Create(3, parent_, u"https://www.orvane.example/offer/", &delegate));
  log_.clear();
  const HWND w = host.window();
  // The view id is not compared: 99 is as good as 3.
  EXPECT_EQ(win32::SendMessageW(w, WM_KX_RV_NAVIGATE_COMPLETE, 99, Dup(u"https://a/")), 0);
  win32::SendMessageW(w, WM_KX_RV_DOCUMENT_COMPLETE, 3, Dup(u"https://b/"));
  win32::SendMessageW(w, WM_KX_RV_TITLE_CHANGE, 3, Dup(u"Offer"));
  win32::SendMessageW(w, WM_KX_RV_NEW_WINDOW, 0, Dup(u"https://popup/"));
  win32::SendMessageW(w, WM_KX_RV_NAVIGATE_ERROR, 404, Dup(u"https://missing/"));
  win32::SendMessageW(w, WM_KX_RV_CREATE_FAILED, static_cast<win32::WPARAM>(win32::E_POINTER), 0);
  win32::SendMessageW(w, WM_KX_RV_CREATED, 3, 0);
  win32::SendMessageW(w, WM_KX_RV_VIEW_CLOSED, 3, 0);
  EXPECT_EQ(delegate.events,
            (std::vector<std::string>{
                "NavigateComplete https://a/", "DocumentComplete https://b/", "TitleChange Offer",
                "NewWindow https://popup/", "NavigateError 404 https://missing/",
                "CreateFailed " + std::to_string(static_cast<int32_t>(win32::E_POINTER)), "Created",
                "ViewClosed"}));
  // On 3229 the host shows the page in itself and starts the real navigation.
  EXPECT_EQ(log_,
            (std::vector<std::string>{"Show host", "Navigate https://www.orvane.example/offer/"}));
}

TEST_F(RenderHostTest, FreesTheStringsWithoutADelegate) {
  // Under the leak checker, a string the host did not free fails this test.
  KxRenderHost host;
  ASSERT_TRUE(host.Create(0, parent_, u"about:blank", nullptr));
  for (win32::UINT message : {WM_KX_RV_NAVIGATE_COMPLETE, WM_KX_RV_DOCUMENT_COMPLETE,
                              WM_KX_RV_TITLE_CHANGE, WM_KX_RV_NEW_WINDOW, WM_KX_RV_NAVIGATE_ERROR})
    EXPECT_EQ(win32::SendMessageW(host.window(), message, 0, Dup(u"text")), 0);
  EXPECT_EQ(win32::SendMessageW(host.window(), WM_KX_RV_CREATED, 0, 0), 0);
  EXPECT_EQ(win32::SendMessageW(host.window(), WM_KX_RV_VIEW_CLOSED, 0, 0), 0);
  EXPECT_EQ(win32::SendMessageW(host.window(), WM_KX_RV_CREATE_FAILED, 1, 0), 0);
}

TEST_F(RenderHostTest, DeletingTheHostDeletesTheView) {
  auto host = std::make_unique<KxRenderHost>();
  ASSERT_TRUE(host->Create(0, parent_, u"about:blank", nullptr));
  host->view()->ClearExternalMethods();
  host->view()->Close();
  win32::DestroyWindow(host->window());
  host.reset();
  EXPECT_EQ(log_,
            (std::vector<std::string>{"SetExternalMethods 0", "Create 0", "ClearExternalMethods",
                                      "Close", "DetachHost", "deleted"}));
}

TEST_F(RenderHostTest, StringsStillQueuedAreFreedWhicheverGoesFirst) {
  // Under the leak checker, a string dropped with its message fails this test.
  for (bool window_first : {true, false}) {
    SCOPED_TRACE(window_first ? "window first" : "host first");
    auto host = std::make_unique<KxRenderHost>();
    ASSERT_TRUE(host->Create(0, parent_, u"about:blank", nullptr));
    const HWND w = host->window();
    for (win32::UINT message : {WM_KX_RV_NAVIGATE_COMPLETE, WM_KX_RV_TITLE_CHANGE,
                                WM_KX_RV_NAVIGATE_ERROR, WM_KX_RV_CREATED})
      ASSERT_TRUE(
          win32::PostMessageW(w, message, 0, message == WM_KX_RV_CREATED ? 0 : Dup(u"text")));
    if (window_first) {
      win32::DestroyWindow(w);
      EXPECT_EQ(log_.back(), "DetachHost");
      host.reset();
    } else {
      host.reset();
      // The window is still there, with nothing of the view's left for it.
      win32::MSG left;
      EXPECT_FALSE(win32::PeekMessageW(&left, w, WM_KX_RV_NAVIGATE_COMPLETE, WM_KX_RV_CREATE_FAILED,
                                       win32::PM_REMOVE));
      win32::DestroyWindow(w);
    }
  }
}

}  // namespace
}  // namespace Kx
