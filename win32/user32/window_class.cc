// Window classes: registering, asking and unregistering; superclassing starts from
// GetClassInfoExW.
#include "win32/kernel32/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/machine/unicode.h"
#include "win32/user32/internal.h"
#include "win32/user32/window.h"

namespace win32 {
namespace user32 {
namespace {

// Guarded by WindowLock().
struct ClassTable {
  std::map<std::u16string, std::shared_ptr<WindowClass>> by_name;  // by folded name
  ATOM next_atom = 0xC000;
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable();  // outlives every thread
  return *table;
}

// The module a class is registered for: null is the program's own.
HINSTANCE ModuleOf(HINSTANCE instance) { return instance ? instance : GetModuleHandleW(nullptr); }

// Whether a class is one that `instance` may name: its own module's, or a global one.
bool OfInstance(const WindowClass& cls, HINSTANCE instance) {
  return (cls.style & CS_GLOBALCLASS) || (instance && cls.instance == instance);
}

}  // namespace

std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
  if (!name) return nullptr;
  if (IsAtom(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    for (auto& [key, cls] : Classes().by_name)
      if (cls->atom == atom) return cls;
    return nullptr;
  }
  auto it = Classes().by_name.find(Fold(name));
  return it == Classes().by_name.end() ? nullptr : it->second;
}

}  // namespace user32

using namespace user32;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || IsAtom(wc->lpszClassName) ||
      wc->cbClsExtra < 0 || wc->cbWndExtra < 0 || wc->cbWndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = wc->lpszClassName;
  cls->folded = Fold(cls->name);
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->class_extra = wc->cbClsExtra;
  cls->window_extra = wc->cbWndExtra;
  cls->instance = ModuleOf(wc->hInstance);
  cls->icon = wc->hIcon;
  cls->icon_small = wc->hIconSm;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  std::lock_guard<std::mutex> lock(WindowLock());
  if (Classes().by_name.count(cls->folded)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  cls->atom = Classes().next_atom++;
  Classes().by_name[cls->folded] = cls;
  return cls->atom;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WindowLock());
  std::shared_ptr<WindowClass> cls = FindClassLocked(class_name);
  if (!cls || !OfInstance(*cls, instance)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  wc->cbSize = sizeof(WNDCLASSEXW);
  wc->style = cls->style;
  wc->lpfnWndProc = cls->proc;
  wc->cbClsExtra = cls->class_extra;
  wc->cbWndExtra = cls->window_extra;
  wc->hInstance = instance ? instance : cls->instance;
  wc->hIcon = cls->icon;
  wc->hCursor = cls->cursor;
  wc->hbrBackground = cls->background;
  wc->lpszMenuName = nullptr;
  wc->lpszClassName = class_name;
  wc->hIconSm = cls->icon_small;
  return cls->atom;
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) {
  instance = ModuleOf(instance);  // before the lock: the module table takes its own
  std::lock_guard<std::mutex> lock(WindowLock());
  std::shared_ptr<WindowClass> cls = FindClassLocked(class_name);
  if (!cls || !OfInstance(*cls, instance)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (cls->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  Classes().by_name.erase(cls->folded);
  return TRUE;
}

}  // namespace win32
