// ATL's ActiveX hosting: the "AtlAxWin140" window that embeds a control named by its ProgID,
// windows whose procedure is an object's member (CWindowImpl, superclassing included), and
// the sink that receives a control's dispatch events (IDispEventImpl).
#pragma once

#include <cstdint>
#include <mutex>

#include "win32/ole32/ole.h"
#include "win32/oleaut32/oleauto.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace win32 {

inline constexpr WCHAR kAxWinClassName[] = u"AtlAxWin140";
// Registered message: an AX window answers it with its control's IUnknown (with a reference
// for the caller), or 0 when it holds no control.
inline constexpr WCHAR kAtlGetControlMessage[] = u"WM_ATLGETCONTROL";
// wParam 0, lParam a MSG*: an AX window offers a keyboard or mouse message to its control's
// IOleInPlaceActiveObject::TranslateAccelerator; non-zero when the control took it.
constexpr UINT WM_FORWARDMSG = 0x037F;

// Registers "AtlAxWin140" and "WM_ATLGETCONTROL" for the process (again: nothing more).
// An AX window created with a window name creates that control (a ProgID) as it is created.
BOOL AtlAxWinInit();
// Creates the control named `name` (a ProgID) inside the AX window `hwnd`, in place over its
// client area, replacing any control it held. `container`, when given, receives the
// window's host object.
HRESULT AtlAxCreateControl(LPCOLESTR name, HWND hwnd, void* stream, IUnknown** container);
// The control of an AX window, with a reference; E_FAIL when it holds none.
HRESULT AtlAxGetControl(HWND hwnd, IUnknown** control);

// A window whose messages go to an object. The object outlives its window; OnFinalMessage
// runs after the last message (WM_NCDESTROY), when the object may delete itself.
class CWindowImplBase {
 public:
  CWindowImplBase() = default;
  CWindowImplBase(const CWindowImplBase&) = delete;
  CWindowImplBase& operator=(const CWindowImplBase&) = delete;
  virtual ~CWindowImplBase();

  // True when the message was handled, with its result.
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                    LRESULT& result, DWORD map_id) = 0;
  virtual WNDPROC GetWindowProc() { return &WindowProc; }
  virtual void OnFinalMessage(HWND hwnd) {}

  // Creates the window of this object, of the class `class_name` (registered on first use:
  // a superclass of `base_class` when one is given, else a plain class).
  HWND Create(LPCWSTR class_name, LPCWSTR base_class, HWND parent, const RECT& rect,
              LPCWSTR window_name, DWORD style, DWORD ex_style);
  // The procedure of the class this window's class superclasses (or DefWindowProcW).
  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);

  HWND m_hWnd = nullptr;

 protected:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  WNDPROC super_proc_ = nullptr;
};

// Receives the events of a control's default source dispatch interface (its
// IProvideClassInfo2 names it) for an owner that outlives the connection. The sink's own
// IUnknown does not count references: it lives as long as its owner.
class IDispEventImpl {
 public:
  explicit IDispEventImpl(UINT sink_id) : sink_id_(sink_id), sink_(this) {}
  IDispEventImpl(const IDispEventImpl&) = delete;
  IDispEventImpl& operator=(const IDispEventImpl&) = delete;
  virtual ~IDispEventImpl() = default;

  // Connects to (and disconnects from) `control`'s default source interface.
  HRESULT DispEventAdvise(IUnknown* control);
  HRESULT DispEventUnadvise(IUnknown* control);
  UINT sink_id() const { return sink_id_; }

  // An event, with its arguments as the source gave them (the last one first).
  virtual void OnSinkEvent(DISPID member, DISPPARAMS* params) = 0;

 private:
  class Sink : public IDispatch {
   public:
    explicit Sink(IDispEventImpl* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params,
                                     VARIANT*, EXCEPINFO*, UINT*) override;
    IID source = IID_NULL;

   private:
    IDispEventImpl* owner_;
  };

  const UINT sink_id_;
  Sink sink_;
  DWORD cookie_ = 0;
};

}  // namespace win32
