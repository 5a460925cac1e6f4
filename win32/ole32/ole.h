// OLE embedding: a thread's OLE apartment, the interfaces between a container and the
// control it embeds (client site, object, in-place object), command targets and connection
// points, through which a control raises events to the sinks advised on it.
#pragma once

#include "win32/ole32/com.h"
#include "win32/oleaut32/oleauto.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace win32 {

// COM in a single-threaded apartment, plus what OLE needs on the thread; S_FALSE when the
// thread already had it. Every successful call is matched by OleUninitialize.
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

class IMoniker;
class IOleContainer;
class ITypeInfo;

extern const IID IID_IOleClientSite;
extern const IID IID_IOleObject;
extern const IID IID_IOleWindow;
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IOleInPlaceActiveObject;
extern const IID IID_IOleCommandTarget;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IConnectionPoint;
extern const IID IID_IProvideClassInfo;
extern const IID IID_IProvideClassInfo2;

constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);
constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = static_cast<HRESULT>(0x80040100);
constexpr HRESULT OLEOBJ_E_INVALIDVERB = static_cast<HRESULT>(0x80040181);

class IOleClientSite : public IUnknown {
 public:
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT GetContainer(IOleContainer** container) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
constexpr DWORD OLECLOSE_NOSAVE = 1;

// The part of IOleObject a container calls on an embedded control.
class IOleObject : public IUnknown {
 public:
  // The control keeps a reference to `site` (null drops it).
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  // In-place activation puts the control into `parent`, at `position` in its client area.
  virtual HRESULT DoVerb(LONG verb, LPMSG message, IOleClientSite* active_site, LONG index,
                         HWND parent, const RECT* position) = 0;
  // Leaves the running state: the control lets go of its window and of its site.
  virtual HRESULT Close(DWORD save_option) = 0;

 protected:
  ~IOleObject() = default;
};

class IOleWindow : public IUnknown {
 public:
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enter) = 0;

 protected:
  ~IOleWindow() = default;
};

class IOleInPlaceObject : public IOleWindow {
 public:
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // The container moved or sized the control's area (client coordinates of the parent).
  virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IOleInPlaceActiveObject : public IOleWindow {
 public:
  // S_OK when the control took the keyboard message as an accelerator; S_FALSE otherwise.
  virtual HRESULT TranslateAccelerator(LPMSG message) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

// Commands a container and a control offer each other.
using OLECMDID = int;
constexpr OLECMDID OLECMDID_PRINT = 6;
constexpr OLECMDID OLECMDID_OPTICAL_ZOOM = 63;
constexpr OLECMDID OLECMDID_SHOWSCRIPTERROR = 40;
constexpr OLECMDID OLECMDID_SHOWFIND = 42;
using OLECMDEXECOPT = int;
constexpr OLECMDEXECOPT OLECMDEXECOPT_DODEFAULT = 0;
constexpr OLECMDEXECOPT OLECMDEXECOPT_DONTPROMPTUSER = 2;

struct OLECMD {
  ULONG cmdID;
  DWORD cmdf;
};
struct OLECMDTEXT;

class IOleCommandTarget : public IUnknown {
 public:
  virtual HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD commands[],
                              OLECMDTEXT* text) = 0;
  virtual HRESULT Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in,
                       VARIANT* out) = 0;

 protected:
  ~IOleCommandTarget() = default;
};

// Connection points: a source object offers one per outgoing interface; a sink advised on
// it receives the events (for dispatch interfaces, through IDispatch::Invoke).
class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // CONNECT_E_CANNOTCONNECT when `sink` lacks the interface; the cookie names the connection.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;  // CONNECT_E_NOCONNECTION for an unknown cookie

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

class IProvideClassInfo : public IUnknown {
 public:
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the dispatch interface of the object's default events.
  virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

}  // namespace win32
