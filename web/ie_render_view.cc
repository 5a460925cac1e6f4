#include "web/ie_render_view.h"

#include <memory>
#include <utility>

#include "win32/kernel32/handles.h"
#include "win32/kernel32/memory.h"
#include "win32/kernel32/ordinal.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"
#include "win32/oleaut32/scoped_variant.h"
#include "win32/shlwapi/shlwapi.h"
#include "win32/user32/message.h"

namespace Kx {

using namespace win32;

namespace {

constexpr WCHAR kViewClassName[] = u"KxIERenderView";
constexpr WCHAR kShellExplorer[] = u"Shell.Explorer";
constexpr WCHAR kAboutBlank[] = u"about:blank";
constexpr WCHAR kMiniPageProperty[] = u"minipage-hwnd-prop-name";
constexpr DWORD kPlacementStyles = WS_POPUP | WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

struct ScriptCall {
  std::u16string name;
  std::vector<std::u16string> args;
};

// A BSTR argument (or one reached by reference) as text.
std::u16string TextArg(const VARIANT& value) {
  const VARIANT* v = &value;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_BSTR && v->bstrVal) return std::u16string(v->bstrVal, SysStringLen(v->bstrVal));
  if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal && *v->pbstrVal)
    return std::u16string(*v->pbstrVal, SysStringLen(*v->pbstrVal));
  return std::u16string();
}

IDispatch* DispatchArg(const VARIANT& value) {
  if (value.vt == VT_DISPATCH) return value.pdispVal;
  if (value.vt == (VT_BYREF | VT_DISPATCH) && value.ppdispVal) return *value.ppdispVal;
  return nullptr;
}

void CancelArg(const VARIANT& value) {
  if (value.vt == (VT_BYREF | VT_BOOL) && value.pboolVal) *value.pboolVal = VARIANT_TRUE;
}

LONG LongArg(const VARIANT& value) {
  const VARIANT* v = &value;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  return v->vt == VT_I4 ? v->lVal : 0;
}

BOOL CALLBACK FindPageWindow(HWND hwnd, LPARAM found) {
  WCHAR name[64] = {};
  GetClassNameW(hwnd, name, 64);
  std::u16string cls(name);
  bool page = cls == u"Internet Explorer_Server";
  if (!page && cls == u"SysListView32") {
    WCHAR text[32] = {};
    GetWindowTextW(hwnd, text, 32);
    page = std::u16string(text) == u"FolderView";
  }
  if (!page) return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

}  // namespace

KxIERenderView::KxIERenderView() : IDispEventImpl(kIEEventSinkId) { AtlAxWinInit(); }

KxIERenderView::~KxIERenderView() {
  if (!thread_) return;
  Close();
  // Whatever the thread still uses lives here: wait for it, handling what it sends meanwhile.
  for (;;) {
    DWORD woke = MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE);
    if (woke != WAIT_OBJECT_0 + 1) break;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  }
  CloseHandle(thread_);
}

// ---- Operations -----------------------------------------------------------------------------

bool KxIERenderView::Create(HWND host, int32_t view_id) {
  if (thread_) return false;
  host_ = host;
  view_id_ = view_id;
  thread_ = CreateThread(nullptr, 0, &KxIERenderView::ThreadMain, this, 0, nullptr);
  return thread_ != nullptr;
}

bool KxIERenderView::PostToView(UINT message, WPARAM wparam, LPARAM lparam) {
  const HWND view = view_window_;
  return view && PostMessageW(view, message, wparam, lparam);
}

void KxIERenderView::Navigate(const std::u16string& url) {
  LPWSTR copy = StrDupW(url.c_str());
  if (!PostToView(WM_KX_IE_NAVIGATE, 0, reinterpret_cast<LPARAM>(copy))) LocalFree(copy);
}

void KxIERenderView::Reload() { PostToView(WM_KX_IE_RELOAD, 0, 0); }

void KxIERenderView::Close() {
  closing_ = true;
  if (const HWND view = view_window_) SendMessageW(view, WM_CLOSE, 0, 0);
}

void KxIERenderView::Focus() { PostToView(WM_KX_IE_FOCUS, 0, 0); }

void KxIERenderView::Resize(int width, int height) {
  PostToView(WM_KX_IE_RESIZE, static_cast<WPARAM>(width), height);
}

void KxIERenderView::Show(HWND host) {
  PostToView(WM_KX_IE_SHOW, 1, reinterpret_cast<LPARAM>(host));
}

void KxIERenderView::Hide() { PostToView(WM_KX_IE_SHOW, 0, 0); }

bool KxIERenderView::IsCreated() {
  const HWND view = view_window_;
  return view && IsWindow(view);
}

