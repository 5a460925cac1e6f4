// The client site of the Internet Explorer view's browser, which decides what the browser
// may show, and the object page script reaches as window.external.
#pragma once

#include <atomic>
#include <vector>

#include "web/render_view.h"
#include "win32/ieframe/mshtml.h"
#include "win32/ole32/com_ptr.h"
#include "win32/ole32/ole.h"

namespace Kx {

// KxJsValue <-> VARIANT as window.external passes them. Arguments: VT_EMPTY, VT_BSTR,
// VT_BOOL (true only for VARIANT_TRUE), the signed and the unsigned integer types; any other
// type gives an empty value. Results: VT_EMPTY, VT_BSTR, VT_I8, VT_UI8, VT_BOOL.
KxJsValue JsValueFromVariant(const win32::VARIANT& value);
win32::VARIANT VariantFromJsValue(const KxJsValue& value);  // the caller clears it

// The major version of mshtml.dll's file version, read once for the process; 0 when it
// cannot be read.
int MshtmlMajorVersion();

// window.external: the owner's methods by name (1-based dispatch ids in table order).
class IERenderExternalProvider : public win32::IDispatch {
 public:
  IERenderExternalProvider() = default;
  virtual ~IERenderExternalProvider() = default;

  void SetMethods(const KxExternalMethod* methods, int32_t count);
  void Clear();

  win32::HRESULT STDMETHODCALLTYPE QueryInterface(win32::REFIID iid, void** object) override;
  win32::ULONG STDMETHODCALLTYPE AddRef() override;
  win32::ULONG STDMETHODCALLTYPE Release() override;
  win32::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(win32::UINT* count) override;
  win32::HRESULT STDMETHODCALLTYPE GetTypeInfo(win32::UINT index, win32::LCID lcid,
                                               win32::ITypeInfo** info) override;
  win32::HRESULT STDMETHODCALLTYPE GetIDsOfNames(win32::REFIID riid, win32::LPOLESTR* names,
                                                 win32::UINT count, win32::LCID lcid,
                                                 win32::DISPID* ids) override;
  win32::HRESULT STDMETHODCALLTYPE Invoke(win32::DISPID member, win32::REFIID riid,
                                          win32::LCID lcid, win32::WORD flags,
                                          win32::DISPPARAMS* params, win32::VARIANT* result,
                                          win32::EXCEPINFO* exception,
                                          win32::UINT* arg_error) override;

 private:
  std::atomic<win32::ULONG> refs_{0};
  std::vector<KxExternalMethod> methods_;
};

class KxIERenderClientSite : public win32::IOleClientSite,
                             public win32::IDocHostShowUI,
                             public win32::IDocHostUIHandler2,
                             public win32::IOleCommandTarget {
 public:
  KxIERenderClientSite();
  virtual ~KxIERenderClientSite();

  IERenderExternalProvider* provider() const { return provider_.get(); }

  // IUnknown (one identity for every interface).
  win32::HRESULT STDMETHODCALLTYPE QueryInterface(win32::REFIID iid, void** object) override;
  win32::ULONG STDMETHODCALLTYPE AddRef() override;
  win32::ULONG STDMETHODCALLTYPE Release() override;

  // IOleClientSite
  win32::HRESULT STDMETHODCALLTYPE SaveObject() override;
  win32::HRESULT STDMETHODCALLTYPE GetMoniker(win32::DWORD assign, win32::DWORD which,
                                              win32::IMoniker** moniker) override;
  win32::HRESULT STDMETHODCALLTYPE GetContainer(win32::IOleContainer** container) override;
  win32::HRESULT STDMETHODCALLTYPE ShowObject() override;
  win32::HRESULT STDMETHODCALLTYPE OnShowWindow(win32::BOOL show) override;
  win32::HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;

  // IDocHostShowUI
  win32::HRESULT STDMETHODCALLTYPE ShowMessage(win32::HWND owner, win32::LPOLESTR text,
                                               win32::LPOLESTR caption, win32::DWORD type,
                                               win32::LPOLESTR help_file, win32::DWORD help_context,
                                               win32::LRESULT* result) override;
  win32::HRESULT STDMETHODCALLTYPE ShowHelp(win32::HWND owner, win32::LPOLESTR help_file,
                                            win32::UINT command, win32::DWORD data,
                                            win32::POINT point, win32::IDispatch* object) override;

  // IDocHostUIHandler2
  win32::HRESULT STDMETHODCALLTYPE ShowContextMenu(win32::DWORD id, win32::POINT* point,
                                                   win32::IUnknown* command_target,
                                                   win32::IDispatch* object) override;
  win32::HRESULT STDMETHODCALLTYPE GetHostInfo(win32::DOCHOSTUIINFO* info) override;
  win32::HRESULT STDMETHODCALLTYPE ShowUI(win32::DWORD id, win32::IOleInPlaceActiveObject* active,
                                          win32::IOleCommandTarget* target,
                                          win32::IOleInPlaceFrame* frame,
                                          win32::IOleInPlaceUIWindow* document) override;
  win32::HRESULT STDMETHODCALLTYPE HideUI() override;
  win32::HRESULT STDMETHODCALLTYPE UpdateUI() override;
  win32::HRESULT STDMETHODCALLTYPE EnableModeless(win32::BOOL enable) override;
  win32::HRESULT STDMETHODCALLTYPE OnDocWindowActivate(win32::BOOL activate) override;
  win32::HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(win32::BOOL activate) override;
  win32::HRESULT STDMETHODCALLTYPE ResizeBorder(const win32::RECT* border,
                                                win32::IOleInPlaceUIWindow* window,
                                                win32::BOOL frame_window) override;
  win32::HRESULT STDMETHODCALLTYPE TranslateAccelerator(win32::LPMSG message,
                                                        const win32::GUID* group,
                                                        win32::DWORD command) override;
  win32::HRESULT STDMETHODCALLTYPE GetOptionKeyPath(win32::LPOLESTR* key,
                                                    win32::DWORD reserved) override;
  win32::HRESULT STDMETHODCALLTYPE GetDropTarget(win32::IDropTarget* target,
                                                 win32::IDropTarget** replacement) override;
  win32::HRESULT STDMETHODCALLTYPE GetExternal(win32::IDispatch** external) override;
  win32::HRESULT STDMETHODCALLTYPE TranslateUrl(win32::DWORD translate, win32::LPOLESTR url,
                                                win32::LPOLESTR* translated) override;
  win32::HRESULT STDMETHODCALLTYPE FilterDataObject(win32::IDataObject* object,
                                                    win32::IDataObject** replacement) override;
  win32::HRESULT STDMETHODCALLTYPE GetOverrideKeyPath(win32::LPOLESTR* key,
                                                      win32::DWORD reserved) override;

  // IOleCommandTarget
  win32::HRESULT STDMETHODCALLTYPE QueryStatus(const win32::GUID* group, win32::ULONG count,
                                               win32::OLECMD commands[],
                                               win32::OLECMDTEXT* text) override;
  win32::HRESULT STDMETHODCALLTYPE Exec(const win32::GUID* group, win32::DWORD command,
                                        win32::DWORD option, win32::VARIANT* in,
                                        win32::VARIANT* out) override;

 private:
  std::atomic<win32::ULONG> refs_{0};
  win32::ComPtr<IERenderExternalProvider> provider_;
};

}  // namespace Kx
