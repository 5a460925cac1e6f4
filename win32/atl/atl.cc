#include "win32/atl/atl.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/ole32/class_table.h"
#include "win32/ole32/com_ptr.h"

namespace win32 {
namespace {

// ---- The AX window's host: the control's client site while the window holds it ----------

class AxHost final : public ComObject<IOleClientSite> {
 public:
  explicit AxHost(HWND hwnd) : ComObject(IID_IOleClientSite), hwnd_(hwnd) {}

  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  HRESULT CreateControl(LPCOLESTR name) {
    ReleaseControl();
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(name, &clsid);
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> control;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          control.receive_void());
    if (FAILED(hr)) return hr;
    ComPtr<IOleObject> object;
    hr = control->QueryInterface(IID_IOleObject, object.receive_void());
    if (FAILED(hr)) return hr;
    object->SetClientSite(this);
    RECT client{};
    GetClientRect(hwnd_, &client);
    hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, hwnd_, &client);
    if (FAILED(hr)) {
      object->SetClientSite(nullptr);
      object->Close(OLECLOSE_NOSAVE);
      return hr;
    }
    control_ = std::move(control);
    return S_OK;
  }

  // The control, or empty.
  ComPtr<IUnknown> Control() const { return control_; }

  // The window moved, changed size or visibility: the control follows its client area.
  void Reposition() {
    ComPtr<IOleInPlaceObject> in_place = control_.Query<IOleInPlaceObject>(IID_IOleInPlaceObject);
    if (!in_place) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    in_place->SetObjectRects(&client, &client);
  }

  BOOL Forward(MSG* message) {
    if (!message) return FALSE;
    ComPtr<IOleInPlaceActiveObject> active =
        control_.Query<IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject);
    return active && active->TranslateAccelerator(message) == S_OK;
  }

  void ReleaseControl() {
    ComPtr<IUnknown> control = std::move(control_);
    if (ComPtr<IOleObject> object = control.Query<IOleObject>(IID_IOleObject)) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
    }
  }

 private:
  HWND hwnd_;
  ComPtr<IUnknown> control_;
};

// The hosts of the AX windows of the process (each used on its window's thread only).
struct AxHosts {
  std::mutex mutex;
  std::map<HWND, ComPtr<AxHost>> by_window;

  ComPtr<AxHost> Find(HWND hwnd) {
    std::lock_guard lock(mutex);
    auto found = by_window.find(hwnd);
    if (found == by_window.end()) return nullptr;
    return found->second;
  }
};

AxHosts& Hosts() {
  static AxHosts* hosts = new AxHosts;  // used until the last window of the process goes
  return *hosts;
}

UINT GetControlMessage() {
  static const UINT message = RegisterWindowMessageW(kAtlGetControlMessage);
  return message;
}

