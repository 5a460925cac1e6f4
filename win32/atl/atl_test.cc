// What the ATL part promises its callers: an AX window hosts the control its ProgID names
// and lets go of it (and of everything it took) on every path; the site it gives the control;
// keyboard forwarding; the event sink's connection; objects' windows with superclassing.
#include "win32/atl/atl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "win32/ole32/class_table.h"
#include "win32/ole32/com_ptr.h"
#include "win32/ole32/ole_object_base.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace win32 {
namespace {

const CLSID kClsidControl = {
    0x7d1c2a40, 0x51e3, 0x4b8e, {0x9a, 0x0c, 0x3e, 0x41, 0x52, 0x6b, 0x7d, 0x01}};
const IID kIidEvents = {
    0x7d1c2a41, 0x51e3, 0x4b8e, {0x9a, 0x0c, 0x3e, 0x41, 0x52, 0x6b, 0x7d, 0x01}};
constexpr char16_t kProgId[] = u"Kx.AtlTestControl";
constexpr DISPID kEvent = 7;

// How the next control made behaves.
struct Behaviour {
  bool ole_object = true;
  HRESULT do_verb = S_OK;
};
Behaviour g_next;
std::atomic<int> g_live{0};
int g_made = 0;
std::vector<std::string> g_gone_calls;  // what the control that went last was asked

class Control;
Control* g_last = nullptr;  // the control made last, while it lives (not counted)

// A control that records what its container asks of it. Its one connection point takes a
// sink that answers the events' interface, as a control's point asks for it.
class Control final : public OleObjectBase,
                      public IOleInPlaceObject,
                      public IOleInPlaceActiveObject,
                      public IConnectionPointContainer,
                      public IProvideClassInfo2 {
 public:
  Control() : behaviour_(g_next), point_(ComPtr<Point>::Adopt(new Point)) {
    ++g_live;
    ++g_made;
    g_last = this;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown))
      *object = static_cast<IOleObject*>(this);
    else if (IsEqualGUID(iid, IID_IOleObject) && behaviour_.ole_object)
      *object = static_cast<IOleObject*>(this);
    else if (IsEqualGUID(iid, IID_IOleInPlaceObject))
      *object = static_cast<IOleInPlaceObject*>(this);
    else if (IsEqualGUID(iid, IID_IOleInPlaceActiveObject))
      *object = static_cast<IOleInPlaceActiveObject*>(this);
    else if (IsEqualGUID(iid, IID_IConnectionPointContainer))
      *object = static_cast<IConnectionPointContainer*>(this);
    else if (IsEqualGUID(iid, IID_IProvideClassInfo2))
      *object = static_cast<IProvideClassInfo2*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    site_ = ComPtr<IOleClientSite>::Retain(site);
    calls.push_back(site ? "site" : "no site");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
    *site = ComPtr<IOleClientSite>(site_).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* active_site, LONG, HWND parent,
                                   const RECT* position) override {
    calls.push_back("verb " + std::to_string(verb));
    verb_site = active_site;
    verb_parent = parent;
    if (position) rect = *position;
    return behaviour_.do_verb;
  }
  HRESULT STDMETHODCALLTYPE Close(DWORD option) override {
    calls.push_back("close " + std::to_string(option));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetObjectRects(const RECT* position, const RECT*) override {
    rect = *position;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
  // Takes 'A' as an accelerator.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override {
    calls.push_back("key " + std::to_string(message->wParam));
    return message->message == WM_KEYDOWN && message->wParam == 'A' ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    *point = nullptr;
    if (!IsEqualGUID(iid, kIidEvents)) return CONNECT_E_NOCONNECTION;
    *point = ComPtr<IConnectionPoint>::Retain(point_.get()).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override {
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = kIidEvents;
    return S_OK;
  }

  // Raises kEvent with one argument.
  void Fire(LONG value) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = value;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    if (point_->sink)
      point_->sink->Invoke(kEvent, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                           nullptr);
  }
  bool Advised() const { return static_cast<bool>(point_->sink); }
  ULONG refs() const { return refs_; }

  std::vector<std::string> calls;
  IOleClientSite* verb_site = nullptr;
  HWND verb_parent = nullptr;
  RECT rect{};

 private:
  class Point final : public ComObject<IConnectionPoint> {
   public:
    Point() : ComObject(IID_IConnectionPoint) {}
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
      *iid = kIidEvents;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* unknown, DWORD* cookie) override {
      if (sink) return CONNECT_E_CANNOTCONNECT;
      if (FAILED(unknown->QueryInterface(kIidEvents, sink.receive_void())))
        return CONNECT_E_CANNOTCONNECT;
      *cookie = 1;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
      if (cookie != 1 || !sink) return CONNECT_E_NOCONNECTION;
      sink.reset();
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
    ComPtr<IDispatch> sink;
  };

  ~Control() {
    --g_live;
    g_gone_calls = calls;
    if (g_last == this) g_last = nullptr;
  }

  const Behaviour behaviour_;
  ComPtr<Point> point_;
  ComPtr<IOleClientSite> site_;
  std::atomic<ULONG> refs_{1};
};