void KxIERenderView::CallScript(const std::u16string& function,
                                const std::vector<std::u16string>& args) {
  auto call = std::make_unique<ScriptCall>(ScriptCall{function, args});
  if (PostToView(WM_KX_IE_CALL_SCRIPT, reinterpret_cast<WPARAM>(call.get()), 0))
    call.release();  // the view thread frees it
}

void KxIERenderView::SetLocalData(const std::u16string&, const std::u16string&) {}

void KxIERenderView::SetExternalMethods(const KxExternalMethod* methods, int32_t count) {
  methods_ = methods;
  method_count_ = count;
}

void KxIERenderView::ClearExternalMethods() {
  methods_cleared_ = true;
  PostToView(WM_KX_IE_CLEAR_METHODS, 0, 0);
}

HWND KxIERenderView::GetWindow() { return view_window_; }

void KxIERenderView::SetZoom(double percent) { zoom_ = static_cast<int>(percent); }

// ---- The view thread ------------------------------------------------------------------------

DWORD WINAPI KxIERenderView::ThreadMain(void* self) {
  static_cast<KxIERenderView*>(self)->Run();
  return 0;
}

void KxIERenderView::Run() {
  const HRESULT ole = OleInitialize(nullptr);
  if (CreateBrowser()) {
    // What the owner asked for before it could see the window.
    if (methods_cleared_ && client_site_) client_site_->provider()->Clear();
    if (closing_) SendMessageW(view_window_, WM_CLOSE, 0, 0);
    MSG message;
    for (;;) {
      BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == -1) {
        Sleep(5);
        continue;
      }
      if (!got) break;
      const UINT m = message.message;
      const bool input =
          (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST);
      const HWND view = view_window_;
      if (input && view && (message.hwnd == view || IsChild(view, message.hwnd))) {
        if (SendMessageW(view, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(&message))) continue;
        // Esc in the page is also the host window's, as in a dialog: a page that never ends
        // its window must not keep the keyboard from leaving it.
        if (m == WM_KEYDOWN && message.wParam == VK_ESCAPE)
          PostMessageW(GetAncestor(host_, GA_ROOT), WM_KEYDOWN, VK_ESCAPE, message.lParam);
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    PostMessageW(host_, WM_KX_RV_VIEW_CLOSED, static_cast<WPARAM>(view_id_.load()), 0);
  }
  if (SUCCEEDED(ole)) OleUninitialize();
}

bool KxIERenderView::CreateBrowser() {
  HWND view =
      CWindowImplBase::Create(kViewClassName, kAxWinClassName, nullptr, RECT{}, nullptr, WS_POPUP,
                              WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_NOPARENTNOTIFY);
  if (!view) return false;
  auto fail = [&](HRESULT hr) {
    SendMessageW(host_, WM_KX_RV_CREATE_FAILED, static_cast<WPARAM>(hr), 0);
    ReleaseBrowser();
    DestroyWindow(view);
    return false;
  };
  HRESULT hr = AtlAxCreateControl(kShellExplorer, view, nullptr, nullptr);
  if (FAILED(hr)) return fail(hr);
  ComPtr<IUnknown> control;
  hr = AtlAxGetControl(view, control.receive());
  if (FAILED(hr)) return fail(hr);
  hr = control->QueryInterface(IID_IWebBrowser2, browser_.receive_void());
  if (FAILED(hr) || !browser_) return fail(FAILED(hr) ? hr : E_NOINTERFACE);

  client_site_ = ComPtr<KxIERenderClientSite>::Retain(new KxIERenderClientSite);
  if (ComPtr<IOleObject> object = browser_.Query<IOleObject>(IID_IOleObject))
    object->SetClientSite(client_site_.get());
  client_site_->provider()->SetMethods(methods_, method_count_);
  browser_->put_RegisterAsDropTarget(VARIANT_FALSE);
  browser_->put_RegisterAsBrowser(VARIANT_TRUE);
  DispEventAdvise(browser_.get());
  NavigateTo(kAboutBlank);
  view_window_ = view;
  PostMessageW(host_, WM_KX_RV_CREATED, static_cast<WPARAM>(view_id_.load()), 0);
  return true;
}

void KxIERenderView::ReleaseBrowser() {
  browser_.reset();
  client_site_.reset();
}

void KxIERenderView::NavigateTo(const char16_t* url) {
  ScopedVariant target;
  target.ptr()->vt = VT_BSTR;
  target.ptr()->bstrVal = SysAllocString(url);
  ScopedVariant empty;
  browser_->Navigate2(target.ptr(), empty.ptr(), empty.ptr(), empty.ptr(), empty.ptr());
}

BOOL KxIERenderView::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                          LRESULT& result, DWORD) {
  result = 0;
  switch (message) {
    case WM_DESTROY:
      if (browser_) browser_->put_Silent(VARIANT_TRUE);
      return FALSE;
    case WM_CLOSE:
      if (browser_) {
        VARIANT_BOOL busy = VARIANT_FALSE;
        if (SUCCEEDED(browser_->get_Busy(&busy)) && busy == VARIANT_TRUE) browser_->Stop();
        DispEventUnadvise(browser_.get());
      }
      return FALSE;
    case WM_NCDESTROY:
      ReleaseBrowser();
      view_window_ = nullptr;
      PostQuitMessage(0);
      return TRUE;
    case WM_KX_IE_NAVIGATE: {
      auto* url = reinterpret_cast<LPWSTR>(lparam);
      if (browser_ && url) NavigateTo(url);
      LocalFree(url);
      return TRUE;
    }
    case WM_KX_IE_RELOAD:
      if (browser_) {
        ScopedVariant level;
        level.ptr()->vt = VT_I4;
        level.ptr()->lVal = REFRESH_COMPLETELY;
        browser_->Refresh2(level.ptr());
      }
      return TRUE;
    case WM_KX_IE_FOCUS:
      FocusPage();
      return TRUE;
    case WM_KX_IE_RESIZE:
      ResizeTo(static_cast<int>(wparam), static_cast<int>(lparam));
      return TRUE;
    case WM_KX_IE_SHOW:
      if (wparam)
        ShowInHost(reinterpret_cast<HWND>(lparam));
      else
        HideFromHost();
      return TRUE;
    case WM_KX_IE_CLEAR_METHODS:
      if (client_site_) client_site_->provider()->Clear();
      return TRUE;
    case WM_KX_IE_CALL_SCRIPT: {
      std::unique_ptr<ScriptCall> call(reinterpret_cast<ScriptCall*>(wparam));
      if (call) CallPageFunction(call->name, call->args);
      return TRUE;
    }
  }
  (void)hwnd;
  return FALSE;
}