LRESULT CALLBACK AxWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) {
    auto host = ComPtr<AxHost>::Adopt(new AxHost(hwnd));
    {
      std::lock_guard lock(Hosts().mutex);
      Hosts().by_window[hwnd] = host;
    }
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (create && create->lpszName && *create->lpszName) host->CreateControl(create->lpszName);
    return 0;
  }
  if (message == WM_DESTROY) {
    ComPtr<AxHost> host;
    {
      std::lock_guard lock(Hosts().mutex);
      auto found = Hosts().by_window.find(hwnd);
      if (found != Hosts().by_window.end()) {
        host = std::move(found->second);
        Hosts().by_window.erase(found);
      }
    }
    if (host) host->ReleaseControl();
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  if (message == GetControlMessage()) {
    ComPtr<AxHost> host = Hosts().Find(hwnd);
    if (!host) return 0;
    return reinterpret_cast<LRESULT>(host->Control().release());  // the caller's reference
  }
  switch (message) {
    case WM_FORWARDMSG: {
      ComPtr<AxHost> host = Hosts().Find(hwnd);
      return host ? host->Forward(reinterpret_cast<MSG*>(lparam)) : FALSE;
    }
    case WM_SIZE:
    case WM_MOVE:
    case WM_SHOWWINDOW:
    case WM_WINDOWPOSCHANGED:
      if (ComPtr<AxHost> host = Hosts().Find(hwnd)) host->Reposition();
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- CWindowImpl: windows of the process's objects ---------------------------------------

struct WindowObjects {
  std::mutex mutex;
  std::map<HWND, CWindowImplBase*> by_window;
};

WindowObjects& Objects() {
  static WindowObjects* objects = new WindowObjects;
  return *objects;
}

// The object whose window this thread is creating: its first message binds the two.
thread_local CWindowImplBase* t_creating = nullptr;

struct ClassProcs {
  std::mutex mutex;
  std::map<std::u16string, WNDPROC> super_of;  // class name -> superclassed procedure
};

ClassProcs& Classes() {
  static ClassProcs* classes = new ClassProcs;
  return *classes;
}

}  // namespace

BOOL AtlAxWinInit() {
  GetControlMessage();
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &AxWindowProc;
    wc.lpszClassName = kAxWinClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

HRESULT AtlAxCreateControl(LPCOLESTR name, HWND hwnd, void*, IUnknown** container) {
  if (container) *container = nullptr;
  if (!name) return E_INVALIDARG;
  ComPtr<AxHost> host = Hosts().Find(hwnd);
  if (!host) return E_FAIL;
  HRESULT hr = host->CreateControl(name);
  if (SUCCEEDED(hr) && container) *container = host.release();
  return hr;
}

HRESULT AtlAxGetControl(HWND hwnd, IUnknown** control) {
  if (!control) return E_POINTER;
  *control = reinterpret_cast<IUnknown*>(SendMessageW(hwnd, GetControlMessage(), 0, 0));
  return *control ? S_OK : E_FAIL;
}

// ---- CWindowImplBase ----------------------------------------------------------------------

CWindowImplBase::~CWindowImplBase() {
  if (!m_hWnd) return;
  std::lock_guard lock(Objects().mutex);
  Objects().by_window.erase(m_hWnd);
}

HWND CWindowImplBase::Create(LPCWSTR class_name, LPCWSTR base_class, HWND parent, const RECT& rect,
                             LPCWSTR window_name, DWORD style, DWORD ex_style) {
  {
    std::lock_guard lock(Classes().mutex);
    auto known = Classes().super_of.find(class_name);
    if (known == Classes().super_of.end()) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      WNDPROC super = &DefWindowProcW;
      if (base_class) {
        // The base class is this program's (a null instance would ask for the system's).
        if (!GetClassInfoExW(GetModuleHandleW(nullptr), base_class, &wc)) return nullptr;
        super = wc.lpfnWndProc;
      }
      wc.lpfnWndProc = GetWindowProc();
      wc.lpszClassName = class_name;
      if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
      known = Classes().super_of.emplace(class_name, super).first;
    }
    super_proc_ = known->second;
  }
  t_creating = this;
  HWND hwnd = CreateWindowExW(ex_style, class_name, window_name, style, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                              nullptr, nullptr);
  t_creating = nullptr;
  return hwnd;
}

LRESULT CWindowImplBase::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  return CallWindowProcW(super_proc_ ? super_proc_ : &DefWindowProcW, m_hWnd, message, wparam,
                         lparam);
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  CWindowImplBase* self = nullptr;
  {
    std::lock_guard lock(Objects().mutex);
    auto found = Objects().by_window.find(hwnd);
    if (found != Objects().by_window.end()) {
      self = found->second;
    } else if (t_creating) {
      self = std::exchange(t_creating, nullptr);
      self->m_hWnd = hwnd;
      Objects().by_window[hwnd] = self;
    }
  }
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  LRESULT result = 0;
  if (!self->ProcessWindowMessage(hwnd, message, wparam, lparam, result, 0))
    result = self->DefWindowProc(message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    {
      std::lock_guard lock(Objects().mutex);
      Objects().by_window.erase(hwnd);
    }
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
  }
  return result;
}

// ---- IDispEventImpl -----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE IDispEventImpl::Sink::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch) ||
      (!IsEqualGUID(source, IID_NULL) && IsEqualGUID(iid, source))) {
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE IDispEventImpl::Sink::GetTypeInfoCount(UINT* count) {
  if (!count) return E_INVALIDARG;
  *count = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE IDispEventImpl::Sink::Invoke(DISPID member, REFIID, LCID, WORD,
                                                       DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                                       UINT*) {
  owner_->OnSinkEvent(member, params);
  return S_OK;
}

namespace {

HRESULT FindDefaultSource(IUnknown* control, IID* source, ComPtr<IConnectionPoint>* point) {
  ComPtr<IProvideClassInfo2> info;
  HRESULT hr = control->QueryInterface(IID_IProvideClassInfo2, info.receive_void());
  if (FAILED(hr)) return hr;
  hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, source);
  if (FAILED(hr)) return hr;
  ComPtr<IConnectionPointContainer> container;
  hr = control->QueryInterface(IID_IConnectionPointContainer, container.receive_void());
  if (FAILED(hr)) return hr;
  return container->FindConnectionPoint(*source, point->receive());
}

}  // namespace

HRESULT IDispEventImpl::DispEventAdvise(IUnknown* control) {
  if (!control) return E_INVALIDARG;
  if (cookie_) return CONNECT_E_CANNOTCONNECT;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = FindDefaultSource(control, &sink_.source, &point);
  if (FAILED(hr)) return hr;
  return point->Advise(static_cast<IDispatch*>(&sink_), &cookie_);
}

HRESULT IDispEventImpl::DispEventUnadvise(IUnknown* control) {
  if (!control) return E_INVALIDARG;
  if (!cookie_) return CONNECT_E_NOCONNECTION;
  IID source;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = FindDefaultSource(control, &source, &point);
  if (FAILED(hr)) return hr;
  return point->Unadvise(std::exchange(cookie_, 0));
}

}  // namespace win32
