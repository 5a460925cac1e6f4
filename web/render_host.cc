#include "web/render_host.h"

#include <mutex>
#include <utility>

#include "web/ie_render_view.h"
#include "win32/kernel32/memory.h"
#include "win32/user32/message.h"

namespace Kx {

// ---- KxJsValue ------------------------------------------------------------------------------

KxJsValue KxJsValue::String(std::u16string text) {
  KxJsValue value;
  value.SetString(std::move(text));
  return value;
}

KxJsValue KxJsValue::Int64(int64_t number) {
  KxJsValue value;
  value.SetInt64(number);
  return value;
}

KxJsValue KxJsValue::UInt64(uint64_t number) {
  KxJsValue value;
  value.SetUInt64(number);
  return value;
}

KxJsValue KxJsValue::Bool(bool flag) {
  KxJsValue value;
  value.SetBool(flag);
  return value;
}

void KxJsValue::SetString(std::u16string text) {
  Clear();
  type_ = Type::kString;
  text_ = std::move(text);
}

void KxJsValue::SetInt64(int64_t number) {
  Clear();
  type_ = Type::kInt64;
  bits_ = static_cast<uint64_t>(number);
}

void KxJsValue::SetUInt64(uint64_t number) {
  Clear();
  type_ = Type::kUInt64;
  bits_ = number;
}

void KxJsValue::SetBool(bool flag) {
  Clear();
  type_ = Type::kBool;
  bits_ = flag ? 1 : 0;
}

void KxJsValue::Clear() {
  type_ = Type::kEmpty;
  bits_ = 0;
  text_.clear();
}

// ---- KxRenderHost ---------------------------------------------------------------------------

namespace {

std::mutex factory_mutex;
KxRenderHost::ViewFactory& Factory() {
  static KxRenderHost::ViewFactory factory;
  return factory;
}

std::unique_ptr<KxRenderView> MakeView() {
  {
    std::lock_guard lock(factory_mutex);
    if (Factory()) return Factory()();
  }
  return std::make_unique<KxIERenderView>();
}

// The text a view sent, freed as the view's StrDupW copy asks; "" for none.
std::u16string TakeText(win32::LPARAM lparam) {
  auto* text = reinterpret_cast<char16_t*>(lparam);
  if (!text) return std::u16string();
  std::u16string copy(text);
  win32::LocalFree(text);
  return copy;
}

}  // namespace

void KxRenderHost::SetViewFactoryForTesting(ViewFactory factory) {
  std::lock_guard lock(factory_mutex);
  Factory() = std::move(factory);
}

KxRenderHost::KxRenderHost() = default;

KxRenderHost::~KxRenderHost() {
  view_.reset();  // waits for the view's thread: nothing is posted after this
  DropQueuedText();
}

void KxRenderHost::DropQueuedText() {
  // What the view posted and nobody took: the window's destruction would drop the messages
  // with their strings.
  if (!m_hWnd) return;
  win32::MSG message;
  while (win32::PeekMessageW(&message, m_hWnd, WM_KX_RV_NAVIGATE_COMPLETE, WM_KX_RV_CREATE_FAILED,
                             win32::PM_REMOVE)) {
    switch (message.message) {
      case WM_KX_RV_NAVIGATE_COMPLETE:
      case WM_KX_RV_DOCUMENT_COMPLETE:
      case WM_KX_RV_TITLE_CHANGE:
      case WM_KX_RV_NEW_WINDOW:
      case WM_KX_RV_NAVIGATE_ERROR:
        TakeText(message.lParam);
        break;
      default:
        break;
    }
  }
}

void KxRenderHost::SetExternalMethods(const KxExternalMethod* methods, int32_t count) {
  methods_ = methods;
  method_count_ = count;
}

bool KxRenderHost::Create(int32_t view_id, win32::HWND parent, const std::u16string& url,
                          KxRenderDelegate* delegate) {
  delegate_ = delegate;
  view_id_ = view_id;
  url_ = url;
  static constexpr char16_t kClassName[] = u"KxRenderHost";
  if (!CWindowImplBase::Create(kClassName, nullptr, parent, win32::RECT{}, nullptr,
                               win32::WS_CHILD | win32::WS_CLIPCHILDREN, 0))
    return false;
  view_ = MakeView();
  view_->SetExternalMethods(methods_, method_count_);
  view_->Create(m_hWnd, view_id_);
  return true;
}

void KxRenderHost::SetRect(const win32::RECT& rect) {
  win32::SetWindowPos(m_hWnd, nullptr, rect.left, rect.top, rect.right - rect.left,
                      rect.bottom - rect.top, win32::SWP_NOACTIVATE | win32::SWP_NOZORDER);
  if (view_ && view_->IsCreated()) {
    win32::RECT client{};
    win32::GetClientRect(m_hWnd, &client);
    view_->Resize(client.right - client.left, client.bottom - client.top);
  }
}

void KxRenderHost::ShowHost() {
  win32::ShowWindow(m_hWnd, win32::SW_SHOW);
  if (view_) view_->Show(m_hWnd);
}

win32::BOOL KxRenderHost::ProcessWindowMessage(win32::HWND hwnd, win32::UINT message,
                                               win32::WPARAM wparam, win32::LPARAM lparam,
                                               win32::LRESULT& result, win32::DWORD) {
  // Strings are taken (and freed) first, whether or not anyone listens.
  switch (message) {
    case win32::WM_NCDESTROY:
      // The view outlives the window (its owner closes it first); what it still says with
      // text reaches no one.
      if (view_) view_->DetachHost();
      DropQueuedText();
      return win32::FALSE;
    case WM_KX_RV_NAVIGATE_COMPLETE: {
      std::u16string url = TakeText(lparam);
      if (delegate_) delegate_->OnNavigateComplete(url);
      break;
    }
    case WM_KX_RV_DOCUMENT_COMPLETE: {
      std::u16string url = TakeText(lparam);
      if (delegate_) delegate_->OnDocumentComplete(url);
      break;
    }
    case WM_KX_RV_TITLE_CHANGE: {
      std::u16string title = TakeText(lparam);
      if (delegate_) delegate_->OnTitleChange(title);
      break;
    }
    case WM_KX_RV_NEW_WINDOW: {
      std::u16string url = TakeText(lparam);
      if (delegate_) delegate_->OnNewWindow(url);
      break;
    }
    case WM_KX_RV_CREATED:
      if (view_) {
        view_->Show(m_hWnd);
        view_->Navigate(url_);
      }
      if (delegate_) delegate_->OnCreated();
      break;
    case WM_KX_RV_VIEW_CLOSED:
      if (delegate_) delegate_->OnViewClosed();
      break;
    case WM_KX_RV_NAVIGATE_ERROR: {
      std::u16string url = TakeText(lparam);
      if (delegate_) delegate_->OnNavigateError(url, static_cast<int32_t>(wparam));
      break;
    }
    case WM_KX_RV_CREATE_FAILED:
      if (delegate_) delegate_->OnCreateFailed(static_cast<int32_t>(wparam));
      break;
    default:
      return win32::FALSE;
  }
  result = 0;
  return win32::TRUE;
}

}  // namespace Kx
