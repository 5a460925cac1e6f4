// The HTML document of the WebBrowser control and the interfaces through which the control
// asks its client site what it may show. On Windows these come from mshtml; here the control
// of this folder provides them.
#pragma once

#include "win32/ole32/ole.h"
#include "win32/oleaut32/oleauto.h"

namespace win32 {

extern const IID IID_IHTMLDocument2;
extern const IID IID_IDocHostUIHandler;
extern const IID IID_IDocHostUIHandler2;
extern const IID IID_IDocHostShowUI;

class IHTMLDocument2 : public IDispatch {
 public:
  // The script engine's global object: page functions by name (GetIDsOfNames) and call
  // (Invoke with DISPATCH_METHOD).
  virtual HRESULT get_Script(IDispatch** script) = 0;

 protected:
  ~IHTMLDocument2() = default;
};

constexpr DWORD DOCHOSTUIFLAG_NO3DBORDER = 0x00000004;
constexpr DWORD DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE = 0x00004000;
constexpr DWORD DOCHOSTUIFLAG_THEME = 0x00040000;
constexpr DWORD DOCHOSTUIFLAG_DPI_AWARE = 0x40000000;

struct DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;
  DWORD dwDoubleClick;
  OLECHAR* pchHostCss;
  OLECHAR* pchHostNS;
};

// What a context menu is shown for (ShowContextMenu's first argument).
constexpr DWORD CONTEXT_MENU_DEFAULT = 0;

class IOleInPlaceUIWindow;
class IOleInPlaceFrame;
class IDropTarget;
class IDataObject;

// Asked by the control before it shows its own user interface. ShowContextMenu: S_OK when
// the host took care of it (no menu), S_FALSE for the control's menu. TranslateAccelerator:
// S_OK when the host took the key, S_FALSE to let the control have it. GetExternal: the
// object page script reaches as window.external.
class IDocHostUIHandler : public IUnknown {
 public:
  virtual HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown* command_target,
                                  IDispatch* object) = 0;
  virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info) = 0;
  virtual HRESULT ShowUI(DWORD id, IOleInPlaceActiveObject* active, IOleCommandTarget* target,
                         IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) = 0;
  virtual HRESULT HideUI() = 0;
  virtual HRESULT UpdateUI() = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window,
                               BOOL frame_window) = 0;
  virtual HRESULT TranslateAccelerator(LPMSG message, const GUID* group, DWORD command) = 0;
  virtual HRESULT GetOptionKeyPath(LPOLESTR* key, DWORD reserved) = 0;
  virtual HRESULT GetDropTarget(IDropTarget* target, IDropTarget** replacement) = 0;
  virtual HRESULT GetExternal(IDispatch** external) = 0;
  virtual HRESULT TranslateUrl(DWORD translate, LPOLESTR url, LPOLESTR* translated) = 0;
  virtual HRESULT FilterDataObject(IDataObject* object, IDataObject** replacement) = 0;

 protected:
  ~IDocHostUIHandler() = default;
};

class IDocHostUIHandler2 : public IDocHostUIHandler {
 public:
  virtual HRESULT GetOverrideKeyPath(LPOLESTR* key, DWORD reserved) = 0;

 protected:
  ~IDocHostUIHandler2() = default;
};

// Asked before the control shows a script's message box (alert, confirm): S_OK when the host
// handled it (*result holds the answer, IDOK or IDCANCEL), S_FALSE for the control's own box.
class IDocHostShowUI : public IUnknown {
 public:
  virtual HRESULT ShowMessage(HWND owner, LPOLESTR text, LPOLESTR caption, DWORD type,
                              LPOLESTR help_file, DWORD help_context, LRESULT* result) = 0;
  virtual HRESULT ShowHelp(HWND owner, LPOLESTR help_file, UINT command, DWORD data, POINT point,
                           IDispatch* object) = 0;

 protected:
  ~IDocHostShowUI() = default;
};

}  // namespace win32
