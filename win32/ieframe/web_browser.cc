// The WebBrowser control's object: IWebBrowser2 over the engine's view, its embedding in a
// container (IOleObject, in-place activation), its "Internet Explorer_Server" window, and its
// class, entered in the class table as "Shell.Explorer".
#include "win32/ieframe/web_browser.h"

#include <utility>

#include "win32/kernel32/errors.h"
#include "win32/machine/unicode.h"
#include "win32/user32/display.h"

namespace win32 {

namespace ieframe {
namespace {

constexpr WCHAR kServerClass[] = u"Internet Explorer_Server";

// Messages of the server window (posted to it by the control itself).
constexpr UINT WM_KX_DRAIN = WM_USER + 1;  // engine events are queued
constexpr UINT WM_KX_PLACE = WM_USER + 2;  // the page follows the window's place

bool IsKey(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
         message == WM_SYSKEYUP;
}

LRESULT CALLBACK ServerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* browser = reinterpret_cast<WebBrowser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!browser) return DefWindowProcW(hwnd, message, wparam, lparam);
  return browser->ServerMessage(hwnd, message, wparam, lparam);
}

}  // namespace

WebBrowser::WebBrowser() : point_(ComPtr<EventPoint>::Adopt(new EventPoint(this))) {}

WebBrowser::~WebBrowser() {
  Shutdown();
  point_->Disconnect();
}

bool WebBrowser::Start(HRESULT* hr) {
  *hr = CO_E_SERVER_EXEC_FAILURE;
  if (!display::GetDisplay().HasScreen()) return false;
  view_ = NewEngineView(this);
  if (!view_) return false;
  *hr = S_OK;
  return true;
}

// ---- IUnknown ----

