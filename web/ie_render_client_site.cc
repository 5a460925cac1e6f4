#include "web/ie_render_client_site.h"

#include <string>

#include "win32/kernel32/memory.h"
#include "win32/kernel32/ordinal.h"
#include "win32/oleaut32/oleauto.h"
#include "win32/user32/message.h"
#include "win32/version/version.h"

namespace Kx {

using namespace win32;

// ---- Values ---------------------------------------------------------------------------------

KxJsValue JsValueFromVariant(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR:
      return KxJsValue::String(value.bstrVal
                                   ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal))
                                   : std::u16string());
    case VT_BOOL:
      return KxJsValue::Bool(value.boolVal == VARIANT_TRUE);
    case VT_I1:
      return KxJsValue::Int64(value.cVal);
    case VT_I2:
      return KxJsValue::Int64(value.iVal);
    case VT_I4:
      return KxJsValue::Int64(value.lVal);
    case VT_INT:
      return KxJsValue::Int64(value.intVal);
    case VT_I8:
      return KxJsValue::Int64(value.llVal);
    case VT_UI1:
      return KxJsValue::UInt64(value.bVal);
    case VT_UI2:
      return KxJsValue::UInt64(value.uiVal);
    case VT_UI4:
      return KxJsValue::UInt64(value.ulVal);
    case VT_UINT:
      return KxJsValue::UInt64(value.uintVal);
    case VT_UI8:
      return KxJsValue::UInt64(value.ullVal);
    default:  // VT_EMPTY, and every type that is not converted
      return KxJsValue();
  }
}

VARIANT VariantFromJsValue(const KxJsValue& value) {
  VARIANT v;
  VariantInit(&v);
  switch (value.type()) {
    case KxJsValue::Type::kEmpty:
      break;
    case KxJsValue::Type::kString:
      v.vt = VT_BSTR;
      v.bstrVal =
          SysAllocStringLen(value.string().data(), static_cast<UINT>(value.string().size()));
      break;
    case KxJsValue::Type::kInt64:
      v.vt = VT_I8;
      v.llVal = value.int64();
      break;
    case KxJsValue::Type::kUInt64:
      v.vt = VT_UI8;
      v.ullVal = value.uint64();
      break;
    case KxJsValue::Type::kBool:
      v.vt = VT_BOOL;
      v.boolVal = value.boolean() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
  }
  return v;
}

int MshtmlMajorVersion() {
  static const int major = [] {
    static constexpr char16_t kFile[] = u"mshtml.dll";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(kFile, &handle);
    if (size == 0) return 0;
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(kFile, 0, size, block.data())) return 0;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
      return 0;
    return static_cast<int>(info->dwFileVersionMS >> 16);
  }();
  return major;
}

// ---- IERenderExternalProvider ---------------------------------------------------------------

void IERenderExternalProvider::SetMethods(const KxExternalMethod* methods, int32_t count) {
  methods_.clear();
  for (int32_t i = 0; methods && i < count; ++i) methods_.push_back(methods[i]);
}

void IERenderExternalProvider::Clear() { methods_.clear(); }