void KxIERenderView::ShowInHost(HWND host) {
  if (IsWindow(host)) host_ = host;
  const HWND view = view_window_;
  // The host's own visibility: its owner may show it before its top-level window is shown,
  // and the page then appears with that window.
  const bool host_shown = (GetWindowLongPtrW(host_, GWL_STYLE) & WS_VISIBLE) != 0;
  if (!host_shown || GetParent(view) == host_) return;
  LONG_PTR style = GetWindowLongPtrW(view, GWL_STYLE);
  style = (style & ~static_cast<LONG_PTR>(kPlacementStyles)) | WS_CHILD | WS_CLIPSIBLINGS |
          WS_CLIPCHILDREN;
  SetWindowLongPtrW(view, GWL_STYLE, style);
  SetParent(view, host_);
  AttachThreadInput(GetCurrentThreadId(), GetWindowThreadProcessId(host_, nullptr), TRUE);
  RECT client{};
  GetClientRect(host_, &client);
  ResizeTo(client.right - client.left, client.bottom - client.top);
  SetWindowPos(view, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void KxIERenderView::HideFromHost() {
  const HWND view = view_window_;
  ShowWindow(view, SW_HIDE);
  const DWORD host_thread = GetWindowThreadProcessId(host_, nullptr);
  while (host_thread && AttachThreadInput(GetCurrentThreadId(), host_thread, FALSE)) {
  }
  SetParent(view, nullptr);
  LONG_PTR style = GetWindowLongPtrW(view, GWL_STYLE);
  SetWindowLongPtrW(view, GWL_STYLE, (style & ~static_cast<LONG_PTR>(kPlacementStyles)) | WS_POPUP);
  SetWindowPos(view, nullptr, 32000, 32000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void KxIERenderView::ResizeTo(int width, int height) {
  const HWND view = view_window_;
  if (!view || GetParent(view) != host_) return;
  MoveWindow(view, 0, 0, width, height, TRUE);
  RECT rect{0, 0, width, height};
  if (MshtmlMajorVersion() <= 8)
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrW(view, GWL_STYLE)), FALSE,
                       WS_EX_CLIENTEDGE);
  if (!browser_) return;
  browser_->put_Resizable(VARIANT_TRUE);
  browser_->put_Left(rect.left);
  browser_->put_Top(rect.top);
  browser_->put_Width(rect.right - rect.left);
  browser_->put_Height(rect.bottom - rect.top);
}

void KxIERenderView::FocusPage() {
  const HWND view = view_window_;
  if (!IsWindowVisible(view)) return;
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  const DWORD foreground_thread = GetWindowThreadProcessId(foreground, &process);
  if (process != GetCurrentProcessId()) return;
  if (HWND root = GetAncestor(host_, GA_ROOT)) {
    auto mini_page = reinterpret_cast<HWND>(GetPropW(root, kMiniPageProperty));
    if (mini_page) {
      const DWORD mini_thread = GetWindowThreadProcessId(mini_page, nullptr);
      if (mini_thread && mini_thread == foreground_thread) return;
    }
  }
  if (foreground_thread != GetCurrentThreadId()) SetForegroundWindow(view);
  HWND page = nullptr;
  EnumChildWindows(view, &FindPageWindow, reinterpret_cast<LPARAM>(&page));
  if (!page) return;
  SetForegroundWindow(page);
  SetFocus(page);
}

void KxIERenderView::CallPageFunction(const std::u16string& name,
                                      const std::vector<std::u16string>& args) {
  if (!browser_) return;
  ComPtr<IDispatch> document_dispatch;
  if (FAILED(browser_->get_Document(document_dispatch.receive())) || !document_dispatch) return;
  ComPtr<IHTMLDocument2> document = document_dispatch.Query<IHTMLDocument2>(IID_IHTMLDocument2);
  if (!document) return;
  ComPtr<IDispatch> script;
  if (FAILED(document->get_Script(script.receive())) || !script) return;
  std::u16string member_name = name;
  LPOLESTR names[] = {member_name.data()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) return;
  // The last argument first, so that script sees them in the given order.
  std::vector<ScopedBstr> texts;
  std::vector<VARIANT> values(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    texts.emplace_back(SysAllocStringLen(args[i].data(), static_cast<UINT>(args[i].size())));
    VARIANT& v = values[args.size() - 1 - i];
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = texts.back().get();  // borrowed: `texts` frees them
  }
  DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
  ScopedVariant result;
  script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.receive(), nullptr, nullptr);
}

// ---- Events ---------------------------------------------------------------------------------

bool KxIERenderView::IsTopLevel(IDispatch* frame) {
  if (!frame || !browser_) return false;
  ComPtr<IUnknown> a = ComPtr<IDispatch>::Retain(frame).Query<IUnknown>(IID_IUnknown);
  ComPtr<IUnknown> b = browser_.Query<IUnknown>(IID_IUnknown);
  return a && b && a.get() == b.get();
}

void KxIERenderView::PostText(UINT message, WPARAM wparam, const std::u16string& text) {
  std::lock_guard<std::mutex> lock(post_mutex_);
  if (detached_) return;
  LPWSTR copy = StrDupW(text.c_str());
  if (!PostMessageW(host_, message, wparam, reinterpret_cast<LPARAM>(copy))) LocalFree(copy);
}

void KxIERenderView::DetachHost() {
  std::lock_guard<std::mutex> lock(post_mutex_);
  detached_ = true;
}

void KxIERenderView::OnSinkEvent(DISPID member, DISPPARAMS* params) {
  if (!params) return;
  const UINT count = params->cArgs;
  const VARIANT* args = params->rgvarg;
  const WPARAM id = static_cast<WPARAM>(view_id_.load());
  switch (member) {
    case DISPID_NAVIGATECOMPLETE2: {  // (frame, URL)
      if (count < 2 || !args) return;
      if (browser_) {
        ScopedVariant zoom;
        zoom.ptr()->vt = VT_I4;
        zoom.ptr()->lVal = zoom_;
        browser_->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DODEFAULT, zoom.ptr(), nullptr);
      }
      if (IsTopLevel(DispatchArg(args[1])))
        PostText(WM_KX_RV_NAVIGATE_COMPLETE, id, TextArg(args[0]));
      return;
    }
    case DISPID_DOCUMENTCOMPLETE:  // (frame, URL)
      if (count < 2 || !args || !IsTopLevel(DispatchArg(args[1]))) return;
      PostText(WM_KX_RV_DOCUMENT_COMPLETE, id, TextArg(args[0]));
      PostMessageW(view_window_, WM_KX_IE_FOCUS, 0, 0);
      return;
    case DISPID_TITLECHANGE: {  // (text)
      if (count < 1 || !args) return;
      std::u16string title = TextArg(args[0]);
      if (title.empty() || lstrcmpiW(title.c_str(), kAboutBlank) == 0) return;
      PostText(WM_KX_RV_TITLE_CHANGE, id, title);
      return;
    }
    case DISPID_NEWWINDOW3: {  // (ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl)
      if (count < 5 || !args) return;
      CancelArg(args[3]);
      std::u16string url = TextArg(args[0]);
      if (!url.empty()) PostText(WM_KX_RV_NEW_WINDOW, 0, url);
      return;
    }
    case DISPID_NAVIGATEERROR: {  // (frame, URL, Frame, StatusCode, Cancel)
      if (count < 5 || !args) return;
      CancelArg(args[0]);
      if (!IsTopLevel(DispatchArg(args[4]))) return;
      PostText(WM_KX_RV_NAVIGATE_ERROR, static_cast<WPARAM>(static_cast<int32_t>(LongArg(args[1]))),
               TextArg(args[3]));
      return;
    }
  }
}

}  // namespace Kx
