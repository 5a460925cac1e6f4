#include "win32/atl/atl.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "win32/kernel32/errors.h"
#include "win32/ole32/class_table.h"

namespace win32 {
namespace {

// ---- The AX window's host: the control's client site while the window holds it ----------

class AxHost final : public ComObject<IOleClientSite> {
 public:
  explicit AxHost(HWND hwnd) : ComObject(IID_IOleClientSite), hwnd_(hwnd) {}

  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

  HRESULT CreateControl(LPCOLESTR name) {
    ReleaseControl();
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(name, &clsid);
    if (FAILED(hr)) return hr;
    IUnknown* control = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    IOleObject* object = nullptr;
    hr = control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) {
      object->SetClientSite(this);
      RECT client{};
      GetClientRect(hwnd_, &client);
      hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, hwnd_, &client);
      if (FAILED(hr)) {
        object->SetClientSite(nullptr);
        object->Close(OLECLOSE_NOSAVE);
      }
      object->Release();
    }
    if (FAILED(hr)) {
      control->Release();
      return hr;
    }
    control_ = control;
    return S_OK;
  }

  // The control with a reference for the caller, or null.
  IUnknown* Control() {
    if (control_) control_->AddRef();
    return control_;
  }

  // The window moved, changed size or visibility: the control follows its client area.
  void Reposition() {
    if (!control_) return;
    IOleInPlaceObject* in_place = nullptr;
    if (FAILED(
            control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place))))
      return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    in_place->SetObjectRects(&client, &client);
    in_place->Release();
  }

  BOOL Forward(MSG* message) {
    if (!control_ || !message) return FALSE;
    IOleInPlaceActiveObject* active = nullptr;
    if (FAILED(control_->QueryInterface(IID_IOleInPlaceActiveObject,
                                        reinterpret_cast<void**>(&active))))
      return FALSE;
    HRESULT hr = active->TranslateAccelerator(message);
    active->Release();
    return hr == S_OK;
  }

  void ReleaseControl() {
    IUnknown* control = std::exchange(control_, nullptr);
    if (!control) return;
    IOleObject* object = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      object->Release();
    }
    control->Release();
  }

 private:
  HWND hwnd_;
  IUnknown* control_ = nullptr;
};

// The hosts of the AX windows of the process (each used on its window's thread only).
struct AxHosts {
  std::mutex mutex;
  std::map<HWND, AxHost*> by_window;

  AxHost* Find(HWND hwnd) {
    std::lock_guard lock(mutex);
    auto found = by_window.find(hwnd);
    if (found == by_window.end()) return nullptr;
    found->second->AddRef();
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

LRESULT AxWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) {
    auto* host = new AxHost(hwnd);
    {
      std::lock_guard lock(Hosts().mutex);
      Hosts().by_window[hwnd] = host;
    }
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (create && create->lpszName && *create->lpszName) host->CreateControl(create->lpszName);
    return 0;
  }
  if (message == WM_DESTROY) {
    AxHost* host = nullptr;
    {
      std::lock_guard lock(Hosts().mutex);
      auto found = Hosts().by_window.find(hwnd);
      if (found != Hosts().by_window.end()) {
        host = found->second;
        Hosts().by_window.erase(found);
      }
    }
    if (host) {
      host->ReleaseControl();
      host->Release();
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  if (message == GetControlMessage()) {
    AxHost* host = Hosts().Find(hwnd);
    if (!host) return 0;
    IUnknown* control = host->Control();
    host->Release();
    return reinterpret_cast<LRESULT>(control);
  }
  switch (message) {
    case WM_FORWARDMSG: {
      AxHost* host = Hosts().Find(hwnd);
      if (!host) return 0;
      BOOL taken = host->Forward(reinterpret_cast<MSG*>(lparam));
      host->Release();
      return taken;
    }
    case WM_SIZE:
    case WM_MOVE:
    case WM_SHOWWINDOW:
    case WM_WINDOWPOSCHANGED:
      if (AxHost* host = Hosts().Find(hwnd)) {
        host->Reposition();
        host->Release();
      }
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
  AxHost* host = Hosts().Find(hwnd);
  if (!host) return E_FAIL;
  HRESULT hr = host->CreateControl(name);
  if (SUCCEEDED(hr) && container) {
    host->AddRef();
    *container = host;
  }
  host->Release();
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
        if (!GetClassInfoExW(nullptr, base_class, &wc)) return nullptr;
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

LRESULT CWindowImplBase::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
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

HRESULT IDispEventImpl::Sink::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch) ||
      (!IsEqualGUID(source, IID_NULL) && IsEqualGUID(iid, source))) {
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT IDispEventImpl::Sink::GetTypeInfoCount(UINT* count) {
  if (!count) return E_INVALIDARG;
  *count = 0;
  return S_OK;
}

HRESULT IDispEventImpl::Sink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params,
                                     VARIANT*, EXCEPINFO*, UINT*) {
  owner_->OnSinkEvent(member, params);
  return S_OK;
}

namespace {

HRESULT FindDefaultSource(IUnknown* control, IID* source, IConnectionPoint** point) {
  IProvideClassInfo2* info = nullptr;
  HRESULT hr = control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info));
  if (FAILED(hr)) return hr;
  hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, source);
  info->Release();
  if (FAILED(hr)) return hr;
  IConnectionPointContainer* container = nullptr;
  hr = control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  hr = container->FindConnectionPoint(*source, point);
  container->Release();
  return hr;
}

}  // namespace

HRESULT IDispEventImpl::DispEventAdvise(IUnknown* control) {
  if (!control) return E_INVALIDARG;
  if (cookie_) return CONNECT_E_CANNOTCONNECT;
  IConnectionPoint* point = nullptr;
  HRESULT hr = FindDefaultSource(control, &sink_.source, &point);
  if (FAILED(hr)) return hr;
  hr = point->Advise(static_cast<IDispatch*>(&sink_), &cookie_);
  point->Release();
  return hr;
}

HRESULT IDispEventImpl::DispEventUnadvise(IUnknown* control) {
  if (!control) return E_INVALIDARG;
  if (!cookie_) return CONNECT_E_NOCONNECTION;
  IID source;
  IConnectionPoint* point = nullptr;
  HRESULT hr = FindDefaultSource(control, &source, &point);
  if (FAILED(hr)) return hr;
  hr = point->Unadvise(std::exchange(cookie_, 0));
  point->Release();
  return hr;
}

}  // namespace win32
