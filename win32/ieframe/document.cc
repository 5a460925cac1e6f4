// The control's document (IHTMLDocument2) and its script object, the page's global object.
#include <string>
#include <vector>

#include "win32/ieframe/web_browser.h"
#include "win32/machine/unicode.h"

namespace win32::ieframe {

DocumentObject::DocumentObject(WebBrowser* browser)
    : WithoutMembers(IID_IHTMLDocument2), browser_(ComPtr<WebBrowser>::Retain(browser)) {}

HRESULT STDMETHODCALLTYPE DocumentObject::QueryInterface(REFIID iid, void** object) {
  if (object && IsEqualGUID(iid, IID_IDispatch)) {
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  return WithoutMembers::QueryInterface(iid, object);
}

HRESULT STDMETHODCALLTYPE DocumentObject::get_Script(IDispatch** script) {
  if (!script) return E_POINTER;
  *script = new ScriptObject(browser_.get());
  return S_OK;
}

ScriptObject::ScriptObject(WebBrowser* browser)
    : WithoutMembers(IID_IDispatch), browser_(ComPtr<WebBrowser>::Retain(browser)) {}

HRESULT STDMETHODCALLTYPE ScriptObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                      DISPID* ids) {
  if (!names || !ids) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) {
    if (!names[i] || !*names[i]) return DISP_E_UNKNOWNNAME;
    std::string name = ToUtf8(names[i]);
    DISPID id = 0;
    while (id < static_cast<DISPID>(names_.size()) && names_[id] != name) ++id;
    if (id == static_cast<DISPID>(names_.size())) names_.push_back(name);
    ids[i] = id + 1;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ScriptObject::Invoke(DISPID member, REFIID, LCID, WORD flags,
                                               DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                               UINT*) {
  if (member < 1 || member > static_cast<DISPID>(names_.size())) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (result) VariantInit(result);
  std::vector<std::string> args;
  if (params) {
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT* arg = Deref(&params->rgvarg[i]);
      args.push_back(TextOf(arg));
    }
  }
  WebView* view = browser_->view();
  if (!view) return E_FAIL;
  view->CallFunction(names_[member - 1], args);
  return S_OK;
}

}  // namespace win32::ieframe
