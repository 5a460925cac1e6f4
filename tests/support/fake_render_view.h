// For tests of a page's owner: a render view without a browser that records what its host
// and owner asked of it and plays page script on a thread of its own, as a real view calls
// the owner's methods from its thread. A view that is not closed within kPageLimit closes
// its top-level window with kTimedOut, so that a modal loop the page fails to end ends the
// test instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "web/render_host.h"
#include "web/render_view.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace kxtest {

constexpr std::chrono::seconds kPageLimit{30};
// The code a view that was never closed closes its top-level window with.
constexpr win32::UINT kTimedOut = 0xDEAD;

// What a fake view saw. The host owns and deletes the view, so this outlives it.
struct FakeViewRecord {
  std::mutex mutex;
  // "SetExternalMethods", "Create", "Show", "Navigate", "Resize", "ClearExternalMethods",
  // "Close", "deleted", in order.
  std::vector<std::string> events;
  win32::HWND host = nullptr;  // given to Create
  int32_t view_id = -1;
  std::u16string url;  // of the last Navigate
  int width = -1, height = -1;
  std::vector<std::u16string> table;   // names of the last table handed to the view
  std::vector<Kx::KxJsValue> results;  // of the script's calls, in order
  bool host_window_alive_at_delete = true;

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

class FakeRenderView : public Kx::KxRenderView {
 public:
  // Runs on the view's thread once the view is created, as the page's script.
  using Script = std::function<void(FakeRenderView&)>;

  FakeRenderView(std::shared_ptr<FakeViewRecord> record, Script script)
      : record_(std::move(record)), script_(std::move(script)) {}
  ~FakeRenderView() override {
    Closed();
    // The page's thread may be sending to the host and wait for this thread, as a real
    // view's may: what is sent here is handled until that thread has ended.
    while (thread_.joinable() && !finished_.load()) {
      win32::MsgWaitForMultipleObjects(0, nullptr, win32::FALSE, 20, win32::QS_SENDMESSAGE);
      win32::MSG msg;
      win32::PeekMessageW(&msg, nullptr, 0, 0, win32::PM_NOREMOVE);
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->events.push_back("deleted");
    record_->host_window_alive_at_delete = win32::IsWindow(record_->host);
  }

  // Tells the host that the browser could not be made, as a real view does; the page then
  // stays empty. On the view's thread.
  void FailBrowser() {
    browser_failed_ = true;
    win32::SendMessageW(host_, Kx::WM_KX_RV_CREATE_FAILED, static_cast<win32::WPARAM>(kEFail), 0);
  }

  // Calls the table's method `name` (without regard to case, as script names it) and
  // records its result; false when the table has no such method.
  bool Call(std::u16string_view name) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    for (int32_t i = 0; i < count_; ++i) {
      if (Kx::CompareNoCase(methods_[i].name, name) != 0) continue;
      Kx::KxJsValue result;
      methods_[i].callback(methods_[i].context, Kx::KxJsArgs{}, &result);
      std::lock_guard<std::mutex> record_lock(record_->mutex);
      record_->results.push_back(result);
      return true;
    }
    return false;
  }

  bool Create(win32::HWND host, int32_t view_id) override {
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->events.push_back("Create");
      record_->host = host;
      record_->view_id = view_id;
    }
    host_ = host;
    top_ = win32::GetAncestor(host, win32::GA_ROOT);
    thread_ = std::thread([this] {
      if (script_) script_(*this);
      std::unique_lock<std::mutex> lock(close_mutex_);
      if (!closed_cv_.wait_for(lock, kPageLimit, [this] { return closed_; }))
        win32::PostMessageW(top_, win32::WM_CLOSE, kTimedOut, 0);
      finished_ = true;
    });
    return true;
  }
  void Navigate(const std::u16string& url) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->events.push_back("Navigate");
    record_->url = url;
  }
  void Reload() override {}
  void Close() override {
    Event("Close");
    Closed();
  }
  void Focus() override {}
  void Resize(int width, int height) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->events.push_back("Resize");
    record_->width = width;
    record_->height = height;
  }
  void Show(win32::HWND) override { Event("Show"); }
  void Hide() override {}
  bool IsCreated() override { return !browser_failed_; }
  void CallScript(const std::u16string&, const std::vector<std::u16string>&) override {}
  void SetLocalData(const std::u16string&, const std::u16string&) override {}
  void SetExternalMethods(const Kx::KxExternalMethod* methods, int32_t count) override {
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      methods_ = methods;
      count_ = count;
    }
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->events.push_back("SetExternalMethods");
    record_->table.clear();
    for (int32_t i = 0; i < count; ++i) record_->table.push_back(methods[i].name);
  }
  void ClearExternalMethods() override {
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      methods_ = nullptr;
      count_ = 0;
    }
    Event("ClearExternalMethods");
  }
  void DetachHost() override {}  // posts no text
  win32::HWND GetWindow() override { return nullptr; }
  void SetZoom(double) override {}

 private:
  static constexpr uint32_t kEFail = 0x80004005;

  void Closed() {
    {
      std::lock_guard<std::mutex> lock(close_mutex_);
      closed_ = true;
    }
    closed_cv_.notify_all();
  }
  void Event(const char* name) {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->events.push_back(name);
  }

  std::shared_ptr<FakeViewRecord> record_;
  Script script_;
  win32::HWND host_ = nullptr;
  win32::HWND top_ = nullptr;
  std::atomic<bool> browser_failed_{false};
  std::atomic<bool> finished_{false};
  std::mutex close_mutex_;
  std::condition_variable closed_cv_;
  bool closed_ = false;
  std::thread thread_;
  std::mutex table_mutex_;  // held while a method runs, as a view keeps its table
  const Kx::KxExternalMethod* methods_ = nullptr;
  int32_t count_ = 0;
};

// Every render host made while it lives gets a FakeRenderView recording into `record` and
// running `script`; render hosts make their usual view again afterwards.
class ScopedFakeViews {
 public:
  explicit ScopedFakeViews(std::shared_ptr<FakeViewRecord> record,
                           FakeRenderView::Script script = nullptr) {
    Kx::KxRenderHost::SetViewFactoryForTesting(
        [record = std::move(record), script = std::move(script)]() {
          return std::make_unique<FakeRenderView>(record, script);
        });
  }
  ~ScopedFakeViews() { Kx::KxRenderHost::SetViewFactoryForTesting(nullptr); }
  ScopedFakeViews(const ScopedFakeViews&) = delete;
  ScopedFakeViews& operator=(const ScopedFakeViews&) = delete;
};

}  // namespace kxtest
