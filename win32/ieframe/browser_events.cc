// The engine's events, queued on the GTK thread and handled on the control's thread: the
// sinks hear DWebBrowserEvents2, and the client site decides what a page may show.
#include <string>
#include <utility>
#include <vector>

#include "win32/ieframe/web_browser.h"
#include "win32/machine/unicode.h"
#include "win32/user32/dialog.h"
#include "win32/user32/display.h"

namespace win32::ieframe {
namespace {

constexpr WCHAR kMessageCaption[] = u"来自网页的消息";
constexpr WCHAR kScriptErrorCaption[] = u"脚本错误";

ScopedBstr BstrOf(const std::string& text) {
  std::u16string wide = FromUtf8(text);
  return ScopedBstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

bool LookUp(IDispatch* external, const std::string& name, DISPID* id) {
  std::u16string wide = FromUtf8(name);
  LPOLESTR names[] = {wide.data()};
  return SUCCEEDED(external->GetIDsOfNames(IID_NULL, names, 1, 0, id));
}

}  // namespace

void WebBrowser::OnLoadStarted(const std::string&) {
  Queue([this] { busy_ = true; });
}

void WebBrowser::OnNavigated(int frame, const std::string& url) {
  Queue([this, frame, url] {
    if (frame == 0) location_ = url;
    FireWithUrl(DISPID_NAVIGATECOMPLETE2, frame, url);
  });
}

void WebBrowser::OnDocumentComplete(int frame, const std::string& url) {
  Queue([this, frame, url] {
    if (frame == 0) busy_ = false;
    FireWithUrl(DISPID_DOCUMENTCOMPLETE, frame, url);
  });
}

void WebBrowser::OnTitleChanged(const std::string& title) {
  Queue([this, title] {
    ScopedBstr text = BstrOf(title);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = text.get();  // borrowed
    point_->Fire(DISPID_TITLECHANGE, &arg, 1);
  });
}

void WebBrowser::OnNewWindow(const std::string& url) {
  Queue([this, url] {
    // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl): no window is ever opened,
    // whatever the sink answers.
    ComPtr<IDispatch> browser;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    ScopedBstr context = BstrOf(location_), target = BstrOf(url);
    VARIANT args[5];
    for (VARIANT& arg : args) VariantInit(&arg);
    args[4].vt = VT_BYREF | VT_DISPATCH;
    args[4].ppdispVal = browser.receive();
    args[3].vt = VT_BYREF | VT_BOOL;
    args[3].pboolVal = &cancel;
    args[2].vt = VT_I4;
    args[2].lVal = 0;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = context.get();  // borrowed
    args[0].vt = VT_BSTR;
    args[0].bstrVal = target.get();  // borrowed
    point_->Fire(DISPID_NEWWINDOW3, args, 5);
  });
}

void WebBrowser::OnNavigateError(const std::string& url, int32_t status) {
  Queue([this, url, status] {
    busy_ = false;
    // NavigateError(pDisp, URL, Frame, StatusCode, Cancel). The engine shows no error page of
    // its own either way: the page stays blank.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    ScopedVariant url_value, frame_value, status_value;
    url_value.ptr()->vt = VT_BSTR;
    url_value.ptr()->bstrVal = BstrOf(url).release();
    status_value.ptr()->vt = VT_I4;
    status_value.ptr()->lVal = status;
    VARIANT args[5];
    for (VARIANT& arg : args) VariantInit(&arg);
    args[4].vt = VT_DISPATCH;
    args[4].pdispVal = static_cast<IWebBrowser2*>(this);
    args[3].vt = VT_BYREF | VT_VARIANT;
    args[3].pvarVal = url_value.ptr();
    args[2].vt = VT_BYREF | VT_VARIANT;
    args[2].pvarVal = frame_value.ptr();
    args[1].vt = VT_BYREF | VT_VARIANT;
    args[1].pvarVal = status_value.ptr();
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    point_->Fire(DISPID_NAVIGATEERROR, args, 5);
  });
}

void WebBrowser::OnExternalLookup(uint64_t serial, const std::string& name) {
  Queue([this, serial, name] {
    DISPID id = DISPID_UNKNOWN;
    bool found = External([&](IDispatch* external) { return LookUp(external, name, &id); });
    if (view_) view_->AnswerLookup(serial, found);
  });
}

void WebBrowser::OnExternalCall(uint64_t serial, const std::string& name,
                                const std::vector<JsValue>& args) {
  Queue([this, serial, name, args] {
    JsValue answer;
    External([&](IDispatch* external) {
      DISPID id = DISPID_UNKNOWN;
      if (!LookUp(external, name, &id)) return false;
      // Script order is reversed in DISPPARAMS: the last argument comes first. `held` owns
      // the values; `values` is the array DISPPARAMS takes, borrowing them.
      std::vector<ScopedVariant> held;
      std::vector<VARIANT> values;
      for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
        held.push_back(ArgumentOf(*arg));
        values.push_back(held.back().get());
      }
      DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
      ScopedVariant result;
      if (SUCCEEDED(external->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.receive(),
                                     nullptr, nullptr)))
        answer = ResultOf(&result.get());
      return true;
    });
    if (view_) view_->AnswerCall(serial, answer);
  });
}

