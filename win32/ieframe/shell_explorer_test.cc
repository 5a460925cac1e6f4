// "Shell.Explorer" hosted in an AX window under Xvfb, driven as a host drives it: pages of
// the maker's services by host name, its events through a sink, window.external and the
// client site's say over boxes, windows and keys.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/served_machine.h"
#include "tests/support/test_machine.h"
#include "tests/support/windows.h"
#include "tests/support/xvfb.h"
#include "win32/atl/atl.h"
#include "win32/ieframe/exdisp.h"
#include "win32/ieframe/mshtml.h"
#include "win32/machine/desktop.h"
#include "win32/machine/unicode.h"
#include "win32/ole32/com_ptr.h"
#include "win32/oleaut32/scoped_variant.h"
#include "win32/user32/dialog.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace win32 {
namespace {

constexpr char kPages[] = "https://www.orvane.example/offer/";
constexpr int kLeft = 100, kTop = 100, kWidth = 480, kHeight = 320;

std::string Text(const VARIANT& v) {
  const VARIANT* p = &v;
  while (p->vt == (VT_BYREF | VT_VARIANT)) p = p->pvarVal;
  return p->vt == VT_BSTR && p->bstrVal ? ToUtf8(p->bstrVal) : std::string();
}

// window.external of the test: Echo(args...) joins its arguments; Typed(text) records it.
class External : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDispatch)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                          DISPID* ids) override {
    const std::string name = ToUtf8(names[0]);
    ids[0] = name == "Echo" ? 1 : name == "Typed" ? 2 : DISPID_UNKNOWN;
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    std::string joined;
    for (UINT i = params->cArgs; i-- > 0;) {  // the last one first
      const VARIANT& v = params->rgvarg[i];
      std::string item = v.vt == VT_BSTR   ? "s:" + Text(v)
                         : v.vt == VT_I4   ? "i:" + std::to_string(v.lVal)
                         : v.vt == VT_R8   ? "d:" + std::to_string(v.dblVal).substr(0, 4)
                         : v.vt == VT_BOOL ? std::string(v.boolVal ? "b:1" : "b:0")
                         : v.vt == VT_NULL ? std::string("null")
                                           : "vt" + std::to_string(v.vt);
      joined += (joined.empty() ? "" : "|") + item;
    }
    if (member == 2) typed.push_back(joined);
    if (result) {
      VariantInit(result);
      result->vt = VT_BSTR;
      std::u16string text = FromUtf8(joined);
      result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    return S_OK;
  }
  std::vector<std::string> typed;
};

// A client site that records what the control asks and answers as told.
class Site : public IOleClientSite, public IDocHostUIHandler, public IDocHostShowUI {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IOleClientSite))
      *object = static_cast<IOleClientSite*>(this);
    else if (IsEqualGUID(iid, IID_IDocHostUIHandler))
      *object = static_cast<IDocHostUIHandler*>(this);
    else if (IsEqualGUID(iid, IID_IDocHostShowUI))
      *object = static_cast<IDocHostShowUI*>(this);
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    asked.push_back("menu");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                   IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) override {
    return E_NOTIMPL;
  }
  // The host takes "B": the page never sees it.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override {
    return message->message == WM_KEYDOWN && message->wParam == 'B' ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
    *external = &this->external;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPOLESTR, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ShowMessage(HWND, LPOLESTR text, LPOLESTR, DWORD, LPOLESTR, DWORD,
                                        LRESULT* result) override {
    asked.push_back("message " + ToUtf8(text));
    *result = IDOK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override {
    return E_NOTIMPL;
  }

  External external;
  std::vector<std::string> asked;
};

// The browser's events, with whether they came from the top-level document.
class Sink : public IDispEventImpl {
 public:
  Sink() : IDispEventImpl(1) {}
  void OnSinkEvent(DISPID member, DISPPARAMS* params) override {
    const VARIANT* a = params->rgvarg;
    switch (member) {
      case DISPID_NAVIGATECOMPLETE2:
      case DISPID_DOCUMENTCOMPLETE: {
        ComPtr<IUnknown> frame;
        a[1].pdispVal->QueryInterface(IID_IUnknown, frame.receive_void());
        const bool top = frame.get() == browser.get();
        events.push_back(
            std::string(member == DISPID_NAVIGATECOMPLETE2 ? "navigated " : "complete ") +
            (top ? "top " : "frame ") + Text(a[0]));
        break;
      }
      case DISPID_TITLECHANGE:
        events.push_back("title " + Text(a[0]));
        break;
      case DISPID_NEWWINDOW3:
        *a[3].pboolVal = VARIANT_TRUE;
        events.push_back("new window " + Text(a[0]));
        break;
      case DISPID_NAVIGATEERROR:
        *a[0].pboolVal = VARIANT_TRUE;
        events.push_back("error " + std::to_string(a[1].pvarVal->lVal) + " " + Text(a[3]));
        break;
    }
  }
  bool Saw(const std::string& event) const {
    for (const std::string& e : events)
      if (e == event) return true;
    return false;
  }
  ComPtr<IUnknown> browser;  // the control's identity
  std::vector<std::string> events;
};

class ShellExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kxtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    std::string why;
    const kxtest::Xvfb* x = kxtest::ProcessXvfb(&why);
    ASSERT_NE(x, nullptr) << why;
    // Every test of this program uses the same server, before the display is first chosen.
    ::setenv("DISPLAY", x->name().c_str(), 1);
    input_ = std::make_unique<kxtest::XInput>(x->name());
    ASSERT_TRUE(served_.ready());
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    ASSERT_TRUE(AtlAxWinInit());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"ShellExplorerTestFrame";
    RegisterClassExW(&wc);
    frame_ = CreateWindowExW(0, u"ShellExplorerTestFrame", u"frame", WS_POPUP | WS_VISIBLE, kLeft,
                             kTop, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame_, nullptr);
    ax_ = CreateWindowExW(0, kAxWinClassName, u"Shell.Explorer", WS_CHILD | WS_VISIBLE, 0, 0,
                          kWidth, kHeight, frame_, nullptr, nullptr, nullptr);
    ASSERT_NE(ax_, nullptr);
    ASSERT_EQ(AtlAxGetControl(ax_, sink_.browser.receive()), S_OK);
    ASSERT_EQ(sink_.browser->QueryInterface(IID_IWebBrowser2, browser_.receive_void()), S_OK);
    ComPtr<IOleObject> object;
    ASSERT_EQ(sink_.browser->QueryInterface(IID_IOleObject, object.receive_void()), S_OK);
    object->SetClientSite(&site_);
    ASSERT_EQ(sink_.DispEventAdvise(sink_.browser.get()), S_OK);
  }

  void TearDown() override {
    if (browser_) sink_.DispEventUnadvise(browser_.get());
    browser_.reset();
    sink_.browser.reset();
    if (frame_) DestroyWindow(frame_);
    OleUninitialize();
  }

  void Navigate(const std::string& url) {
    ScopedVariant target;
    target.ptr()->vt = VT_BSTR;
    target.ptr()->bstrVal = SysAllocString(FromUtf8(url).c_str());
    EXPECT_EQ(browser_->Navigate2(target.ptr(), nullptr, nullptr, nullptr, nullptr), S_OK);
  }

  // The thread's loop as a host runs it: keyboard messages go to the AX window first.
  bool Pump(const std::function<bool()>& done) {
    return kxtest::PollFor([&] {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST &&
            (message.hwnd == ax_ || IsChild(ax_, message.hwnd)) &&
            SendMessageW(ax_, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(&message)))
          continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      return done();
    });
  }

  kxtest::ServedMachine served_;
  std::unique_ptr<kxtest::XInput> input_;
  HWND frame_ = nullptr, ax_ = nullptr;
  ComPtr<IWebBrowser2> browser_;
  Site site_;
  Sink sink_;
};

constexpr char kPage[] = R"html(<!DOCTYPE html><html><head><meta charset="utf-8">
<title>first</title></head><body style="margin:0">
<input id="field" style="position:absolute;left:10px;top:10px;width:200px;height:30px">
<iframe src="frame.html" style="position:absolute;left:10px;top:60px;width:100px;height:50px"></iframe>
<script>
  var field = document.getElementById("field");
  field.onkeyup = function () { window.external.Typed(field.value); };
  field.onfocus = function () { window.external.Typed("focused"); };
  document.title = "got " + window.external.Echo("a", 7, 2.5, true, null);
  alert("hello");
  window.open("https://www.orvane.example/offer/popup.html");
  var missing = "none";
  try { window.external.Missing(); } catch (e) { missing = e.name; }
  window.external.Typed("missing " + missing);
</script></body></html>)html";

TEST_F(ShellExplorerTest, RaisesEventsAndAsksItsSite) {
  ASSERT_TRUE(
      kxtest::WriteHostFile(served_.machine().root() + "/maker/www/offer/page.html", kPage));
  ASSERT_TRUE(kxtest::WriteHostFile(served_.machine().root() + "/maker/www/offer/frame.html",
                                    "<title>inner</title>frame"));
  const std::string page = std::string(kPages) + "page.html";
  Navigate(page);
  ASSERT_TRUE(Pump([&] { return sink_.Saw("complete top " + page); }));
  EXPECT_TRUE(sink_.Saw("navigated top " + page));
  EXPECT_TRUE(sink_.Saw("navigated frame " + std::string(kPages) + "frame.html"));
  EXPECT_TRUE(sink_.Saw("title got s:a|i:7|d:2.50|b:1|null"));
  EXPECT_TRUE(sink_.Saw("new window https://www.orvane.example/offer/popup.html"));
  ASSERT_TRUE(Pump([&] { return !site_.external.typed.empty(); }));
  EXPECT_EQ(site_.external.typed[0], "s:missing TypeError");
  EXPECT_EQ(site_.asked, std::vector<std::string>{"message hello"});
  VARIANT_BOOL busy = VARIANT_TRUE;
  EXPECT_EQ(browser_->get_Busy(&busy), S_OK);
  EXPECT_EQ(busy, VARIANT_FALSE);
  for (const Json::Value& e : ReadDesktopLog(served_.machine().root()))
    EXPECT_NE(e["kind"].asString(), "message_box");  // the site answered: no box

  // A right click asks the site, whose answer keeps the menu away.
  input_->Click(kLeft + 300, kTop + 200, 3);
  ASSERT_TRUE(Pump([&] { return site_.asked.size() == 2; }));
  EXPECT_EQ(site_.asked[1], "menu");
  EXPECT_FALSE(input_->PointerGrabbed());

  // Keys reach the page unless the host takes them as accelerators.
  site_.external.typed.clear();
  input_->Click(kLeft + 100, kTop + 25);
  ASSERT_TRUE(Pump([&] { return !site_.external.typed.empty(); }));
  EXPECT_EQ(site_.external.typed[0], "s:focused");
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(input_->Key(key));
  ASSERT_TRUE(Pump([&] {
    return !site_.external.typed.empty() && site_.external.typed.back() == "s:ac";
  })) << (site_.external.typed.empty() ? "nothing typed" : site_.external.typed.back());
}

