// The HTML document of the WebBrowser control and the interfaces through which the control
// asks its client site what it may show. On Windows these come from mshtml; here the control
// of this folder provides them.
#pragma once

#include "win32/ole32/ole.h"
#include "win32/oleaut32/oleauto.h"

namespace win32 {

inline constexpr IID IID_IHTMLDocument2 = {
    0x332C4425, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
inline constexpr IID IID_IDocHostUIHandler = {
    0xBD3F23C0, 0xD43E, 0x11CF, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};
inline constexpr IID IID_IDocHostUIHandler2 = {
    0x3050F6D0, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IDocHostShowUI = {
    0xC4D244B0, 0xD43E, 0x11CF, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};

class IHTMLElement;
class IHTMLElementCollection;
class IHTMLFramesCollection2;
class IHTMLLocation;
class IHTMLSelectionObject;
class IHTMLStyleSheet;
class IHTMLStyleSheetsCollection;
class IHTMLWindow2;

class IHTMLDocument : public IDispatch {
 public:
  // The script engine's global object: page functions by name (GetIDsOfNames) and call
  // (Invoke with DISPATCH_METHOD).
  virtual HRESULT STDMETHODCALLTYPE get_Script(IDispatch** script) = 0;

 protected:
  ~IHTMLDocument() = default;
};

// The document's properties, methods and event handlers, in the order of the interface.
// The control's document answers get_Script only, and E_NOTIMPL for the others.
class IHTMLDocument2 : public IHTMLDocument {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_all(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_body(IHTMLElement** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_activeElement(IHTMLElement** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_images(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_applets(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_links(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_forms(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_anchors(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_title(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_title(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_scripts(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_designMode(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_designMode(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_selection(IHTMLSelectionObject** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_readyState(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_frames(IHTMLFramesCollection2** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_embeds(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_plugins(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_alinkColor(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_alinkColor(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_bgColor(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_bgColor(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_fgColor(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_fgColor(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_linkColor(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_linkColor(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_vlinkColor(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_vlinkColor(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_referrer(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_location(IHTMLLocation** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lastModified(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_URL(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_URL(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_domain(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_domain(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_cookie(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_cookie(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_expando(VARIANT_BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_expando(VARIANT_BOOL* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_charset(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_charset(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_defaultCharset(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_defaultCharset(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_mimeType(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_fileSize(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_fileCreatedDate(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_fileModifiedDate(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_fileUpdatedDate(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_security(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_protocol(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_nameProp(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE write(SAFEARRAY* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE writeln(SAFEARRAY* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE open(BSTR url, VARIANT name, VARIANT features, VARIANT replace,
                                         IDispatch** window) = 0;
  virtual HRESULT STDMETHODCALLTYPE close() = 0;
  virtual HRESULT STDMETHODCALLTYPE clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE queryCommandSupported(BSTR command, VARIANT_BOOL* answer) = 0;
  virtual HRESULT STDMETHODCALLTYPE queryCommandEnabled(BSTR command, VARIANT_BOOL* answer) = 0;
  virtual HRESULT STDMETHODCALLTYPE queryCommandState(BSTR command, VARIANT_BOOL* answer) = 0;
  virtual HRESULT STDMETHODCALLTYPE queryCommandIndeterm(BSTR command, VARIANT_BOOL* answer) = 0;
  virtual HRESULT STDMETHODCALLTYPE queryCommandText(BSTR command, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE queryCommandValue(BSTR command, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE execCommand(BSTR command, VARIANT_BOOL show_ui, VARIANT value,
                                                VARIANT_BOOL* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE execCommandShowHelp(BSTR command, VARIANT_BOOL* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE createElement(BSTR tag, IHTMLElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onhelp(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onhelp(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onclick(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onclick(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ondblclick(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ondblclick(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onkeyup(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onkeyup(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onkeydown(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onkeydown(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onkeypress(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onkeypress(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onmouseup(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onmouseup(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onmousedown(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onmousedown(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onmousemove(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onmousemove(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onmouseout(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onmouseout(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onmouseover(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onmouseover(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onreadystatechange(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onreadystatechange(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onafterupdate(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onafterupdate(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onrowexit(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onrowexit(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onrowenter(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onrowenter(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ondragstart(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ondragstart(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onselectstart(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onselectstart(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE elementFromPoint(LONG x, LONG y, IHTMLElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_styleSheets(IHTMLStyleSheetsCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onbeforeupdate(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onbeforeupdate(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onerrorupdate(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onerrorupdate(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE toString(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE createStyleSheet(BSTR href, LONG index,
                                                     IHTMLStyleSheet** sheet) = 0;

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
  virtual HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT* point,
                                                    IUnknown* command_target,
                                                    IDispatch* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowUI(DWORD id, IOleInPlaceActiveObject* active,
                                           IOleCommandTarget* target, IOleInPlaceFrame* frame,
                                           IOleInPlaceUIWindow* document) = 0;
  virtual HRESULT STDMETHODCALLTYPE HideUI() = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateUI() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window,
                                                 BOOL frame_window) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID* group,
                                                         DWORD command) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* target,
                                                  IDropTarget** replacement) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD translate, LPOLESTR url,
                                                 LPOLESTR* translated) = 0;
  virtual HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject* object,
                                                     IDataObject** replacement) = 0;

 protected:
  ~IDocHostUIHandler() = default;
};

class IDocHostUIHandler2 : public IDocHostUIHandler {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetOverrideKeyPath(LPOLESTR* key, DWORD reserved) = 0;

 protected:
  ~IDocHostUIHandler2() = default;
};

// Asked before the control shows a script's message box (alert, confirm): S_OK when the host
// handled it (*result holds the answer, IDOK or IDCANCEL), S_FALSE for the control's own box.
class IDocHostShowUI : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE ShowMessage(HWND owner, LPOLESTR text, LPOLESTR caption,
                                                DWORD type, LPOLESTR help_file, DWORD help_context,
                                                LRESULT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowHelp(HWND owner, LPOLESTR help_file, UINT command,
                                             DWORD data, POINT point, IDispatch* object) = 0;

 protected:
  ~IDocHostShowUI() = default;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DOCHOSTUIINFO) == 20 && offsetof(DOCHOSTUIINFO, pchHostNS) == 16);
#endif

}  // namespace win32
