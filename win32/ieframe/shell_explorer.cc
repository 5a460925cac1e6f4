// "Shell.Explorer", the WebBrowser control, over the WebKitGTK engine of web_view.h.
//
// The control lives on the thread that made it (a single-threaded apartment with a message
// loop). It keeps a child window of class "Internet Explorer_Server" inside its container's
// window; the engine's page lies over that window's rectangle in the top-level GtkWindow.
// Engine events arrive on the GTK thread: they are queued and the queue is drained on the
// control's thread, where the client site is asked and the sinks are called. Keys pressed in
// the page come to the control's thread as WM_KEYDOWN/WM_KEYUP messages of that window, so
// that the container's loop offers them to the host as accelerators (WM_FORWARDMSG) before
// they reach the page.
#include <dlfcn.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "win32/ieframe/exdisp.h"
#include "win32/ieframe/mshtml.h"
#include "win32/ieframe/web_view.h"
#include "win32/kernel32/errors.h"
#include "win32/machine/standin.h"
#include "win32/machine/unicode.h"
#include "win32/ole32/class_table.h"
#include "win32/user32/dialog.h"
#include "win32/user32/display.h"

namespace win32 {

// The identifiers under which COM clients find this control and the interfaces it implements,
// hosts for or fires.
const CLSID CLSID_WebBrowser = {
    0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
const IID IID_IWebBrowser2 = {
    0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
const IID DIID_DWebBrowserEvents2 = {
    0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
const IID IID_IHTMLDocument2 = {
    0x332C4425, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
const IID IID_IDocHostUIHandler = {
    0xBD3F23C0, 0xD43E, 0x11CF, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};
const IID IID_IDocHostUIHandler2 = {
    0x3050F6D0, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
const IID IID_IDocHostShowUI = {
    0xC4D244B0, 0xD43E, 0x11CF, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};

namespace {

using ieframe::JsValue;
using ieframe::KeyEvent;
using ieframe::WebView;

// The class name that CreateServer registers for the child window the page lies over.
constexpr WCHAR kServerClass[] = u"Internet Explorer_Server";
// The caption of the control's own box for script alert, confirm and prompt dialogs when the host
// shows none.
constexpr WCHAR kMessageCaption[] = u"来自网页的消息";
// The caption of the control's own script-error box, used when the host handles no script error
// and the control is not silent.
constexpr WCHAR kScriptErrorCaption[] = u"脚本错误";

// Messages of the server window (posted to it by the control itself).
constexpr UINT WM_KX_DRAIN = WM_USER + 1;  // engine events are queued
constexpr UINT WM_KX_PLACE = WM_USER + 2;  // the page follows the window's place

// ---- The engine module --------------------------------------------------------------------

// On the display's thread only. Loaded once and kept: its views run on that thread until the
// process exits. WebKit's libraries use GLib as they load, so they load on that thread.
void* EngineModule() {
  // The static lambda runs once. A failed load is remembered as null, so later calls never retry,
  // and only the first call prints the reason.
  static void* const module = [] {
    void* loaded = ::dlopen(KX_IEFRAME_WEBKIT_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!loaded) std::fprintf(stderr, "ieframe: no browser engine: %s\n", ::dlerror());
    return loaded;
  }();
  return module;
}

// Resolves the engine's factory once and keeps the result, null included. The symbol is read right
// after the call, so this relies on CallOnDisplayThread having run the lambda by the time it
// returns.
ieframe::NewWebViewFunction EngineEntry() {
  static const ieframe::NewWebViewFunction entry = [] {
    void* symbol = nullptr;
    display::GetDisplay().CallOnDisplayThread([&] {
      void* module = EngineModule();
      symbol = module ? ::dlsym(module, ieframe::kNewWebViewSymbol) : nullptr;
    });
    return reinterpret_cast<ieframe::NewWebViewFunction>(symbol);
  }();
  return entry;
}

// The engine's callbacks into this process: the native overlay of a top-level window, the network
// route for a name and port, and the CA file. The table is static, so the pointer that Start hands
// to the engine stays valid for the whole process.
const ieframe::WebViewHost& EngineHost() {
  static const ieframe::WebViewHost host = {
      [](HWND top) { return display::GetDisplay().NativeOverlay(top); },
      [](const std::string& name, int port, std::string* address) {
        return GetNetworkRoute(name, port, address);
      },
      [] { return GetTrustedCaFile(); },
  };
  return host;
}

// ---- VARIANT <-> script values ------------------------------------------------------------

// The value a VARIANT holds, looking through VT_BYREF | VT_VARIANT.
const VARIANT* Deref(const VARIANT* value) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  return value;
}

// Only a BSTR held directly or by reference yields text. Every other type, and a null BSTR, gives
// an empty string.
std::string TextOf(const VARIANT* value) {
  value = Deref(value);
  if (value && value->vt == VT_BSTR && value->bstrVal) return ToUtf8(value->bstrVal);
  if (value && value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal && *value->pbstrVal)
    return ToUtf8(*value->pbstrVal);
  return std::string();
}

// Returns a bare VARIANT that the caller owns and must VariantClear to free the BSTR of a kString,
// as OnExternalCall does. A kUndefined value stays VT_EMPTY from VariantInit.
VARIANT ArgumentOf(const JsValue& value) {
  VARIANT v;
  VariantInit(&v);
  switch (value.kind) {
    case JsValue::kUndefined:
      break;
    case JsValue::kNull:
      v.vt = VT_NULL;
      break;
    case JsValue::kBool:
      v.vt = VT_BOOL;
      v.boolVal = value.boolean ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case JsValue::kInt:
      v.vt = VT_I4;
      // Narrowing to LONG matches the 32-bit range in which Number chooses kInt.
      v.lVal = static_cast<LONG>(value.integer);
      break;
    case JsValue::kDouble:
      v.vt = VT_R8;
      v.dblVal = value.number;
      break;
    case JsValue::kString: {
      std::u16string text = FromUtf8(value.text);
      v.vt = VT_BSTR;
      // The length is taken from the UTF-16 text, so embedded zero characters survive into the
      // BSTR.
      v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      break;
    }
  }
  return v;
}

// Values within the signed 32-bit range become kInt and wider ones become kDouble. For example,
// 3000000000 becomes the double 3e9.
JsValue Number(int64_t n) {
  JsValue value;
  if (n >= INT32_MIN && n <= INT32_MAX) {
    value.kind = JsValue::kInt;
    value.integer = n;
  } else {
    value.kind = JsValue::kDouble;
    value.number = static_cast<double>(n);
  }
  return value;
}

// A null input and every unlisted type give the default JsValue. Unsigned types go through Number
// as int64_t, so a VT_UI4 of 4000000000 becomes a double.
JsValue ResultOf(const VARIANT* result) {
  result = Deref(result);
  JsValue value;
  if (!result) return value;
  switch (result->vt) {
    case VT_NULL:
      value.kind = JsValue::kNull;
      return value;
    case VT_BOOL:
      value.kind = JsValue::kBool;
      value.boolean = result->boolVal == VARIANT_TRUE;
      return value;
    case VT_BSTR:
      value.kind = JsValue::kString;
      value.text = result->bstrVal ? ToUtf8(result->bstrVal) : std::string();
      return value;
    case VT_R8:
      value.kind = JsValue::kDouble;
      value.number = result->dblVal;
      return value;
    case VT_I1:
      return Number(result->cVal);
    case VT_I2:
      return Number(result->iVal);
    case VT_I4:
    case VT_INT:
      return Number(result->lVal);
    case VT_I8:
      return Number(result->llVal);
    case VT_UI1:
      return Number(result->bVal);
    case VT_UI2:
      return Number(result->uiVal);
    case VT_UI4:
    case VT_UINT:
      return Number(result->ulVal);
    // A VT_UI8 value above INT64_MAX cannot pass through Number's int64_t parameter, so it goes
    // straight to a double.
    case VT_UI8:
      if (result->ullVal <= static_cast<uint64_t>(INT64_MAX))
        return Number(static_cast<int64_t>(result->ullVal));
      value.kind = JsValue::kDouble;
      value.number = static_cast<double>(result->ullVal);
      return value;
    default:
      return value;
  }
}

// ---- Small objects the control hands out --------------------------------------------------

// The IDispatch part of an object that no script names a member of, and that gives no type
// information.
template <class Base>
class WithoutMembers : public Base {
 public:
  using Base::Base;
  // Reports zero type infos, which matches GetTypeInfo answering E_NOTIMPL.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Every requested name gets DISPID_UNKNOWN and the call fails. When ids is null, nothing is
  // written.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  // No member id is valid for an object without members.
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// A dispatch object with no members of its own: the identity of a frame in events.
class FrameObject final : public WithoutMembers<ComObject<IDispatch>> {
 public:
  // FireWithUrl makes one of these per frame number and reuses it, so sinks see the same object
  // for the same frame until Shutdown.
  FrameObject() : WithoutMembers(IID_IDispatch) {}
};

// Declared ahead because the script and document objects hold a WebBrowser pointer before the
// class is defined. Their constructors are defined after it.
class WebBrowser;

// The page's global object. Names get numbers as they are asked for; Invoke calls the page's
// function of that name when the page has one (the page is never waited for, so whether it
// has one is found out in the page, where a missing function does nothing).
class ScriptObject final : public WithoutMembers<ComObject<IDispatch>> {
 public:
  // Takes a reference on the browser, and the destructor drops it.
  explicit ScriptObject(WebBrowser* browser);
  ~ScriptObject() override;
  // Numbers names from 1 in the order they are first asked for. The same name always gets the same
  // number within one object.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  // Only numbers handed out by GetIDsOfNames, called as methods, reach the page.
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT*) override;

 private:
  WebBrowser* browser_;  // holds a reference
  // names_[id - 1] is the name numbered id. The list only grows, for as long as this object lives.
  std::vector<std::string> names_;
};

class DocumentObject final : public WithoutMembers<ComObject<IHTMLDocument2>> {
 public:
  explicit DocumentObject(WebBrowser* browser);
  ~DocumentObject() override;
  // IDispatch is answered here, ahead of the base, whose constructor is given IID_IHTMLDocument2.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object && IsEqualGUID(iid, IID_IDispatch)) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    return WithoutMembers::QueryInterface(iid, object);
  }
  // Each call makes a new ScriptObject, so the numbers one of them hands out mean nothing to
  // another.
  HRESULT get_Script(IDispatch** script) override {
    if (!script) return E_POINTER;
    *script = new ScriptObject(browser_);
    return S_OK;
  }

 private:
  WebBrowser* browser_;  // holds a reference
};

// The connection point of DWebBrowserEvents2.
class EventPoint final : public ComObject<IConnectionPoint> {
 public:
  // The container pointer is kept without a reference.
  explicit EventPoint(IConnectionPointContainer* container)
      : ComObject(IID_IConnectionPoint), container_(container) {}

  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = DIID_DWebBrowserEvents2;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    // After Disconnect there is no container to hand out.
    if (!container_) return E_UNEXPECTED;
    container_->AddRef();
    *container = container_;
    return S_OK;
  }
  // Accepts a sink that answers DIID_DWebBrowserEvents2 or, failing that, plain IDispatch. The
  // reference returned by QueryInterface is the one kept in sinks_ until Unadvise or Disconnect.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_POINTER;
    IDispatch* dispatch = nullptr;
    if (FAILED(
            sink->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
      return CONNECT_E_CANNOTCONNECT;
    *cookie = ++last_cookie_;
    // Cookies count up from 1 and are not reused while the counter grows, so 0 is never handed
    // out.
    sinks_.emplace(*cookie, dispatch);
    return S_OK;
  }
  // An unknown or already removed cookie gives CONNECT_E_NOCONNECTION.
  HRESULT Unadvise(DWORD cookie) override {
    auto found = sinks_.find(cookie);
    if (found == sinks_.end()) return CONNECT_E_NOCONNECTION;
    IDispatch* sink = found->second;
    // The entry is erased before the release, so a re-entrant Unadvise of the same cookie finds
    // nothing.
    sinks_.erase(found);
    sink->Release();
    return S_OK;
  }

  // Calls every sink (a sink may unadvise during its call).
  void Fire(DISPID member, VARIANT* args, UINT count) {
    // Takes a snapshot with an extra reference on each sink. This keeps a sink alive through its
    // own call even if it unadvises, and sinks advised during the loop wait for the next event.
    std::vector<IDispatch*> sinks;
    for (auto& [cookie, sink] : sinks_) {
      sink->AddRef();
      sinks.push_back(sink);
    }
    // No named arguments. The args array is in DISPPARAMS order, with the last parameter first.
    DISPPARAMS params{args, nullptr, count, 0};
    for (IDispatch* sink : sinks) {
      // Results and failures are ignored. No result VARIANT is passed, so a sink can answer only
      // through by-reference arguments.
      sink->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      sink->Release();
    }
  }

  // The container is going: no more sinks, no more container.
  void Disconnect() {
    // The sinks are taken out of sinks_ before any is released, so an Unadvise made during a
    // release finds no entry.
    container_ = nullptr;
    auto sinks = std::move(sinks_);
    for (auto& [cookie, sink] : sinks) sink->Release();
  }

 private:
  IConnectionPointContainer* container_;  // not counted: the container owns this point
  // Keyed by cookie, and each entry holds one reference to its sink.
  std::map<DWORD, IDispatch*> sinks_;
  DWORD last_cookie_ = 0;
};

// ---- The control --------------------------------------------------------------------------

class WebBrowser final : public WithoutMembers<IWebBrowser2>,
                         public IOleObject,
                         public IOleInPlaceObject,
                         public IOleInPlaceActiveObject,
                         public IConnectionPointContainer,
                         public IProvideClassInfo2,
                         public ieframe::WebViewEvents {
 public:
  // refs_ starts at 1 for the creator. The point receives this control as its container without a
  // reference.
  WebBrowser() : point_(new EventPoint(this)) {}

  // Starts the engine; false (with the reason in *hr) when there is no screen or no engine.
  bool Start(HRESULT* hr) {
    *hr = CO_E_SERVER_EXEC_FAILURE;
    // Every false return leaves *hr at CO_E_SERVER_EXEC_FAILURE.
    if (!display::GetDisplay().HasScreen()) return false;
    ieframe::NewWebViewFunction make = EngineEntry();
    if (!make) return false;
    // The control is the engine's event sink from here on, and its On* methods are called on the
    // GTK thread.
    view_ = make(&EngineHost(), this);
    if (!view_) return false;
    *hr = S_OK;
    return true;
  }

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown and IDispatch both map to the IWebBrowser2 base, so the object's identity pointer
    // is always the same.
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
    } else if (IsEqualGUID(iid, IID_IProvideClassInfo) ||
               IsEqualGUID(iid, IID_IProvideClassInfo2)) {
      *object = static_cast<IProvideClassInfo2*>(this);
    } else {
      // *object has already been set to null for this case.
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    // Deleting runs the destructor, which shuts the page down and disconnects the event point.
    if (left == 0) delete this;
    return left;
  }

  // ---- IWebBrowser2 ----
  HRESULT Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    // The URL must be a non-empty BSTR, held directly or by reference. Any other type counts as
    // empty and is rejected.
    if (!url) return E_INVALIDARG;
    if (!view_) return E_FAIL;
    std::string address = TextOf(url);
    if (address.empty()) return E_INVALIDARG;
    // busy_ is set at once. It clears on the main frame's DocumentComplete, on a NavigateError, or
    // on Stop.
    busy_ = true;
    view_->Navigate(address);
    return S_OK;
  }
  // The refresh level is ignored.
  HRESULT Refresh2(VARIANT*) override {
    if (!view_) return E_FAIL;
    busy_ = true;
    view_->Reload();
    return S_OK;
  }
  HRESULT Stop() override {
    if (!view_) return E_FAIL;
    view_->Stop();
    busy_ = false;
    return S_OK;
  }
  HRESULT get_Busy(VARIANT_BOOL* busy) override {
    if (!busy) return E_POINTER;
    *busy = busy_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Silent(VARIANT_BOOL* silent) override {
    if (!silent) return E_POINTER;
    *silent = silent_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Silent: the control shows no box of its own (script messages and errors included).
  HRESULT put_Silent(VARIANT_BOOL silent) override {
    // Any non-zero value counts as true, not only VARIANT_TRUE.
    silent_ = silent != VARIANT_FALSE;
    return S_OK;
  }
  // The page is never offered to other programs nor a place to drop files: both are kept
  // for what they are asked and change nothing.
  HRESULT put_RegisterAsBrowser(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_RegisterAsDropTarget(VARIANT_BOOL) override { return S_OK; }
  // Resizable is also accepted and ignored.
  HRESULT put_Resizable(VARIANT_BOOL) override { return S_OK; }
  // The page's rectangle within the container's window.
  HRESULT put_Left(LONG left) override { return Reshape(&rect_.left, left, true); }
  // The origin may be negative, but a width or height below zero is rejected. rect_.right and
  // rect_.bottom hold the width and height.
  HRESULT put_Top(LONG top) override { return Reshape(&rect_.top, top, true); }
  HRESULT put_Width(LONG width) override { return Reshape(&rect_.right, width, false); }
  HRESULT put_Height(LONG height) override { return Reshape(&rect_.bottom, height, false); }
  // location_ is the URL from the main frame's last NavigateComplete. Before the first one, this
  // returns a zero-length BSTR.
  HRESULT get_LocationURL(BSTR* url) override {
    if (!url) return E_POINTER;
    std::u16string text = FromUtf8(location_);
    *url = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return S_OK;
  }
  // Returns S_FALSE with a null document until the main frame has completed a navigation, or when
  // there is no engine. Otherwise each call returns a new DocumentObject.
  HRESULT get_Document(IDispatch** document) override {
    if (!document) return E_POINTER;
    *document = nullptr;
    if (!view_ || location_.empty()) return S_FALSE;
    *document = static_cast<IDispatch*>(new DocumentObject(this));
    return S_OK;
  }
  // Optical zoom is the only supported command. Every other command gives
  // OLECMDERR_E_NOTSUPPORTED.
  HRESULT ExecWB(OLECMDID command, OLECMDEXECOPT, VARIANT* in, VARIANT*) override {
    if (!view_) return E_FAIL;
    if (command != OLECMDID_OPTICAL_ZOOM) return OLECMDERR_E_NOTSUPPORTED;
    const VARIANT* zoom = Deref(in);
    // The zoom must be a VT_I4 percentage from 10 to 1000, reached through any by-reference
    // VARIANTs. For example, 150 passes, while a VT_I2 holding 150 is rejected.
    if (!zoom || zoom->vt != VT_I4 || zoom->lVal < 10 || zoom->lVal > 1000) return E_INVALIDARG;
    view_->SetZoom(zoom->lVal);
    return S_OK;
  }

  // ---- IOleObject ----
  HRESULT SetClientSite(IOleClientSite* site) override {
    // The new site is referenced before the old one is released, so setting the same site again
    // never frees it in between.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    // Host info is asked each time a site is set. A null site only clears it.
    if (site_) AskHostInfo();
    return S_OK;
  }
  HRESULT GetClientSite(IOleClientSite** site) override {
    if (!site) return E_POINTER;
    if (site_) site_->AddRef();
    *site = site_;
    return S_OK;
  }
  // Only OLEIVERB_INPLACEACTIVATE and OLEIVERB_SHOW are accepted.
  HRESULT DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND parent,
                 const RECT* position) override {
    if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW) return OLEOBJ_E_INVALIDVERB;
    if (!view_) return E_UNEXPECTED;
    // Once the server window exists, later calls succeed without moving it or checking parent and
    // position.
    if (server_) return S_OK;
    if (!parent || !position) return E_INVALIDARG;
    if (!CreateServer(parent, *position)) return E_FAIL;
    return S_OK;
  }
  // Shuts down whatever the save option is. With view_ gone, DoVerb afterwards answers
  // E_UNEXPECTED and the IWebBrowser2 calls answer E_FAIL.
  HRESULT Close(DWORD) override {
    Shutdown();
    return S_OK;
  }

  // ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject ----
  HRESULT GetWindow(HWND* window) override {
    // *window is null, and the result is E_FAIL, before activation and after the server window is
    // destroyed.
    if (!window) return E_POINTER;
    *window = server_;
    return server_ ? S_OK : E_FAIL;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // No activation state is kept, so deactivating changes nothing.
  HRESULT InPlaceDeactivate() override { return S_OK; }
  HRESULT UIDeactivate() override { return S_OK; }
  // Converts the position to left, top, width and height, and ignores the clip rectangle. For
  // example, {10, 20, 310, 220} becomes rect_ {10, 20, 300, 200}.
  HRESULT SetObjectRects(const RECT* position, const RECT*) override {
    if (!position) return E_INVALIDARG;
    rect_ = {position->left, position->top, position->right - position->left,
             position->bottom - position->top};
    Reposition();
    return S_OK;
  }
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
  // A key on its way to the page: the host's accelerators come first.
  HRESULT TranslateAccelerator(LPMSG message) override {
    // Only key messages for the server window are considered. Anything else gets S_FALSE, so the
    // container goes on as usual.
    if (!message || message->hwnd != server_ || !IsKey(message->message)) return S_FALSE;
    // When the host's handler answers S_OK, it has used the key. The oldest held key is then
    // answered as not delivered, so the page never sees it.
    if (AskHost<IDocHostUIHandler>(IID_IDocHostUIHandler, [&](IDocHostUIHandler* handler) {
          return handler->TranslateAccelerator(message, nullptr, 0);
        }) != S_OK)
      return S_FALSE;
    // For any other answer, the key stays held until its message reaches ServerMessage.
    ReleaseKey(false);
    return S_OK;
  }

  // ---- IConnectionPointContainer, IProvideClassInfo2 ----
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    // Only DWebBrowserEvents2 is offered, through one point shared for the control's life.
    if (!point) return E_POINTER;
    *point = nullptr;
    if (!IsEqualGUID(iid, DIID_DWebBrowserEvents2)) return CONNECT_E_NOCONNECTION;
    point_->AddRef();
    *point = point_;
    return S_OK;
  }
  HRESULT GetClassInfo(ITypeInfo**) override { return E_NOTIMPL; }
  // Only the default source interface is answered.
  HRESULT GetGUID(DWORD kind, GUID* guid) override {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = DIID_DWebBrowserEvents2;
    return S_OK;
  }

  // ---- Engine events (GTK thread): queued for the control's thread ----
  void OnLoadStarted(const std::string& url) override {
    // Even this one-line change is queued, so busy_ is only ever touched on the control's thread.
    Queue([this] { busy_ = true; });
  }
  void OnNavigated(int frame, const std::string& url) override {
    // The URL is copied into the lambda, because the reference is good only for the duration of
    // the call on the GTK thread.
    Queue([this, frame, url] {
      // Only the main frame, numbered 0, moves location_.
      if (frame == 0) location_ = url;
      FireWithUrl(DISPID_NAVIGATECOMPLETE2, frame, url);
    });
  }
  void OnDocumentComplete(int frame, const std::string& url) override {
    Queue([this, frame, url] {
      // Completion of a subframe leaves busy_ unchanged.
      if (frame == 0) busy_ = false;
      FireWithUrl(DISPID_DOCUMENTCOMPLETE, frame, url);
    });
  }
  void OnTitleChanged(const std::string& title) override {
    // The one BSTR argument is freed after every sink has been called.
    Queue([this, title] {
      VARIANT arg;
      VariantInit(&arg);
      std::u16string text = FromUtf8(title);
      arg.vt = VT_BSTR;
      arg.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      point_->Fire(DISPID_TITLECHANGE, &arg, 1);
      VariantClear(&arg);
    });
  }
  void OnNewWindow(const std::string& url) override {
    Queue([this, url] {
      // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl): no window is ever
      // opened, whatever the sink answers.
      IDispatch* browser = nullptr;
      // The Cancel answer is never read.
      VARIANT_BOOL cancel = VARIANT_FALSE;
      std::u16string context = FromUtf8(location_), target = FromUtf8(url);
      // The arguments are in reverse order: args[4] is ppDisp, the first parameter, and args[0] is
      // bstrUrl, the last. dwFlags is always 0.
      VARIANT args[5];
      for (VARIANT& arg : args) VariantInit(&arg);
      args[4].vt = VT_BYREF | VT_DISPATCH;
      args[4].ppdispVal = &browser;
      args[3].vt = VT_BYREF | VT_BOOL;
      args[3].pboolVal = &cancel;
      args[2].vt = VT_I4;
      args[2].lVal = 0;
      args[1].vt = VT_BSTR;
      args[1].bstrVal = SysAllocStringLen(context.data(), static_cast<UINT>(context.size()));
      args[0].vt = VT_BSTR;
      args[0].bstrVal = SysAllocStringLen(target.data(), static_cast<UINT>(target.size()));
      point_->Fire(DISPID_NEWWINDOW3, args, 5);
      // Any object a sink hands back is released at once, since no window is opened with it.
      if (browser) browser->Release();
      // args[2] through args[4] hold only an integer or by-reference values, so only the two BSTRs
      // need freeing.
      VariantClear(&args[1]);
      VariantClear(&args[0]);
    });
  }
  void OnNavigateError(const std::string& url, int32_t status) override {
    Queue([this, url, status] {
      // busy_ is cleared before the sinks run, so a get_Busy made from a sink sees false.
      busy_ = false;
      // NavigateError(pDisp, URL, Frame, StatusCode, Cancel). The engine shows no error
      // page of its own either way: the page stays blank.
      VARIANT_BOOL cancel = VARIANT_FALSE;
      std::u16string address = FromUtf8(url);
      // The URL, frame and status go by reference as VARIANTs, and frame_value stays VT_EMPTY.
      // pDisp is the control without an extra reference, which is kept alive through the call by
      // Drain's own reference.
      VARIANT url_value, frame_value, status_value;
      VariantInit(&url_value);
      VariantInit(&frame_value);
      VariantInit(&status_value);
      url_value.vt = VT_BSTR;
      url_value.bstrVal = SysAllocStringLen(address.data(), static_cast<UINT>(address.size()));
      status_value.vt = VT_I4;
      status_value.lVal = status;
      VARIANT args[5];
      for (VARIANT& arg : args) VariantInit(&arg);
      args[4].vt = VT_DISPATCH;
      args[4].pdispVal = static_cast<IWebBrowser2*>(this);
      args[3].vt = VT_BYREF | VT_VARIANT;
      args[3].pvarVal = &url_value;
      args[2].vt = VT_BYREF | VT_VARIANT;
      args[2].pvarVal = &frame_value;
      args[1].vt = VT_BYREF | VT_VARIANT;
      args[1].pvarVal = &status_value;
      args[0].vt = VT_BYREF | VT_BOOL;
      args[0].pboolVal = &cancel;
      point_->Fire(DISPID_NAVIGATEERROR, args, 5);
      // Only url_value owns memory, and the Cancel answer is never read.
      VariantClear(&url_value);
    });
  }
  // The engine asks whether window.external has a member of this name. The serial pairs the answer
  // with the question.
  void OnExternalLookup(uint64_t serial, const std::string& name) override {
    Queue([this, serial, name] {
      DISPID id = DISPID_UNKNOWN;
      // found is false when the host gives no external object or GetIDsOfNames fails for the name.
      bool found = External([&](IDispatch* external) { return LookUp(external, name, &id); });
      // view_ is checked because a host call made during this event may have closed the control.
      if (view_) view_->AnswerLookup(serial, found);
    });
  }
  void OnExternalCall(uint64_t serial, const std::string& name,
                      const std::vector<JsValue>& args) override {
    // The arguments are copied in, because the engine's vector is good only for the duration of
    // the call.
    Queue([this, serial, name, args] {
      JsValue answer;
      External([&](IDispatch* external) {
        DISPID id = DISPID_UNKNOWN;
        if (!LookUp(external, name, &id)) return false;
        // Script order is reversed in DISPPARAMS: the last argument comes first.
        std::vector<VARIANT> values;
        for (auto arg = args.rbegin(); arg != args.rend(); ++arg)
          values.push_back(ArgumentOf(*arg));
        DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
        VARIANT result;
        // A missing member or a failed Invoke leaves the answer as the default JsValue.
        VariantInit(&result);
        if (SUCCEEDED(external->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                                       nullptr)))
          answer = ResultOf(&result);
        VariantClear(&result);
        for (VARIANT& value : values) VariantClear(&value);
        return true;
      });
      if (view_) view_->AnswerCall(serial, answer);
    });
  }
  void OnScriptDialog(uint64_t serial, ieframe::DialogKind kind, const std::string& message,
                      const std::string& default_text) override {
    Queue([this, serial, kind, message, default_text] {
      // An alert gets OK with a warning icon. Every other kind gets OK and Cancel with a question
      // icon.
      const UINT type = kind == ieframe::DialogKind::kAlert ? MB_OK | MB_ICONWARNING
                                                            : MB_OKCANCEL | MB_ICONQUESTION;
      std::u16string text = FromUtf8(message);
      std::u16string caption = kMessageCaption;
      // IDCANCEL is the default, so a host that answers S_OK without setting the answer yields
      // "not OK".
      LRESULT answer = IDCANCEL;
      HRESULT hr = AskHost<IDocHostShowUI>(IID_IDocHostShowUI, [&](IDocHostShowUI* show) {
        return show->ShowMessage(server_, text.data(), caption.data(), type, nullptr, 0, &answer);
      });
      // A host answer other than S_OK means the host showed nothing. The control then shows its
      // own box, unless it is silent, which counts as Cancel.
      if (hr != S_OK)
        answer = silent_ ? IDCANCEL : MessageBoxW(Root(), text.c_str(), caption.c_str(), type);
      // A prompt gets default_text back unchanged. The control collects no typed text of its own.
      if (view_) view_->AnswerDialog(serial, answer == IDOK, default_text);
    });
  }
  void OnScriptError(const std::string& message, const std::string& url, int line) override {
    Queue([this, message, url, line] {
      VARIANT out;
      VariantInit(&out);
      // The host's command target is offered the error. Its out value decides what happens next.
      HRESULT hr = AskHost<IOleCommandTarget>(IID_IOleCommandTarget, [&](IOleCommandTarget* t) {
        return t->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, OLECMDEXECOPT_DODEFAULT, nullptr, &out);
      });
      // Scripts keep running only when the host answers S_OK with VT_BOOL VARIANT_TRUE.
      const bool keep_running = hr == S_OK && out.vt == VT_BOOL && out.boolVal == VARIANT_TRUE;
      VariantClear(&out);
      // Once the host has handled the error, no box of the control's own is shown, whatever
      // silent_ says.
      if (hr == S_OK) {
        if (!keep_running && view_) view_->Stop();
        return;
      }
      if (silent_) return;
      std::u16string text = FromUtf8(message + "\n" + url + ":" + std::to_string(line));
      MessageBoxW(Root(), text.c_str(), kScriptErrorCaption, MB_OK | MB_ICONERROR);
    });
  }
  void OnContextMenu(uint64_t serial) override {
    Queue([this, serial] {
      POINT at{};
      // An S_OK from ShowContextMenu means the host showed its own menu. Otherwise the engine is
      // told to show its menu. The point passed is (0, 0).
      HRESULT hr = AskHost<IDocHostUIHandler>(IID_IDocHostUIHandler, [&](IDocHostUIHandler* h) {
        return h->ShowContextMenu(CONTEXT_MENU_DEFAULT, &at, nullptr, nullptr);
      });
      // The engine shows its own menu exactly when the host has not.
      if (view_) view_->AnswerContextMenu(serial, hr != S_OK);
    });
  }
  void OnKey(uint64_t serial, const KeyEvent& key) override {
    Queue([this, serial, key] {
      // Without a server window, there is no window for the key message, so the key is answered as
      // not delivered at once.
      if (!server_) {
        if (view_) view_->AnswerKey(serial, false);
        return;
      }
      // Keys are held in arrival order, and each key message settles the oldest one. The modifiers
      // are kept for the Ctrl+F check in ServerMessage.
      keys_.push_back({serial, key.modifiers});
      // As keyboard input of this thread, to the focus: the loop offers the message to the
      // host (WM_FORWARDMSG) before it is dispatched here, and the key state follows it.
      if (GetFocus() != server_) SetFocus(server_);
      // The engine's modifier bits map to MK_SHIFT and MK_CONTROL, and Alt maps to the display's
      // own flag.
      display::InputEvent event{key.down ? display::InputEvent::kKeyDown
                                         : display::InputEvent::kKeyUp};
      event.vk = key.vk;
      event.ch = key.ch;
      if (key.modifiers & ieframe::kShift) event.modifiers |= MK_SHIFT;
      if (key.modifiers & ieframe::kControl) event.modifiers |= MK_CONTROL;
      if (key.modifiers & ieframe::kAlt) event.modifiers |= display::kAltModifier;
      display::DeliverInput(server_, event);
    });
  }
  // Print requests are ignored.
  void OnPrintRequest() override {}

  // ---- The server window's messages (the control's thread) ----
  LRESULT ServerMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      // Drains everything queued, however many Queue calls there were.
      case WM_KX_DRAIN:
        Drain();
        return 0;
      case WM_KX_PLACE:
        // The flag is cleared before Place, so a Reposition during or after it can post again.
        place_posted_ = false;
        Place();
        return 0;
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_SYSKEYDOWN:
      case WM_SYSKEYUP:
        // A key message with no held key, one that did not come through OnKey, gets only default
        // handling.
        if (keys_.empty()) return DefWindowProcW(hwnd, message, wparam, lparam);
        // For Ctrl+F, the host is asked to show its find box, and the key still goes to the page
        // afterwards.
        if (message == WM_KEYDOWN && wparam == 'F' && (keys_.front().modifiers & ieframe::kControl))
          AskHost<IOleCommandTarget>(IID_IOleCommandTarget, [](IOleCommandTarget* target) {
            return target->Exec(nullptr, OLECMDID_SHOWFIND, OLECMDEXECOPT_DODEFAULT, nullptr,
                                nullptr);
          });
        // This is reached only when TranslateAccelerator did not take the key, so the page
        // receives it.
        ReleaseKey(true);
        return DefWindowProcW(hwnd, message, wparam, lparam);
      case WM_SETFOCUS:
        // The keyboard moves into the page along with the window's focus.
        if (view_) view_->Focus();
        return 0;
      case WM_KILLFOCUS:
        // The keyboard leaves the page for a window of the frame: the screen's focus follows.
        if (HWND root = Root()) display::GetDisplay().Focus(root);
        return 0;
      case WM_NCDESTROY:
        // server_ is cleared first, and each held key is answered as not delivered, since no
        // message will come for it now.
        server_ = nullptr;
        for (const HeldKey& key : std::exchange(keys_, {}))
          if (view_) view_->AnswerKey(key.serial, false);
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

 private:
  // The destructor is private, so only Release deletes. The event point outlives the control only
  // through references held by others, and its container pointer is cleared first.
  ~WebBrowser() override {
    Shutdown();
    point_->Disconnect();
    point_->Release();
  }

  static bool IsKey(UINT message) {
    return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
           message == WM_SYSKEYUP;
  }

  // The oldest held key goes to the page, or not.
  void ReleaseKey(bool deliver) {
    // Nothing happens when no key is held.
    if (keys_.empty()) return;
    uint64_t serial = keys_.front().serial;
    keys_.pop_front();
    if (view_) view_->AnswerKey(serial, deliver);
  }

  // Calls `ask` with the site's `Interface` when the site has it; S_FALSE otherwise.
  template <class Interface, class Ask>
  HRESULT AskHost(const IID& iid, Ask ask) {
    // A missing site or interface gives S_FALSE. Callers treat that the same as a handler
    // answering S_FALSE.
    if (!site_) return S_FALSE;
    Interface* handler = nullptr;
    if (FAILED(site_->QueryInterface(iid, reinterpret_cast<void**>(&handler))) || !handler)
      return S_FALSE;
    HRESULT hr = ask(handler);
    handler->Release();
    return hr;
  }

  // Runs `use` with the host's window.external; false when there is none or `use` fails.
  template <class Use>
  bool External(Use use) {
    IDispatch* external = nullptr;
    // GetExternal's result code is ignored. Only whether a pointer came back matters.
    AskHost<IDocHostUIHandler>(IID_IDocHostUIHandler, [&](IDocHostUIHandler* handler) {
      return handler->GetExternal(&external);
    });
    if (!external) return false;
    bool done = use(external);
    external->Release();
    return done;
  }

  static bool LookUp(IDispatch* external, const std::string& name, DISPID* id) {
    std::u16string wide = FromUtf8(name);
    // Looks up one name, and writes its number to *id on success.
    LPOLESTR names[] = {wide.data()};
    return SUCCEEDED(external->GetIDsOfNames(IID_NULL, names, 1, 0, id));
  }

  // Asked as the control is sited. None of the flags it answers (border, theme, DPI
  // awareness, forms autocomplete) has a counterpart in the engine, which draws no border and
  // completes no forms, so the answer changes nothing.
  void AskHostInfo() {
    // cbSize tells the host the size of the structure. The values it fills in are never read.
    DOCHOSTUIINFO info{};
    info.cbSize = sizeof(info);
    AskHost<IDocHostUIHandler>(IID_IDocHostUIHandler, [&](IDocHostUIHandler* handler) {
      return handler->GetHostInfo(&info);
    });
  }

  HRESULT Reshape(LONG* field, LONG value, bool origin) {
    // origin is true for left and top, which may be negative.
    if (!origin && value < 0) return E_INVALIDARG;
    *field = value;
    Reposition();
    return S_OK;
  }

  // rect_ holds left, top, width, height.
  void Reposition() {
    if (!server_) return;
    // Moves the window without repainting. The engine's page follows later, through the posted
    // WM_KX_PLACE message.
    MoveWindow(server_, rect_.left, rect_.top, rect_.right, rect_.bottom, FALSE);
    // Several changes in one burst, such as put_Left and then put_Width, post only one message. A
    // failed post leaves the flag false, so the next change tries again.
    if (!place_posted_) place_posted_ = PostMessageW(server_, WM_KX_PLACE, 0, 0);
  }

  // The top-level window that holds the server window, or null without one.
  HWND Root() const { return server_ ? GetAncestor(server_, GA_ROOT) : nullptr; }

  // The page lies over the server window, in its top-level window, while it is visible.
  void Place() {
    if (!server_ || !view_) return;
    HWND root = Root();
    RECT client{};
    // Maps the client rectangle's two corners into the root's client coordinates. For example, a
    // 300 by 200 window at (10, 20) in the root gives {10, 20, 310, 220}.
    GetClientRect(server_, &client);
    MapWindowPoints(server_, root, reinterpret_cast<POINT*>(&client), 2);
    // When the server window is hidden, the page is hidden too.
    view_->Place(root, client, IsWindowVisible(server_) != FALSE);
  }

  bool CreateServer(HWND parent, const RECT& position);

  void FireWithUrl(DISPID member, int frame, const std::string& url) {
    // The main frame's source is the control itself. Each subframe gets a FrameObject per frame
    // number, kept until Shutdown.
    IDispatch* source = static_cast<IWebBrowser2*>(this);
    if (frame != 0) {
      auto& object = frames_[frame];
      // frames_ keeps the reference the new object is created with.
      if (!object) object = new FrameObject;
      source = object;
    }
    std::u16string address = FromUtf8(url);
    VARIANT url_value;
    VariantInit(&url_value);
    url_value.vt = VT_BSTR;
    url_value.bstrVal = SysAllocStringLen(address.data(), static_cast<UINT>(address.size()));
    // args[1] is pDisp and args[0] is the URL, passed by reference.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = source;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &url_value;
    AddRef();  // a sink may let go of the control while it is called
    point_->Fire(member, args, 2);
    VariantClear(&url_value);
    Release();
  }

  // Called on the GTK thread, and posts at most one drain message at a time.
  void Queue(std::function<void()> event) {
    std::lock_guard lock(events_mutex_);
    events_.push_back(std::move(event));
    // Until the server window exists, events pile up, and CreateServer posts the drain.
    if (!drain_posted_ && server_for_events_)
      drain_posted_ = PostMessageW(server_for_events_, WM_KX_DRAIN, 0, 0);
  }

  void Drain() {
    // The extra reference keeps the control alive if an event's host call lets go of every other
    // reference.
    AddRef();
    for (;;) {
      std::function<void()> event;
      {
        std::lock_guard lock(events_mutex_);
        // drain_posted_ is cleared under the same lock that found the queue empty, so an event
        // queued right afterwards posts a new message and is never stranded.
        if (events_.empty()) {
          drain_posted_ = false;
          break;
        }
        event = std::move(events_.front());
        events_.pop_front();
      }
      // Each event runs outside the lock, so the GTK thread can keep queuing meanwhile.
      event();
    }
    Release();
  }

  // Ends the page: no engine event comes after this; the server window goes.
  void Shutdown() {
    // The engine is destroyed first. The pending events are then dropped, and server_for_events_
    // is cleared so Queue posts no more messages.
    if (WebView* view = std::exchange(view_, nullptr)) view->Destroy();
    {
      std::lock_guard lock(events_mutex_);
      events_.clear();
      server_for_events_ = nullptr;
    }
    keys_.clear();
    // DestroyWindow sends WM_NCDESTROY, which clears server_. By then keys_ is empty and view_ is
    // null, so no key gets answered.
    if (HWND server = server_) DestroyWindow(server);
    // Each frame object's one reference is dropped.
    for (auto& [id, frame] : frames_) frame->Release();
    frames_.clear();
    // Shutdown can run twice, from Close and then from the destructor. The second run finds
    // everything already cleared.
    if (IOleClientSite* site = std::exchange(site_, nullptr)) site->Release();
  }

  std::atomic<ULONG> refs_{1};
  EventPoint* point_;
  WebView* view_ = nullptr;
  IOleClientSite* site_ = nullptr;
  HWND server_ = nullptr;
  RECT rect_{};  // left, top, width, height
  bool place_posted_ = false;
  bool busy_ = false;
  bool silent_ = false;
  std::string location_;
  // Maps a frame number to its frame object, holding one reference each.
  std::map<int, FrameObject*> frames_;
  struct HeldKey {
    uint64_t serial;
    unsigned modifiers;
  };
  std::deque<HeldKey> keys_;  // the keys held for the host's accelerators, oldest first

  std::mutex events_mutex_;  // guards the three below (the GTK thread queues)
  std::deque<std::function<void()>> events_;
  bool drain_posted_ = false;
  // A copy of server_ that the GTK thread may read under the lock.
  HWND server_for_events_ = nullptr;

  // The friends read view_ to reach the page.
  friend class ScriptObject;
  friend class DocumentObject;
};

// ---- The server window ----------------------------------------------------------------------

LRESULT ServerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The control is stored in GWLP_USERDATA only after CreateWindowExW, so messages sent during
  // creation find null and get default handling. The window holds no reference to the control.
  auto* browser = reinterpret_cast<WebBrowser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!browser) return DefWindowProcW(hwnd, message, wparam, lparam);
  return browser->ServerMessage(hwnd, message, wparam, lparam);
}