StaticClassFactory g_factory([](REFIID iid, void** object) {
  auto control = ComPtr<Control>::Adopt(new Control);
  return control->QueryInterface(iid, object);
});
const bool g_registered =
    RegisterClassFactory(kClsidControl, &g_factory) && RegisterProgID(kProgId, kClsidControl);

// A machine, an apartment and a top-level window to put AX windows in.
class AtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_registered);
    ASSERT_TRUE(machine_.ok());
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    ASSERT_TRUE(AtlAxWinInit());
    ASSERT_TRUE(AtlAxWinInit());  // again: nothing more
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"AtlTestFrame";
    RegisterClassExW(&wc);
    frame_ = CreateWindowExW(0, u"AtlTestFrame", u"frame", WS_POPUP, 0, 0, 400, 300, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(frame_, nullptr);
    g_next = Behaviour{};
  }
  void TearDown() override {
    if (frame_) DestroyWindow(frame_);
    EXPECT_EQ(g_live.load(), 0);  // every control made is gone with its window
    OleUninitialize();
  }

  HWND NewAxWindow(const char16_t* progid) {
    return CreateWindowExW(0, kAxWinClassName, progid, WS_CHILD | WS_VISIBLE, 10, 20, 200, 100,
                           frame_, nullptr, nullptr, nullptr);
  }

  kxtest::TestMachine machine_;
  HWND frame_ = nullptr;
};

TEST_F(AtlTest, AnAxWindowHostsTheControlItsNameNames) {
  HWND ax = NewAxWindow(kProgId);
  ASSERT_NE(ax, nullptr);
  ASSERT_EQ(g_live.load(), 1);
  Control* control = g_last;
  // Sited, then activated in place over the window's client area.
  EXPECT_EQ(control->calls, (std::vector<std::string>{"site", "verb -5"}));
  EXPECT_EQ(control->verb_parent, ax);
  EXPECT_EQ(control->rect.left, 0);
  EXPECT_EQ(control->rect.top, 0);
  EXPECT_EQ(control->rect.right, 200);
  EXPECT_EQ(control->rect.bottom, 100);
  ASSERT_NE(control->verb_site, nullptr);

  // The control, each time with a reference for the caller.
  const ULONG held = control->refs();
  ComPtr<IUnknown> got;
  ASSERT_EQ(AtlAxGetControl(ax, got.receive()), S_OK);
  EXPECT_EQ(got.get(), static_cast<IUnknown*>(static_cast<IOleObject*>(control)));
  EXPECT_EQ(control->refs(), held + 1);
  auto by_message = ComPtr<IUnknown>::Adopt(reinterpret_cast<IUnknown*>(
      SendMessageW(ax, RegisterWindowMessageW(kAtlGetControlMessage), 0, 0)));
  EXPECT_EQ(by_message.get(), got.get());
  by_message.reset();
  got.reset();
  EXPECT_EQ(control->refs(), held);

  // The control follows the window's client area.
  MoveWindow(ax, 5, 5, 300, 150, TRUE);
  EXPECT_EQ(control->rect.right - control->rect.left, 300);
  EXPECT_EQ(control->rect.bottom - control->rect.top, 150);

  // Keyboard messages are offered to the control; non-zero only when it took one.
  struct Case {
    WPARAM key;
    LRESULT taken;
  };
  for (const Case& c : {Case{'A', 1}, Case{'B', 0}}) {
    MSG message{ax, WM_KEYDOWN, c.key, 0};
    EXPECT_EQ(SendMessageW(ax, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(&message)), c.taken)
        << c.key;
  }
  EXPECT_EQ(SendMessageW(ax, WM_FORWARDMSG, 0, 0), 0);

  // The window's end closes the control and takes its site back; the control goes.
  control->calls.clear();
  DestroyWindow(ax);
  EXPECT_EQ(g_live.load(), 0);
  EXPECT_EQ(g_gone_calls, (std::vector<std::string>{"close 1", "no site"}));
  ComPtr<IUnknown> none;
  EXPECT_EQ(AtlAxGetControl(ax, none.receive()), E_FAIL);
  EXPECT_FALSE(none);
}

