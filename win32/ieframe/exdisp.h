// The WebBrowser control ("Shell.Explorer"): its browser interface and the events it raises
// to sinks advised on its DWebBrowserEvents2 connection point.
#pragma once

#include "win32/ole32/ole.h"
#include "win32/oleaut32/oleauto.h"

namespace win32 {

// ProgIDs "Shell.Explorer" and "Shell.Explorer.2".
inline constexpr CLSID CLSID_WebBrowser = {
    0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
inline constexpr IID IID_IWebBrowser2 = {
    0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
inline constexpr IID DIID_DWebBrowserEvents2 = {
    0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};

// Not in Windows, where the browser's libraries are loaded with the system's: loads the engine
// and starts it once the program's first window is on the screen, so that the first control
// made afterwards comes up as quickly as the later ones. Does nothing without a display.
void PrepareWebBrowser();

// DWebBrowserEvents2 members. Arguments come in DISPPARAMS, the last one first:
//   NavigateComplete2(IDispatch* frame, VARIANT* url)
//   DocumentComplete(IDispatch* frame, VARIANT* url)
//   TitleChange(BSTR text)
//   NewWindow3(IDispatch** new_browser, VARIANT_BOOL* cancel, DWORD flags, BSTR context, BSTR url)
//   NavigateError(IDispatch* frame, VARIANT* url, VARIANT* target, VARIANT* status,
//                 VARIANT_BOOL* cancel)
// `frame` is the browser itself for the top-level document and another object for a frame.
constexpr DISPID DISPID_TITLECHANGE = 113;
constexpr DISPID DISPID_BEFORENAVIGATE2 = 250;
constexpr DISPID DISPID_NAVIGATECOMPLETE2 = 252;
constexpr DISPID DISPID_DOCUMENTCOMPLETE = 259;
constexpr DISPID DISPID_NAVIGATEERROR = 271;
constexpr DISPID DISPID_NEWWINDOW3 = 273;

constexpr LONG REFRESH_NORMAL = 0;
constexpr LONG REFRESH_COMPLETELY = 3;

// The page's state of loading, as get_ReadyState reports it.
enum READYSTATE {
  READYSTATE_UNINITIALIZED = 0,
  READYSTATE_LOADING = 1,
  READYSTATE_LOADED = 2,
  READYSTATE_INTERACTIVE = 3,
  READYSTATE_COMPLETE = 4,
};

using SHANDLE_PTR = LONG_PTR;

// The browser as a navigator.
class IWebBrowser : public IDispatch {
 public:
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoHome() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoSearch() = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(BSTR url, VARIANT* flags, VARIANT* target,
                                             VARIANT* post_data, VARIANT* headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh2(VARIANT* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Application(IDispatch** application) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Container(IDispatch** container) = 0;
  // The document object (IHTMLDocument2); S_FALSE and null before any document exists.
  virtual HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL* top_level) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Type(BSTR* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Left(LONG* left) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Left(LONG left) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Top(LONG* top) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Top(LONG top) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* width) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Width(LONG width) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Height(LONG height) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LocationName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* busy) = 0;

 protected:
  ~IWebBrowser() = default;
};

// The browser as an application window.
class IWebBrowserApp : public IWebBrowser {
 public:
  virtual HRESULT STDMETHODCALLTYPE Quit() = 0;
  virtual HRESULT STDMETHODCALLTYPE ClientToWindow(int* width, int* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutProperty(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR* hwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullName(BSTR* full_name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL* status_bar) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL status_bar) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusText(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusText(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ToolBar(int* tool_bar) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ToolBar(int tool_bar) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL* menu_bar) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL menu_bar) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL* full_screen) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL full_screen) = 0;

 protected:
  ~IWebBrowserApp() = default;
};

// What hosts of this control call: Navigate2, Refresh2, Stop, get_Busy, get_Document,
// get_LocationURL, ExecWB, and the properties of its place (Left, Top, Width, Height) and
// behaviour (Silent, RegisterAsBrowser, RegisterAsDropTarget, Resizable). The control
// answers E_NOTIMPL for the other members of the three interfaces.
class IWebBrowser2 : public IWebBrowserApp {
 public:
  virtual HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target,
                                              VARIANT* post_data, VARIANT* headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID command, OLECMDF* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID command, OLECMDEXECOPT option, VARIANT* in,
                                           VARIANT* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT* clsid, VARIANT* show,
                                                   VARIANT* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL* offline) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL offline) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL* silent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL silent) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL value) = 0;

 protected:
  ~IWebBrowser2() = default;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(READYSTATE) == 4 && sizeof(SHANDLE_PTR) == 4);
#endif

}  // namespace win32
