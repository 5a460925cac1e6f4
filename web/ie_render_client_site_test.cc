#include "web/ie_render_client_site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "win32/ole32/com_ptr.h"
#include "win32/oleaut32/scoped_variant.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"

namespace Kx {
namespace {

using namespace win32;

struct Calls {
  std::vector<std::string> log;
  KxJsArgs last_args;
};

void Record(void* context, const KxJsArgs& args, KxJsValue* result) {
  auto* calls = static_cast<Calls*>(context);
  calls->log.push_back(result ? "with result" : "no result");
  calls->last_args = args;
  if (result) result->SetString(u"answer");
}

// A VARIANT handed out by value, held so that it is cleared.
ScopedVariant Held(VARIANT value) { return ScopedVariant::Adopt(&value); }

ScopedVariant Bstr(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return Held(v);
}

TEST(IERenderClientSite, AnswersAsTheViewNeeds) {
  auto site = ComPtr<KxIERenderClientSite>::Retain(new KxIERenderClientSite);
  struct Case {
    const IID* iid;
    HRESULT want;
  };
  const Case interfaces[] = {
      {&IID_IUnknown, S_OK},           {&IID_IOleClientSite, S_OK},
      {&IID_IDocHostShowUI, S_OK},     {&IID_IDocHostUIHandler, S_OK},
      {&IID_IDocHostUIHandler2, S_OK}, {&IID_IOleCommandTarget, S_OK},
      {&IID_IDispatch, E_NOINTERFACE}, {&IID_IOleObject, E_NOINTERFACE},
  };
  for (const Case& c : interfaces) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(site->QueryInterface(*c.iid, &object), c.want);
    if (c.want == S_OK) {
      auto held = ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(object));
      ASSERT_TRUE(held);
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  EXPECT_EQ(site->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  EXPECT_EQ(site->SaveObject(), E_NOTIMPL);
  EXPECT_EQ(site->GetMoniker(0, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(site->GetContainer(nullptr), E_NOTIMPL);
  EXPECT_EQ(site->RequestNewObjectLayout(), E_NOTIMPL);
  EXPECT_EQ(site->ShowObject(), S_OK);
  EXPECT_EQ(site->OnShowWindow(TRUE), S_OK);
  LRESULT answer = 12345;
  EXPECT_EQ(site->ShowMessage(nullptr, nullptr, nullptr, 0, nullptr, 0, &answer), S_OK);
  EXPECT_EQ(answer, 12345);  // nothing shown, nothing answered
  EXPECT_EQ(site->ShowHelp(nullptr, nullptr, 0, 0, POINT{}, nullptr), E_NOTIMPL);
  EXPECT_EQ(site->ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(site->ShowUI(0, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(site->HideUI(), S_OK);
  EXPECT_EQ(site->UpdateUI(), S_OK);
  for (HRESULT hr : {site->EnableModeless(TRUE), site->OnDocWindowActivate(TRUE),
                     site->OnFrameWindowActivate(TRUE), site->ResizeBorder(nullptr, nullptr, TRUE),
                     site->GetOptionKeyPath(nullptr, 0), site->TranslateUrl(0, nullptr, nullptr),
                     site->FilterDataObject(nullptr, nullptr)})
    EXPECT_EQ(hr, E_NOTIMPL);
  EXPECT_EQ(site->GetDropTarget(nullptr, nullptr), S_FALSE);
  EXPECT_EQ(site->GetOverrideKeyPath(nullptr, 0), S_FALSE);
  EXPECT_EQ(site->QueryStatus(nullptr, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);

  ScopedVariant out;
  EXPECT_EQ(site->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, out.receive()), S_OK);
  EXPECT_EQ(out.type(), VT_BOOL);
  EXPECT_EQ(out->boolVal, VARIANT_TRUE);  // keep running scripts, no dialog
  EXPECT_EQ(site->Exec(nullptr, OLECMDID_SHOWFIND, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(site->Exec(nullptr, OLECMDID_PRINT, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
}

TEST(IERenderClientSite, HostInfoFlags) {
  kxtest::TestMachine machine;  // its mshtml.dll is version 11
  ASSERT_TRUE(machine.ok());
  auto site = ComPtr<KxIERenderClientSite>::Retain(new KxIERenderClientSite);
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof(info);
  info.dwFlags = DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE | 0x10;
  EXPECT_EQ(site->GetHostInfo(&info), S_OK);
  EXPECT_EQ(MshtmlMajorVersion(), 11);
  EXPECT_EQ(info.dwFlags,
            DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_THEME | DOCHOSTUIFLAG_DPI_AWARE | 0x10);
}

TEST(IERenderClientSite, SwallowsOnlyTheBrowserShortcuts) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"SiteKeysTest";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, u"SiteKeysTest", u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  auto site = ComPtr<KxIERenderClientSite>::Retain(new KxIERenderClientSite);
  // The key state is the thread's: it follows the keyboard input taken from the queue.
  auto state_after = [&](unsigned modifiers) {
    display::InputEvent key{display::InputEvent::kKeyDown};
    key.vk = 'Q';
    key.modifiers = modifiers;
    display::DeliverInput(hwnd, key);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  };
  struct Case {
    unsigned modifiers;
    UINT message;
    WPARAM vk;
    HRESULT want;
  };
  const Case cases[] = {
      {MK_CONTROL, WM_KEYDOWN, 'L', S_OK},    {MK_CONTROL, WM_KEYDOWN, 'N', S_OK},
      {MK_CONTROL, WM_KEYDOWN, 'O', S_OK},    {MK_CONTROL, WM_KEYDOWN, 'P', S_OK},
      {MK_CONTROL, WM_KEYDOWN, 'A', S_FALSE}, {MK_CONTROL, WM_KEYUP, 'P', S_FALSE},
      {0, WM_KEYDOWN, 'P', S_FALSE},          {MK_SHIFT, WM_KEYDOWN, 'L', S_FALSE},
  };
  for (const Case& c : cases) {
    state_after(c.modifiers);
    MSG message{hwnd, c.message, c.vk, 0, 0, {}};
    EXPECT_EQ(site->TranslateAccelerator(&message, nullptr, 0), c.want)
        << c.modifiers << " " << c.message << " " << static_cast<char>(c.vk);
  }
  EXPECT_EQ(site->TranslateAccelerator(nullptr, nullptr, 0), S_FALSE);
  site.reset();
  DestroyWindow(hwnd);
}

TEST(IERenderExternalProvider, ResolvesNamesWithoutCase) {
  Calls calls;
  const KxExternalMethod table[] = {{u"DoInitWeb", 10001, 0, &calls, &Record},
                                    {u"DoClose", 10002, 0, &calls, &Record},
                                    {u"DoOpenLoginDlg", 10003, 0, &calls, &Record}};
  auto site = ComPtr<KxIERenderClientSite>::Retain(new KxIERenderClientSite);
  site->provider()->SetMethods(table, 3);
  ComPtr<IDispatch> external;
  ASSERT_EQ(site->GetExternal(external.receive()), S_OK);
  ASSERT_TRUE(external);

  char16_t a[] = u"doclose", b[] = u"Missing", c[] = u"DOOPENLOGINDLG";
  LPOLESTR names[] = {a, b, c};
  DISPID ids[3] = {0, 0, 0};
  EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(ids[2], 3);  // resolved after the miss
  EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
  EXPECT_EQ(external->GetIDsOfNames(IID_NULL, nullptr, 1, 0, ids), E_INVALIDARG);
  EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(external->GetTypeInfoCount(nullptr), E_NOTIMPL);
  EXPECT_EQ(external->QueryInterface(IID_IDispatch, nullptr), E_INVALIDARG);

  site->provider()->Clear();
  EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
}

TEST(IERenderExternalProvider, InvokesWithArgumentsInScriptOrder) {
  Calls calls;
  const KxExternalMethod table[] = {{u"First", 1, 0, &calls, &Record},
                                    {u"Second", 2, 0, &calls, &Record}};
  auto provider = ComPtr<IERenderExternalProvider>::Retain(new IERenderExternalProvider);
  provider->SetMethods(table, 2);

  // Script's f("a", 7, 2.5, true): DISPPARAMS holds them last first.
  ScopedVariant text = Bstr(u"a");
  VARIANT args[4];
  for (VARIANT& v : args) VariantInit(&v);
  args[3] = text.get();  // borrowed
  args[2].vt = VT_I4;
  args[2].lVal = 7;
  args[1].vt = VT_R8;
  args[1].dblVal = 2.5;
  args[0].vt = VT_BOOL;
  args[0].boolVal = VARIANT_TRUE;
  DISPPARAMS params{args, nullptr, 4, 0};
  ScopedVariant result;
  EXPECT_EQ(provider->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, result.receive(), nullptr,
                             nullptr),
            S_OK);
  EXPECT_EQ(calls.log, std::vector<std::string>{"with result"});
  EXPECT_EQ(calls.last_args, (KxJsArgs{KxJsValue::String(u"a"), KxJsValue::Int64(7), KxJsValue(),
                                       KxJsValue::Bool(true)}));  // the double is not converted
  EXPECT_EQ(result.type(), VT_BSTR);
  EXPECT_EQ(std::u16string(result->bstrVal), u"answer");

  // No result wanted; ids outside the table do nothing.
  EXPECT_EQ(provider->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  for (DISPID id : {0, -1, 3})
    EXPECT_EQ(
        provider->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
        S_OK);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"with result", "no result"}));
}

TEST(JsValue, FromVariant) {
  struct Case {
    VARTYPE vt;
    int64_t bits;
    KxJsValue want;
  };
  const Case cases[] = {
      {VT_EMPTY, 0, KxJsValue()},
      {VT_BOOL, static_cast<uint16_t>(VARIANT_TRUE), KxJsValue::Bool(true)},
      {VT_BOOL, 1, KxJsValue::Bool(false)},  // only VARIANT_TRUE is true
      {VT_I1, 0xFF, KxJsValue::Int64(-1)},
      {VT_I2, 0xFFFE, KxJsValue::Int64(-2)},
      {VT_I4, 0xFFFFFFFD, KxJsValue::Int64(-3)},
      {VT_INT, 0xFFFFFFFC, KxJsValue::Int64(-4)},
      {VT_I8, -5, KxJsValue::Int64(-5)},
      {VT_UI1, 0xFF, KxJsValue::UInt64(0xFF)},
      {VT_UI2, 0xFFFF, KxJsValue::UInt64(0xFFFF)},
      {VT_UI4, 0xFFFFFFFF, KxJsValue::UInt64(0xFFFFFFFF)},
      {VT_UINT, 6, KxJsValue::UInt64(6)},
      {VT_UI8, -1, KxJsValue::UInt64(UINT64_MAX)},
      {VT_R8, 0, KxJsValue()},
      {VT_NULL, 0, KxJsValue()},
      {VT_DISPATCH, 0, KxJsValue()},
  };
  for (const Case& c : cases) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    v.llVal = c.bits;
    EXPECT_EQ(JsValueFromVariant(v), c.want) << c.vt;
  }
  ScopedVariant text = Bstr(u"文字");
  EXPECT_EQ(JsValueFromVariant(text.get()), KxJsValue::String(u"文字"));
}

TEST(JsValue, ToVariant) {
  ScopedVariant v = Held(VariantFromJsValue(KxJsValue()));
  EXPECT_EQ(v.type(), VT_EMPTY);
  v = Held(VariantFromJsValue(KxJsValue::Int64(-9)));
  EXPECT_EQ(v.type(), VT_I8);
  EXPECT_EQ(v->llVal, -9);
  v = Held(VariantFromJsValue(KxJsValue::UInt64(UINT64_MAX)));
  EXPECT_EQ(v.type(), VT_UI8);
  EXPECT_EQ(v->ullVal, UINT64_MAX);
  for (bool flag : {true, false}) {
    v = Held(VariantFromJsValue(KxJsValue::Bool(flag)));
    EXPECT_EQ(v.type(), VT_BOOL);
    EXPECT_EQ(v->boolVal, flag ? VARIANT_TRUE : VARIANT_FALSE);
  }
  v = Held(VariantFromJsValue(KxJsValue::String(u"x\0y")));
  EXPECT_EQ(v.type(), VT_BSTR);
  EXPECT_EQ(std::u16string(v->bstrVal, SysStringLen(v->bstrVal)), u"x");
  v = Held(VariantFromJsValue(KxJsValue::String(std::u16string(u"x\0y", 3))));
  EXPECT_EQ(SysStringLen(v->bstrVal), 3u);  // a NUL inside the text survives
}

}  // namespace
}  // namespace Kx