TEST_F(AtlTest, TheSiteAnswersAsAContainerWithoutDocuments) {
  HWND ax = NewAxWindow(nullptr);
  ASSERT_NE(ax, nullptr);
  ComPtr<IUnknown> container;
  ASSERT_EQ(AtlAxCreateControl(kProgId, ax, nullptr, container.receive()), S_OK);
  ComPtr<IOleClientSite> site = container.Query<IOleClientSite>(IID_IOleClientSite);
  ASSERT_TRUE(site);
  EXPECT_EQ(site.get(), g_last->verb_site);  // the site the control was given
  struct Case {
    const char* what;
    HRESULT got, want;
  };
  IOleContainer* document = nullptr;
  const Case cases[] = {
      {"SaveObject", site->SaveObject(), E_NOTIMPL},
      {"GetContainer", site->GetContainer(&document), E_NOINTERFACE},
      {"ShowObject", site->ShowObject(), S_OK},
      {"OnShowWindow", site->OnShowWindow(TRUE), S_OK},
      {"RequestNewObjectLayout", site->RequestNewObjectLayout(), E_NOTIMPL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(document, nullptr);
  site.reset();

  // The window lets go of its site when it goes: the caller's reference is the last.
  DestroyWindow(ax);
  EXPECT_EQ(container.release()->Release(), 0u);
}

TEST_F(AtlTest, AFailedControlLeavesNothingBehind) {
  struct Case {
    const char* what;
    const char16_t* progid;
    Behaviour behaviour;
    HRESULT want;
    int made;                        // controls made
    std::vector<std::string> calls;  // what the control made was asked before it went
  };
  const Case cases[] = {
      {"unknown ProgID", u"Kx.NoSuchControl", {}, CO_E_CLASSSTRING, 0, {}},
      {"not an OLE object", kProgId, {false, S_OK}, E_NOINTERFACE, 1, {}},
      {"activation fails",
       kProgId,
       {true, E_FAIL},
       E_FAIL,
       1,
       {"site", "verb -5", "no site", "close 1"}},
  };
  for (const Case& c : cases) {
    HWND ax = NewAxWindow(nullptr);
    ASSERT_NE(ax, nullptr) << c.what;
    g_next = c.behaviour;
    g_gone_calls.clear();
    const int made = g_made;
    IUnknown* container = reinterpret_cast<IUnknown*>(&g_next);  // sentinel
    EXPECT_EQ(AtlAxCreateControl(c.progid, ax, nullptr, &container), c.want) << c.what;
    EXPECT_EQ(container, nullptr) << c.what;
    EXPECT_EQ(g_made - made, c.made) << c.what;
    EXPECT_EQ(g_live.load(), 0) << c.what;
    EXPECT_EQ(g_gone_calls, c.calls) << c.what;
    ComPtr<IUnknown> control;
    EXPECT_EQ(AtlAxGetControl(ax, control.receive()), E_FAIL) << c.what;
    DestroyWindow(ax);
  }
  EXPECT_EQ(AtlAxCreateControl(nullptr, frame_, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(AtlAxCreateControl(kProgId, frame_, nullptr, nullptr), E_FAIL);  // not an AX window
  EXPECT_EQ(g_live.load(), 0);
}

TEST_F(AtlTest, ANewControlReplacesTheOld) {
  HWND ax = NewAxWindow(kProgId);
  ASSERT_NE(ax, nullptr);
  ASSERT_EQ(g_live.load(), 1);
  const int made = g_made;
  g_gone_calls.clear();
  ASSERT_EQ(AtlAxCreateControl(kProgId, ax, nullptr, nullptr), S_OK);
  EXPECT_EQ(g_made - made, 1);
  EXPECT_EQ(g_live.load(), 1);  // the first one closed and released
  EXPECT_EQ(g_gone_calls, (std::vector<std::string>{"site", "verb -5", "close 1", "no site"}));
  ComPtr<IUnknown> control;
  ASSERT_EQ(AtlAxGetControl(ax, control.receive()), S_OK);
  EXPECT_EQ(control.get(), static_cast<IUnknown*>(static_cast<IOleObject*>(g_last)));
  control.reset();
  DestroyWindow(ax);
}

// A sink for the control's default source, as a view keeps one.
class Sink : public IDispEventImpl {
 public:
  Sink() : IDispEventImpl(1) {}
  void OnSinkEvent(DISPID member, DISPPARAMS* params) override {
    events.push_back(std::to_string(member) + ":" +
                     std::to_string(params && params->cArgs == 1 ? params->rgvarg[0].lVal : -1));
  }
  std::vector<std::string> events;
};

TEST_F(AtlTest, AnEventSinkConnectsToTheDefaultSource) {
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(CoCreateInstance(kClsidControl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             unknown.receive_void()),
            S_OK);
  Control* control = g_last;
  const ULONG held = control->refs();
  Sink sink;
  EXPECT_EQ(sink.DispEventUnadvise(unknown.get()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(sink.DispEventAdvise(unknown.get()), S_OK);
  EXPECT_TRUE(control->Advised());
  EXPECT_EQ(sink.DispEventAdvise(unknown.get()), CONNECT_E_CANNOTCONNECT);  // once
  control->Fire(42);
  EXPECT_EQ(sink.events, std::vector<std::string>{"7:42"});
  ASSERT_EQ(sink.DispEventUnadvise(unknown.get()), S_OK);
  EXPECT_FALSE(control->Advised());
  control->Fire(43);
  EXPECT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.DispEventUnadvise(unknown.get()), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink.DispEventAdvise(nullptr), E_INVALIDARG);
  EXPECT_EQ(control->refs(), held);  // the lookups gave back what they took
}

// A window of an object: a superclass of a class with a procedure of its own.
class Window : public CWindowImplBase {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD) override {
    seen.push_back(message);
    if (message != WM_USER + 1) return FALSE;
    result = 42;
    return TRUE;
  }
  void OnFinalMessage(HWND hwnd) override { final_window = hwnd; }
  std::vector<UINT> seen;
  HWND final_window = nullptr;
};

LRESULT CALLBACK BaseProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER + 2) return 7;
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST_F(AtlTest, AnObjectsWindowSuperclassesItsBase) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &BaseProc;
  wc.lpszClassName = u"AtlTestBase";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  Window window;
  HWND hwnd = window.Create(u"AtlTestSuper", u"AtlTestBase", nullptr, RECT{0, 0, 50, 40}, u"w",
                            WS_POPUP, 0);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(window.m_hWnd, hwnd);
  bool saw_create = false;
  for (UINT message : window.seen) saw_create |= message == WM_CREATE;
  EXPECT_TRUE(saw_create);                               // bound from its first message
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 1, 0, 0), 42);  // the object's
  EXPECT_EQ(SendMessageW(hwnd, WM_USER + 2, 0, 0), 7);   // the base class's
  EXPECT_EQ(window.DefWindowProc(WM_USER + 2, 0, 0), 7);
  DestroyWindow(hwnd);
  EXPECT_EQ(window.final_window, hwnd);
  EXPECT_EQ(window.m_hWnd, nullptr);
  Window orphan;
  EXPECT_EQ(
      orphan.Create(u"AtlTestOrphan", u"AtlTestNoSuchBase", nullptr, RECT{}, nullptr, WS_POPUP, 0),
      nullptr);
}

}  // namespace
}  // namespace win32