bool WebBrowser::CreateServer(HWND parent, const RECT& position) {
  // The class is registered once per process, and a class that already exists counts as success.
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
  // A visible child window at rect_, which holds width and height in right and bottom.
  server_ = CreateWindowExW(0, kServerClass, nullptr, WS_CHILD | WS_VISIBLE, rect_.left, rect_.top,
                            rect_.right, rect_.bottom, parent, nullptr, nullptr, nullptr);
  if (!server_) return false;
  SetWindowLongPtrW(server_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  {
    std::lock_guard lock(events_mutex_);
    // From here on, Queue can post to this window. Events queued before now get their drain posted
    // here.
    server_for_events_ = server_;
    if (!events_.empty() && !drain_posted_)
      drain_posted_ = PostMessageW(server_, WM_KX_DRAIN, 0, 0);
  }
  // Posts WM_KX_PLACE, so the page is first placed over the window from the message loop.
  Reposition();
  return true;
}

// ---- The document's script object -----------------------------------------------------------

DocumentObject::DocumentObject(WebBrowser* browser)
    : WithoutMembers(IID_IHTMLDocument2), browser_(browser) {
  // The reference is held for the document object's life.
  browser_->AddRef();
}

DocumentObject::~DocumentObject() { browser_->Release(); }

ScriptObject::ScriptObject(WebBrowser* browser) : WithoutMembers(IID_IDispatch), browser_(browser) {
  browser_->AddRef();
}

ScriptObject::~ScriptObject() { browser_->Release(); }

HRESULT ScriptObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) {
    // An empty or null name fails the whole call. Numbers for the names before it are already
    // written.
    if (!names[i] || !*names[i]) return DISP_E_UNKNOWNNAME;
    std::string name = ToUtf8(names[i]);
    DISPID id = 0;
    while (id < static_cast<DISPID>(names_.size()) && names_[id] != name) ++id;
    // Linear search, so asking for "a", "b", "a" gives 1, 2, 1. Numbering starts at 1, so
    // DISPID_VALUE (0) is never handed out.
    if (id == static_cast<DISPID>(names_.size())) names_.push_back(name);
    ids[i] = id + 1;
  }
  return S_OK;
}

