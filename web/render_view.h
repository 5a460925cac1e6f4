// An embedded web page: the view (a browser on a thread of its own, driven by asynchronous
// operations), the owner's event interface, and the table of methods page script may call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"
#include "win32/user32/window.h"

namespace Kx {

// A value crossing between page script and the program.
class KxJsValue {
 public:
  enum class Type { kEmpty, kString, kInt64, kUInt64, kBool };

  KxJsValue() = default;
  static KxJsValue String(std::u16string text);
  static KxJsValue Int64(int64_t value);
  static KxJsValue UInt64(uint64_t value);
  static KxJsValue Bool(bool value);

  Type type() const { return type_; }
  bool IsEmpty() const { return type_ == Type::kEmpty; }
  const std::u16string& string() const { return text_; }
  int64_t int64() const { return static_cast<int64_t>(bits_); }
  uint64_t uint64() const { return bits_; }
  bool boolean() const { return bits_ != 0; }

  void SetString(std::u16string text);
  void SetInt64(int64_t value);
  void SetUInt64(uint64_t value);
  void SetBool(bool value);
  void Clear();

  bool operator==(const KxJsValue& other) const = default;

 private:
  Type type_ = Type::kEmpty;
  uint64_t bits_ = 0;
  std::u16string text_;
};

using KxJsArgs = std::vector<KxJsValue>;

// One script-callable method. The owner keeps the table alive until the host is destroyed.
// The callback runs on the view's thread while page script waits; `result` is null when the
// caller wants none, and otherwise starts empty.
struct KxExternalMethod {
  const char16_t* name;  // matched without regard to case
  int32_t id;
  int32_t reserved;
  void* context;
  void (*callback)(void* context, const KxJsArgs& args, KxJsValue* result);
};

// The owner's events; every operation runs on the owner's thread. Texts are valid for the
// call only.
class KxRenderDelegate {
 public:
  virtual ~KxRenderDelegate() = default;
  virtual void OnNavigateComplete(const std::u16string& url) {}
  virtual void OnDocumentComplete(const std::u16string& url) {}
  virtual void OnTitleChange(const std::u16string& title) {}
  virtual void OnNewWindow(const std::u16string& url) {}
  virtual void OnViewClosed() {}
  virtual void OnNavigateError(const std::u16string& url, int32_t status) {}
  virtual void OnCreateFailed(int32_t result) {}
  virtual void OnCreated() {}
};

// The page. Create, IsCreated, GetWindow, SetExternalMethods and SetZoom belong to the owner's
// thread; every other operation may be called from any thread and returns before the work is
// done. Deleting the view (its host does) ends nothing by itself: Close first.
class KxRenderView {
 public:
  virtual ~KxRenderView() = default;
  // Starts the view's thread and browser; events go to `host` with `view_id`.
  virtual bool Create(win32::HWND host, int32_t view_id) = 0;
  virtual void Navigate(const std::u16string& url) = 0;
  virtual void Reload() = 0;
  virtual void Close() = 0;
  virtual void Focus() = 0;
  virtual void Resize(int width, int height) = 0;
  virtual void Show(win32::HWND host) = 0;
  virtual void Hide() = 0;
  virtual bool IsCreated() = 0;
  virtual void CallScript(const std::u16string& function,
                          const std::vector<std::u16string>& args) = 0;
  virtual void SetLocalData(const std::u16string& key, const std::u16string& value) = 0;
  virtual void SetExternalMethods(const KxExternalMethod* methods, int32_t count) = 0;
  virtual void ClearExternalMethods() = 0;
  // The host window is going: events with text are no longer posted to it. Once this
  // returns, nothing the view posted later is left in the window's queue.
  virtual void DetachHost() = 0;
  virtual win32::HWND GetWindow() = 0;
  virtual void SetZoom(double percent) = 0;
};

// Messages a view posts to its host window. Strings are StrDupW copies that the host frees
// with LocalFree after copying them; 3232 is sent, not posted.
constexpr win32::UINT WM_KX_RV_NAVIGATE_COMPLETE = 3225;  // view id, URL
constexpr win32::UINT WM_KX_RV_DOCUMENT_COMPLETE = 3226;  // view id, URL
constexpr win32::UINT WM_KX_RV_TITLE_CHANGE = 3227;       // view id, title
constexpr win32::UINT WM_KX_RV_NEW_WINDOW = 3228;         // 0, URL
constexpr win32::UINT WM_KX_RV_CREATED = 3229;            // view id, 0
constexpr win32::UINT WM_KX_RV_VIEW_CLOSED = 3230;        // view id, 0
constexpr win32::UINT WM_KX_RV_NAVIGATE_ERROR = 3231;     // status code, URL
constexpr win32::UINT WM_KX_RV_CREATE_FAILED = 3232;      // HRESULT, 0

}  // namespace Kx
