// The parts of "Shell.Explorer", the WebBrowser control, as the files of this folder share
// them; nothing outside ieframe/ includes this.
//
//   engine.cc          loading the WebKitGTK engine (web_view.h) and warming it up
//   script_values.cc   VARIANT <-> the page's values
//   event_point.cc     the DWebBrowserEvents2 connection point
//   web_browser.cc     the control: IWebBrowser2, OLE embedding, its window, its class
//   browser_events.cc  engine events on the control's thread: sinks and client site
//   document.cc        the document and its script object
//   not_offered.h      the interfaces' members the control answers E_NOTIMPL for
//
// The control lives on the thread that made it (a single-threaded apartment with a message
// loop). It keeps a child window of class "Internet Explorer_Server" inside its container's
// window; the engine's page lies over that window's rectangle in the top-level GtkWindow.
// Engine events arrive on the GTK thread: they are queued and the queue is drained on the
// control's thread, where the client site is asked and the sinks are called. Keys pressed in
// the page come to the control's thread as WM_KEYDOWN/WM_KEYUP messages of that window, so
// that the container's loop offers them to the host as accelerators (WM_FORWARDMSG) before
// they reach the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32/ieframe/exdisp.h"
#include "win32/ieframe/mshtml.h"
#include "win32/ieframe/not_offered.h"
#include "win32/ieframe/web_view.h"
#include "win32/ole32/class_table.h"
#include "win32/ole32/com_ptr.h"
#include "win32/ole32/ole_object_base.h"
#include "win32/oleaut32/scoped_variant.h"

namespace win32::ieframe {

// ---- The engine (engine.cc) ---------------------------------------------------------------

// A new view of the engine whose events go to `events`; null when there is no engine.
WebView* NewEngineView(WebViewEvents* events);

// ---- Script values (script_values.cc) -------------------------------------------------------

// The value a VARIANT holds, looking through VT_BYREF | VT_VARIANT.
const VARIANT* Deref(const VARIANT* value);
// A string value (VT_BSTR, or one reached by reference) as UTF-8; "" for any other.
std::string TextOf(const VARIANT* value);
// A script value as a window.external argument.
ScopedVariant ArgumentOf(const JsValue& value);
// A window.external result as a script value: undefined for a type script has no value of.
JsValue ResultOf(const VARIANT* result);

// ---- Small objects the control hands out ----------------------------------------------------

// The IDispatch part of an object that no script names a member of, and that gives no type
// information.
template <class Base>
class WithoutMembers : public Base {
 public:
  using Base::Base;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID,
                                          DISPID* ids) override {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// A dispatch object with no members of its own: the identity of a frame in events.
class FrameObject final : public WithoutMembers<ComObject<IDispatch>> {
 public:
  FrameObject() : WithoutMembers(IID_IDispatch) {}
};

// The connection point of DWebBrowserEvents2 (event_point.cc).
class EventPoint final : public ComObject<IConnectionPoint> {
 public:
  explicit EventPoint(IConnectionPointContainer* container)
      : ComObject(IID_IConnectionPoint), container_(container) {}

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE
  GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

  // Calls every sink (a sink may unadvise during its call).
  void Fire(DISPID member, VARIANT* args, UINT count);
  // The container is going: no more sinks, no more container.
  void Disconnect();

 private:
  IConnectionPointContainer* container_;  // not counted: the container owns this point
  std::map<DWORD, ComPtr<IDispatch>> sinks_;
  DWORD last_cookie_ = 0;
};

// The connection points of the control: its one point (event_point.cc).
class EventPoints final : public ComObject<IEnumConnectionPoints> {
 public:
  explicit EventPoints(IConnectionPoint* point, ULONG next = 0)
      : ComObject(IID_IEnumConnectionPoints),
        point_(ComPtr<IConnectionPoint>::Retain(point)),
        next_(next) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) override;

 private:
  ComPtr<IConnectionPoint> point_;
  ULONG next_;  // 0 before the point, 1 after it
};

class WebBrowser;

// The page's global object (document.cc). Names get numbers as they are asked for; Invoke
// calls the page's function of that name when the page has one (the page is never waited
// for, so whether it has one is found out in the page, where a missing function does
// nothing).
class ScriptObject final : public WithoutMembers<ComObject<IDispatch>> {
 public:
  explicit ScriptObject(WebBrowser* browser);
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override;

 private:
  ComPtr<WebBrowser> browser_;
  std::vector<std::string> names_;
};

// The document (document.cc): its script object is the page's.
class DocumentObject final : public WithoutMembers<ComObject<HTMLDocument2Base>> {
 public:
  explicit DocumentObject(WebBrowser* browser);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE get_Script(IDispatch** script) override;