TEST_F(ShellExplorerTest, AFailedNavigationReportsItsStatus) {
  const std::string missing = std::string(kPages) + "missing.html";
  Navigate(missing);
  ASSERT_TRUE(Pump([&] { return sink_.Saw("error 404 " + missing); }))
      << ::testing::PrintToString(sink_.events);
  // An unknown host: nothing answers it.
  const std::string nowhere = "https://nowhere.orvane.example/";
  Navigate(nowhere);
  ASSERT_TRUE(Pump([&] {
    for (const std::string& e : sink_.events)
      if (e.rfind("error ", 0) == 0 && e.find(nowhere) != std::string::npos) return true;
    return false;
  })) << ::testing::PrintToString(sink_.events);
}

// Enumerating the control's connection points gives its one point, the events' point.
TEST_F(ShellExplorerTest, EnumeratesItsEventsPoint) {
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(browser_->QueryInterface(IID_IConnectionPointContainer, container.receive_void()),
            S_OK);
  ComPtr<IConnectionPoint> events;
  ASSERT_EQ(container->FindConnectionPoint(DIID_DWebBrowserEvents2, events.receive()), S_OK);
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.receive()), S_OK);

  IConnectionPoint* got[2] = {nullptr, nullptr};
  ULONG fetched = 7;
  EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  auto first = ComPtr<IConnectionPoint>::Adopt(got[0]);
  EXPECT_EQ(first.get(), events.get());
  EXPECT_EQ(got[1], nullptr);  // nothing written past what was fetched

  // At the end until Reset; a clone keeps its own position.
  ComPtr<IEnumConnectionPoints> copy;
  ASSERT_EQ(points->Clone(copy.receive()), S_OK);
  EXPECT_EQ(points->Skip(1), S_FALSE);
  EXPECT_EQ(points->Reset(), S_OK);
  EXPECT_EQ(points->Skip(1), S_OK);
  got[0] = nullptr;
  EXPECT_EQ(copy->Next(1, got, nullptr), S_FALSE);
  EXPECT_EQ(got[0], nullptr);
  EXPECT_EQ(copy->Reset(), S_OK);
  EXPECT_EQ(copy->Next(1, got, nullptr), S_OK);
  ComPtr<IConnectionPoint>::Adopt(got[0]).reset();
  EXPECT_EQ(copy->Next(2, got, nullptr), E_POINTER);  // more than one needs a count
}

// Whether the engine's module is in this process.
bool EngineLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libkxieframe_webkit.so") != std::string::npos) return true;
  return false;
}

TEST(PrepareWebBrowser, LoadsTheEngineOnceAWindowIsDrawn) {
  if (!kxtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (EngineLoaded()) GTEST_SKIP() << "an earlier test of this process loaded the engine";
  std::string why;
  const kxtest::Xvfb* x = kxtest::ProcessXvfb(&why);
  ASSERT_NE(x, nullptr) << why;
  ::setenv("DISPLAY", x->name().c_str(), 1);
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"PrepareWebBrowserTest";
  RegisterClassExW(&wc);
  HWND hidden = CreateWindowExW(0, wc.lpszClassName, u"hidden", WS_POPUP, kLeft, kTop, kWidth,
                                kHeight, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  PrepareWebBrowser();
  // Nothing is on the screen yet: once the display has taken the request, it still waits.
  ASSERT_TRUE(display::GetDisplay().CallOnDisplayThread([] {}));
  EXPECT_FALSE(EngineLoaded());
  ShowWindow(hidden, SW_SHOW);
  EXPECT_TRUE(kxtest::PollFor([] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return EngineLoaded();
  }));
  // The engine is mapped as the warm-up starts; the warm-up (WebKit's start, which loads the
  // GL drivers) goes on on the display's thread. A job queued after it returns once it is
  // over, so that the process never ends in the middle of a library's initialisers.
  EXPECT_TRUE(display::GetDisplay().CallOnDisplayThread([] {}));
  DestroyWindow(hidden);
}

}  // namespace
}  // namespace win32