HRESULT ScriptObject::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO*, UINT*) {
  // Only numbers this object handed out, called as methods, are accepted. Property gets and puts
  // are rejected.
  if (member < 1 || member > static_cast<DISPID>(names_.size())) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // The result is always left empty, because the page is never waited for.
  if (result) VariantInit(result);
  std::vector<std::string> args;
  if (params) {
    // Walks rgvarg from the end to restore script order, so rgvarg[cArgs - 1] becomes the first
    // argument. Non-string arguments become empty strings.
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT* arg = Deref(&params->rgvarg[i]);
      args.push_back(TextOf(arg));
    }
  }
  // After Close, view_ is null and the call fails.
  if (!browser_->view_) return E_FAIL;
  browser_->view_->CallFunction(names_[member - 1], args);
  return S_OK;
}

// ---- The class ------------------------------------------------------------------------------

// The class object lives as long as the process.
StaticClassFactory g_factory([](REFIID iid, void** object) {
  // The creation reference is dropped at the end. On failure that deletes the object, and on
  // success the caller's QueryInterface reference is the only one left.
  auto* browser = new WebBrowser;
  HRESULT hr = S_OK;
  // When Start fails, hr carries its reason and QueryInterface is never called.
  if (browser->Start(&hr)) hr = browser->QueryInterface(iid, object);
  browser->Release();
  return hr;
});
// Registers at static initialisation, under both ProgIDs, which name the same class.
const bool g_registered = RegisterClassFactory(CLSID_WebBrowser, &g_factory) &&
                          RegisterProgID(u"Shell.Explorer", CLSID_WebBrowser) &&
                          RegisterProgID(u"Shell.Explorer.2", CLSID_WebBrowser);

}  // namespace

void PrepareWebBrowser() {
  // EngineModule belongs on the display's thread, so this relies on AfterFirstFrame running its
  // callback there. When there is no module or no warm-up symbol, nothing is done.
  display::GetDisplay().AfterFirstFrame([] {
    void* module = EngineModule();
    auto warm = reinterpret_cast<ieframe::WarmUpFunction>(
        module ? ::dlsym(module, ieframe::kWarmUpSymbol) : nullptr);
    if (warm) warm();
  });
}

}  // namespace win32