void WebBrowser::OnScriptDialog(uint64_t serial, DialogKind kind, const std::string& message,
                                const std::string& default_text) {
  Queue([this, serial, kind, message, default_text] {
    const UINT type =
        kind == DialogKind::kAlert ? MB_OK | MB_ICONWARNING : MB_OKCANCEL | MB_ICONQUESTION;
    std::u16string text = FromUtf8(message);
    std::u16string caption = kMessageCaption;
    LRESULT answer = IDCANCEL;
    HRESULT hr = AskHost<IDocHostShowUI>(IID_IDocHostShowUI, [&](IDocHostShowUI* show) {
      return show->ShowMessage(server_, text.data(), caption.data(), type, nullptr, 0, &answer);
    });
    if (hr != S_OK)
      answer = silent_ ? IDCANCEL : MessageBoxW(Root(), text.c_str(), caption.c_str(), type);
    if (view_) view_->AnswerDialog(serial, answer == IDOK, default_text);
  });
}

void WebBrowser::OnScriptError(const std::string& message, const std::string& url, int line) {
  Queue([this, message, url, line] {
    ScopedVariant out;
    HRESULT hr = AskHost<IOleCommandTarget>(IID_IOleCommandTarget, [&](IOleCommandTarget* t) {
      return t->Exec(nullptr, OLECMDID_SHOWSCRIPTERROR, OLECMDEXECOPT_DODEFAULT, nullptr,
                     out.receive());
    });
    const bool keep_running = hr == S_OK && out.type() == VT_BOOL && out->boolVal == VARIANT_TRUE;
    if (hr == S_OK) {
      if (!keep_running && view_) view_->Stop();
      return;
    }
    if (silent_) return;
    std::u16string text = FromUtf8(message + "\n" + url + ":" + std::to_string(line));
    MessageBoxW(Root(), text.c_str(), kScriptErrorCaption, MB_OK | MB_ICONERROR);
  });
}

void WebBrowser::OnContextMenu(uint64_t serial) {
  Queue([this, serial] {
    POINT at{};
    HRESULT hr = AskHost<IDocHostUIHandler>(IID_IDocHostUIHandler, [&](IDocHostUIHandler* h) {
      return h->ShowContextMenu(CONTEXT_MENU_DEFAULT, &at, nullptr, nullptr);
    });
    if (view_) view_->AnswerContextMenu(serial, hr != S_OK);
  });
}

void WebBrowser::OnKey(uint64_t serial, const KeyEvent& key) {
  Queue([this, serial, key] {
    if (!server_) {
      if (view_) view_->AnswerKey(serial, false);
      return;
    }
    keys_.push_back({serial, key.modifiers});
    // As keyboard input of this thread, to the focus: the loop offers the message to the host
    // (WM_FORWARDMSG) before it is dispatched here, and the key state follows it.
    if (GetFocus() != server_) SetFocus(server_);
    display::InputEvent event{key.down ? display::InputEvent::kKeyDown
                                       : display::InputEvent::kKeyUp};
    event.vk = key.vk;
    event.ch = key.ch;
    if (key.modifiers & kShift) event.modifiers |= MK_SHIFT;
    if (key.modifiers & kControl) event.modifiers |= MK_CONTROL;
    if (key.modifiers & kAlt) event.modifiers |= display::kAltModifier;
    display::DeliverInput(server_, event);
  });
}

void WebBrowser::ReleaseKey(bool deliver) {
  if (keys_.empty()) return;
  uint64_t serial = keys_.front().serial;
  keys_.pop_front();
  if (view_) view_->AnswerKey(serial, deliver);
}

void WebBrowser::FireWithUrl(DISPID member, int frame, const std::string& url) {
  IDispatch* source = static_cast<IWebBrowser2*>(this);
  if (frame != 0) {
    ComPtr<FrameObject>& object = frames_[frame];
    if (!object) object = ComPtr<FrameObject>::Adopt(new FrameObject);
    source = object.get();
  }
  ScopedVariant url_value;
  url_value.ptr()->vt = VT_BSTR;
  url_value.ptr()->bstrVal = BstrOf(url).release();
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[1].vt = VT_DISPATCH;
  args[1].pdispVal = source;
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = url_value.ptr();
  // A sink may let go of the control while it is called.
  ComPtr<WebBrowser> keep = ComPtr<WebBrowser>::Retain(this);
  point_->Fire(member, args, 2);
}

}  // namespace win32::ieframe