HRESULT STDMETHODCALLTYPE WebBrowser::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch) ||
      IsEqualGUID(iid, IID_IWebBrowser2)) {
    *object = static_cast<IWebBrowser2*>(this);
  } else if (IsEqualGUID(iid, IID_IOleObject)) {
    *object = static_cast<IOleObject*>(this);
  } else if (IsEqualGUID(iid, IID_IOleWindow) || IsEqualGUID(iid, IID_IOleInPlaceObject)) {
    *object = static_cast<IOleInPlaceObject*>(this);
  } else if (IsEqualGUID(iid, IID_IOleInPlaceActiveObject)) {
    *object = static_cast<IOleInPlaceActiveObject*>(this);
  } else if (IsEqualGUID(iid, IID_IConnectionPointContainer)) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else if (IsEqualGUID(iid, IID_IProvideClassInfo) || IsEqualGUID(iid, IID_IProvideClassInfo2)) {
    *object = static_cast<IProvideClassInfo2*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// ---- IWebBrowser2 ----

HRESULT STDMETHODCALLTYPE WebBrowser::Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*,
                                                VARIANT*) {
  if (!url) return E_INVALIDARG;
  if (!view_) return E_FAIL;
  std::string address = TextOf(url);
  if (address.empty()) return E_INVALIDARG;
  busy_ = true;
  view_->Navigate(address);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::Refresh2(VARIANT*) {
  if (!view_) return E_FAIL;
  busy_ = true;
  view_->Reload();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::Stop() {
  if (!view_) return E_FAIL;
  view_->Stop();
  busy_ = false;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::get_Busy(VARIANT_BOOL* busy) {
  if (!busy) return E_POINTER;
  *busy = busy_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::get_Silent(VARIANT_BOOL* silent) {
  if (!silent) return E_POINTER;
  *silent = silent_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Silent: the control shows no box of its own (script messages and errors included).
HRESULT STDMETHODCALLTYPE WebBrowser::put_Silent(VARIANT_BOOL silent) {
  silent_ = silent != VARIANT_FALSE;
  return S_OK;
}

// The page is never offered to other programs nor a place to drop files: both are kept for
// what they are asked and change nothing.
HRESULT STDMETHODCALLTYPE WebBrowser::put_RegisterAsBrowser(VARIANT_BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE WebBrowser::put_RegisterAsDropTarget(VARIANT_BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE WebBrowser::put_Resizable(VARIANT_BOOL) { return S_OK; }

// The page's rectangle within the container's window.
HRESULT STDMETHODCALLTYPE WebBrowser::put_Left(LONG left) {
  return Reshape(&rect_.left, left, true);
}
HRESULT STDMETHODCALLTYPE WebBrowser::put_Top(LONG top) { return Reshape(&rect_.top, top, true); }
HRESULT STDMETHODCALLTYPE WebBrowser::put_Width(LONG width) {
  return Reshape(&rect_.right, width, false);
}
HRESULT STDMETHODCALLTYPE WebBrowser::put_Height(LONG height) {
  return Reshape(&rect_.bottom, height, false);
}

HRESULT STDMETHODCALLTYPE WebBrowser::get_LocationURL(BSTR* url) {
  if (!url) return E_POINTER;
  std::u16string text = FromUtf8(location_);
  *url = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::get_Document(IDispatch** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!HasDocument()) return S_FALSE;
  *document = static_cast<IDispatch*>(new DocumentObject(this));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::ExecWB(OLECMDID command, OLECMDEXECOPT, VARIANT* in,
                                             VARIANT*) {
  if (!view_) return E_FAIL;
  if (command != OLECMDID_OPTICAL_ZOOM) return OLECMDERR_E_NOTSUPPORTED;
  const VARIANT* zoom = Deref(in);
  if (!zoom || zoom->vt != VT_I4 || zoom->lVal < 10 || zoom->lVal > 1000) return E_INVALIDARG;
  view_->SetZoom(zoom->lVal);
  return S_OK;
}

// ---- IOleObject ----

HRESULT STDMETHODCALLTYPE WebBrowser::SetClientSite(IOleClientSite* site) {
  site_ = ComPtr<IOleClientSite>::Retain(site);
  if (site_) AskHostInfo();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = ComPtr<IOleClientSite>(site_).release();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND parent,
                                             const RECT* position) {
  if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW) return OLEOBJ_E_INVALIDVERB;
  if (!view_) return E_UNEXPECTED;
  if (server_) return S_OK;
  if (!parent || !position) return E_INVALIDARG;
  if (!CreateServer(parent, *position)) return E_FAIL;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::Close(DWORD) {
  Shutdown();
  return S_OK;
}

// ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject ----

HRESULT STDMETHODCALLTYPE WebBrowser::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = server_;
  return server_ ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE WebBrowser::SetObjectRects(const RECT* position, const RECT*) {
  if (!position) return E_INVALIDARG;
  rect_ = {position->left, position->top, position->right - position->left,
           position->bottom - position->top};
  Reposition();
  return S_OK;
}

// A key on its way to the page: the host's accelerators come first.
HRESULT STDMETHODCALLTYPE WebBrowser::TranslateAccelerator(LPMSG message) {
  if (!message || message->hwnd != server_ || !IsKey(message->message)) return S_FALSE;
  if (AskHost<IDocHostUIHandler>(IID_IDocHostUIHandler, [&](IDocHostUIHandler* handler) {
        return handler->TranslateAccelerator(message, nullptr, 0);
      }) != S_OK)
    return S_FALSE;
  ReleaseKey(false);
  return S_OK;
}

// ---- IConnectionPointContainer, IProvideClassInfo2 ----

HRESULT STDMETHODCALLTYPE WebBrowser::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = new EventPoints(point_.get());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (!IsEqualGUID(iid, DIID_DWebBrowserEvents2)) return CONNECT_E_NOCONNECTION;
  *point = ComPtr<IConnectionPoint>::Retain(point_.get()).release();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WebBrowser::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *guid = DIID_DWebBrowserEvents2;
  return S_OK;
}

// ---- The server window ----

LRESULT WebBrowser::ServerMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KX_DRAIN:
      Drain();
      return 0;
    case WM_KX_PLACE:
      place_posted_ = false;
      Place();
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (keys_.empty()) return DefWindowProcW(hwnd, message, wparam, lparam);
      if (message == WM_KEYDOWN && wparam == 'F' && (keys_.front().modifiers & kControl))
        AskHost<IOleCommandTarget>(IID_IOleCommandTarget, [](IOleCommandTarget* target) {
          return target->Exec(nullptr, OLECMDID_SHOWFIND, OLECMDEXECOPT_DODEFAULT, nullptr,
                              nullptr);
        });
      ReleaseKey(true);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_SETFOCUS:
      if (view_) view_->Focus();
      return 0;
    case WM_KILLFOCUS:
      // The keyboard leaves the page for a window of the frame: the screen's focus follows.
      if (HWND root = Root()) display::GetDisplay().Focus(root);
      return 0;
    case WM_NCDESTROY:
      server_ = nullptr;
      for (const HeldKey& key : std::exchange(keys_, {}))
        if (view_) view_->AnswerKey(key.serial, false);
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool WebBrowser::CreateServer(HWND parent, const RECT& position) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &ServerProc;
    wc.lpszClassName = kServerClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return false;
  rect_ = {position.left, position.top, position.right - position.left,
           position.bottom - position.top};
  server_ = CreateWindowExW(0, kServerClass, nullptr, WS_CHILD | WS_VISIBLE, rect_.left, rect_.top,
                            rect_.right, rect_.bottom, parent, nullptr, nullptr, nullptr);
  if (!server_) return false;
  SetWindowLongPtrW(server_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  {
    std::lock_guard lock(events_mutex_);
    server_for_events_ = server_;
    if (!events_.empty() && !drain_posted_)
      drain_posted_ = PostMessageW(server_, WM_KX_DRAIN, 0, 0);
  }
  Reposition();
  return true;
}

// Asked as the control is sited. None of the flags it answers (border, theme, DPI awareness,
// forms autocomplete) has a counterpart in the engine, which draws no border and completes no
// forms, so the answer changes nothing.
void WebBrowser::AskHostInfo() {
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof(info);
  AskHost<IDocHostUIHandler>(IID_IDocHostUIHandler, [&](IDocHostUIHandler* handler) {
    return handler->GetHostInfo(&info);
  });
}

HRESULT WebBrowser::Reshape(LONG* field, LONG value, bool origin) {
  if (!origin && value < 0) return E_INVALIDARG;
  *field = value;
  Reposition();
  return S_OK;
}

// rect_ holds left, top, width, height.
void WebBrowser::Reposition() {
  if (!server_) return;
  MoveWindow(server_, rect_.left, rect_.top, rect_.right, rect_.bottom, FALSE);
  if (!place_posted_) place_posted_ = PostMessageW(server_, WM_KX_PLACE, 0, 0);
}

HWND WebBrowser::Root() const { return server_ ? GetAncestor(server_, GA_ROOT) : nullptr; }

// The page lies over the server window, in its top-level window, while it is visible.
void WebBrowser::Place() {
  if (!server_ || !view_) return;
  HWND root = Root();
  RECT client{};
  GetClientRect(server_, &client);
  MapWindowPoints(server_, root, reinterpret_cast<POINT*>(&client), 2);
  view_->Place(root, client, IsWindowVisible(server_) != FALSE);
}

void WebBrowser::Queue(std::function<void()> event) {
  std::lock_guard lock(events_mutex_);
  events_.push_back(std::move(event));
  if (!drain_posted_ && server_for_events_)
    drain_posted_ = PostMessageW(server_for_events_, WM_KX_DRAIN, 0, 0);
}

void WebBrowser::Drain() {
  // An event's sink or site may let go of the control while it is called.
  ComPtr<WebBrowser> keep = ComPtr<WebBrowser>::Retain(this);
  for (;;) {
    std::function<void()> event;
    {
      std::lock_guard lock(events_mutex_);
      if (events_.empty()) {
        drain_posted_ = false;
        break;
      }
      event = std::move(events_.front());
      events_.pop_front();
    }
    event();
  }
}

// Ends the page: no engine event comes after this; the server window goes.
void WebBrowser::Shutdown() {
  if (WebView* view = std::exchange(view_, nullptr)) view->Destroy();
  {
    std::lock_guard lock(events_mutex_);
    events_.clear();
    server_for_events_ = nullptr;
  }
  keys_.clear();
  if (HWND server = server_) DestroyWindow(server);
  frames_.clear();
  site_.reset();
}

}  // namespace ieframe

bool RegisterWebBrowserClass() {
  // The class object lives as long as the process.
  static StaticClassFactory factory([](REFIID iid, void** object) {
    auto browser = ComPtr<ieframe::WebBrowser>::Adopt(new ieframe::WebBrowser);
    HRESULT hr = S_OK;
    if (browser->Start(&hr)) hr = browser->QueryInterface(iid, object);
    return hr;
  });
  return RegisterClassFactory(CLSID_WebBrowser, &factory) &&
         RegisterProgID(u"Shell.Explorer", CLSID_WebBrowser) &&
         RegisterProgID(u"Shell.Explorer.2", CLSID_WebBrowser);
}

}  // namespace win32