HRESULT STDMETHODCALLTYPE IERenderExternalProvider::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch)) {
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE IERenderExternalProvider::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE IERenderExternalProvider::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE IERenderExternalProvider::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE IERenderExternalProvider::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE IERenderExternalProvider::GetIDsOfNames(REFIID, LPOLESTR* names,
                                                                  UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (size_t m = 0; names[i] && m < methods_.size(); ++m) {
      if (methods_[m].name && lstrcmpiW(methods_[m].name, names[i]) == 0) {
        ids[i] = static_cast<DISPID>(m + 1);
        break;
      }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE IERenderExternalProvider::Invoke(DISPID member, REFIID, LCID, WORD,
                                                           DISPPARAMS* params, VARIANT* result,
                                                           EXCEPINFO*, UINT*) {
  if (member < 1 || static_cast<size_t>(member) > methods_.size()) return S_OK;
  const KxExternalMethod method = methods_[member - 1];
  KxJsArgs args;
  if (params && params->rgvarg) {
    // The last entry is the first argument.
    for (UINT i = params->cArgs; i-- > 0;) args.push_back(JsValueFromVariant(params->rgvarg[i]));
  }
  if (!method.callback) return S_OK;
  if (!result) {
    method.callback(method.context, args, nullptr);
    return S_OK;
  }
  KxJsValue value;
  method.callback(method.context, args, &value);
  VariantClear(result);
  *result = VariantFromJsValue(value);
  return S_OK;
}

// ---- KxIERenderClientSite -------------------------------------------------------------------

// The provider counts from zero: the site takes its first reference.
KxIERenderClientSite::KxIERenderClientSite()
    : provider_(ComPtr<IERenderExternalProvider>::Retain(new IERenderExternalProvider)) {}

KxIERenderClientSite::~KxIERenderClientSite() = default;

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IOleClientSite)) {
    *object = static_cast<IOleClientSite*>(this);
  } else if (IsEqualGUID(iid, IID_IDocHostShowUI)) {
    *object = static_cast<IDocHostShowUI*>(this);
  } else if (IsEqualGUID(iid, IID_IDocHostUIHandler) || IsEqualGUID(iid, IID_IDocHostUIHandler2)) {
    *object = static_cast<IDocHostUIHandler2*>(this);
  } else if (IsEqualGUID(iid, IID_IOleCommandTarget)) {
    *object = static_cast<IOleCommandTarget*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE KxIERenderClientSite::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE KxIERenderClientSite::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::SaveObject() { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::GetMoniker(DWORD, DWORD, IMoniker**) {
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::GetContainer(IOleContainer**) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::ShowObject() { return S_OK; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// Script message boxes are swallowed.
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::ShowMessage(HWND, LPOLESTR, LPOLESTR, DWORD,
                                                            LPOLESTR, DWORD, LRESULT*) {
  return S_OK;
}
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT,
                                                         IDispatch*) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::ShowContextMenu(DWORD, POINT*, IUnknown*,
                                                                IDispatch*) {
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  DWORD flags = info->dwFlags | DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_THEME;
  if (MshtmlMajorVersion() >= 8) flags |= DOCHOSTUIFLAG_DPI_AWARE;
  info->dwFlags = flags & ~DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::ShowUI(DWORD, IOleInPlaceActiveObject*,
                                                       IOleCommandTarget*, IOleInPlaceFrame*,
                                                       IOleInPlaceUIWindow*) {
  return S_OK;
}
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::HideUI() { return S_OK; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::UpdateUI() { return S_OK; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::EnableModeless(BOOL) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::OnDocWindowActivate(BOOL) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::OnFrameWindowActivate(BOOL) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::ResizeBorder(const RECT*, IOleInPlaceUIWindow*,
                                                             BOOL) {
  return E_NOTIMPL;
}

// Ctrl+L, Ctrl+N, Ctrl+O and Ctrl+P (address bar, new window, open, print) are swallowed.
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::TranslateAccelerator(LPMSG message, const GUID*,
                                                                     DWORD) {
  if (!message || message->message != WM_KEYDOWN) return S_FALSE;
  if (!(GetKeyState(VK_CONTROL) & 0x8000)) return S_FALSE;
  switch (message->wParam) {
    case 'L':
    case 'N':
    case 'O':
    case 'P':
      return S_OK;
  }
  return S_FALSE;
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::GetOptionKeyPath(LPOLESTR*, DWORD) {
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::GetDropTarget(IDropTarget*, IDropTarget**) {
  return S_FALSE;
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::GetExternal(IDispatch** external) {
  if (!external || !provider_) return S_OK;
  return provider_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(external));
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::TranslateUrl(DWORD, LPOLESTR, LPOLESTR*) {
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::FilterDataObject(IDataObject*, IDataObject**) {
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE KxIERenderClientSite::GetOverrideKeyPath(LPOLESTR*, DWORD) {
  return S_FALSE;
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::QueryStatus(const GUID*, ULONG, OLECMD[],
                                                            OLECMDTEXT*) {
  return OLECMDERR_E_NOTSUPPORTED;
}

HRESULT STDMETHODCALLTYPE KxIERenderClientSite::Exec(const GUID*, DWORD command, DWORD, VARIANT*,
                                                     VARIANT* out) {
  switch (command) {
    case OLECMDID_SHOWSCRIPTERROR:
      // Keep running the page's scripts, and show no dialog.
      if (out) {
        VariantClear(out);
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;
      }
      return S_OK;
    case OLECMDID_SHOWFIND:
      return S_OK;
  }
  return OLECMDERR_E_NOTSUPPORTED;
}

}  // namespace Kx
