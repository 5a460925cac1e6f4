// The WebBrowser control ("Shell.Explorer"): its browser interface and the events it raises
// to sinks advised on its DWebBrowserEvents2 connection point.
#pragma once

#include "win32/ole32/ole.h"
#include "win32/oleaut32/oleauto.h"

namespace win32 {

extern const CLSID CLSID_WebBrowser;  // ProgIDs "Shell.Explorer" and "Shell.Explorer.2"
extern const IID IID_IWebBrowser2;
extern const IID DIID_DWebBrowserEvents2;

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

// The members of IWebBrowser2 that hosts of this control call.
class IWebBrowser2 : public IDispatch {
 public:
  virtual HRESULT Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* post_data,
                            VARIANT* headers) = 0;
  virtual HRESULT Refresh2(VARIANT* level) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT get_Busy(VARIANT_BOOL* busy) = 0;
  virtual HRESULT get_Silent(VARIANT_BOOL* silent) = 0;
  virtual HRESULT put_Silent(VARIANT_BOOL silent) = 0;
  virtual HRESULT put_RegisterAsBrowser(VARIANT_BOOL value) = 0;
  virtual HRESULT put_RegisterAsDropTarget(VARIANT_BOOL value) = 0;
  virtual HRESULT put_Resizable(VARIANT_BOOL value) = 0;
  virtual HRESULT put_Left(LONG left) = 0;
  virtual HRESULT put_Top(LONG top) = 0;
  virtual HRESULT put_Width(LONG width) = 0;
  virtual HRESULT put_Height(LONG height) = 0;
  virtual HRESULT get_LocationURL(BSTR* url) = 0;
  // The document object (IHTMLDocument2); S_FALSE and null before any document exists.
  virtual HRESULT get_Document(IDispatch** document) = 0;
  virtual HRESULT ExecWB(OLECMDID command, OLECMDEXECOPT option, VARIANT* in, VARIANT* out) = 0;

 protected:
  ~IWebBrowser2() = default;
};

}  // namespace win32