 private:
  ComPtr<WebBrowser> browser_;
};

// ---- The control ----------------------------------------------------------------------------

class WebBrowser final : public WithoutMembers<WebBrowser2Base>,
                         public OleObjectBase,
                         public IOleInPlaceObject,
                         public IOleInPlaceActiveObject,
                         public IConnectionPointContainer,
                         public IProvideClassInfo2,
                         public WebViewEvents {
 public:
  WebBrowser();

  // Starts the engine; false (with the reason in *hr) when there is no screen or no engine.
  bool Start(HRESULT* hr);

  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ---- IWebBrowser2 ----
  HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*,
                                      VARIANT*) override;
  HRESULT STDMETHODCALLTYPE Refresh2(VARIANT*) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* busy) override;
  HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL* silent) override;
  HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL silent) override;
  HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL) override;
  HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL) override;
  HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL) override;
  HRESULT STDMETHODCALLTYPE put_Left(LONG left) override;
  HRESULT STDMETHODCALLTYPE put_Top(LONG top) override;
  HRESULT STDMETHODCALLTYPE put_Width(LONG width) override;
  HRESULT STDMETHODCALLTYPE put_Height(LONG height) override;
  HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) override;
  HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) override;
  HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID command, OLECMDEXECOPT, VARIANT* in, VARIANT*) override;

  // ---- IOleObject ----
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND parent,
                                   const RECT* position) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD) override;

  // ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject ----
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetObjectRects(const RECT* position, const RECT*) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }

  // ---- IConnectionPointContainer, IProvideClassInfo2 ----
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  // ---- Engine events (GTK thread): queued for the control's thread (browser_events.cc) ----
  void OnLoadStarted(const std::string& url) override;
  void OnNavigated(int frame, const std::string& url) override;
  void OnDocumentComplete(int frame, const std::string& url) override;
  void OnTitleChanged(const std::string& title) override;
  void OnNewWindow(const std::string& url) override;
  void OnNavigateError(const std::string& url, int32_t status) override;
  void OnExternalLookup(uint64_t serial, const std::string& name) override;
  void OnExternalCall(uint64_t serial, const std::string& name,
                      const std::vector<JsValue>& args) override;
  void OnScriptDialog(uint64_t serial, DialogKind kind, const std::string& message,
                      const std::string& default_text) override;
  void OnScriptError(const std::string& message, const std::string& url, int line) override;
  void OnContextMenu(uint64_t serial) override;
  void OnKey(uint64_t serial, const KeyEvent& key) override;
  void OnPrintRequest() override {}

  // The server window's messages (the control's thread).
  LRESULT ServerMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  // The page, while the control has one (the document's script calls into it).
  WebView* view() const { return view_; }
  bool HasDocument() const { return view_ && !location_.empty(); }

 private:
  ~WebBrowser() override;

  // The oldest held key goes to the page, or not.
  void ReleaseKey(bool deliver);

  // Calls `ask` with the site's `Interface` when the site has it; S_FALSE otherwise.
  template <class Interface, class Ask>
  HRESULT AskHost(const IID& iid, Ask ask) {
    ComPtr<Interface> handler = site_.Query<Interface>(iid);
    if (!handler) return S_FALSE;
    return ask(handler.get());
  }

  // Runs `use` with the host's window.external; false when there is none or `use` fails.
  template <class Use>
  bool External(Use use) {
    ComPtr<IDispatch> external;
    AskHost<IDocHostUIHandler>(IID_IDocHostUIHandler, [&](IDocHostUIHandler* handler) {
      return handler->GetExternal(external.receive());
    });
    return external && use(external.get());
  }

  void AskHostInfo();
  HRESULT Reshape(LONG* field, LONG value, bool origin);
  void Reposition();
  HWND Root() const;
  void Place();
  bool CreateServer(HWND parent, const RECT& position);
  void FireWithUrl(DISPID member, int frame, const std::string& url);
  void Queue(std::function<void()> event);
  void Drain();
  void Shutdown();

  std::atomic<ULONG> refs_{1};
  ComPtr<EventPoint> point_;
  WebView* view_ = nullptr;
  ComPtr<IOleClientSite> site_;
  HWND server_ = nullptr;
  RECT rect_{};  // left, top, width, height
  bool place_posted_ = false;
  bool busy_ = false;
  bool silent_ = false;
  std::string location_;
  std::map<int, ComPtr<FrameObject>> frames_;
  struct HeldKey {
    uint64_t serial;
    unsigned modifiers;
  };
  std::deque<HeldKey> keys_;  // the keys held for the host's accelerators, oldest first

  std::mutex events_mutex_;  // guards the three below (the GTK thread queues)
  std::deque<std::function<void()>> events_;
  bool drain_posted_ = false;
  HWND server_for_events_ = nullptr;
};

}  // namespace win32::ieframe
