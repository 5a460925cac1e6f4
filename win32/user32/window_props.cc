// Window properties: SetPropW, GetPropW, RemovePropW, by name or atom.
#include <algorithm>
#include <string>

#include "win32/kernel32/errors.h"
#include "win32/machine/unicode.h"
#include "win32/user32/internal.h"
#include "win32/user32/window.h"

namespace win32 {

using namespace user32;

namespace {

// A property's name as the window keeps it: an atom by number, a string case-folded.
std::u16string PropKey(LPCWSTR name) {
  return IsAtom(name) ? u"#" + FromUtf8(std::to_string(reinterpret_cast<uintptr_t>(name)))
                      : Fold(name);
}

auto FindPropLocked(Window& w, const std::u16string& key) {
  return std::find_if(w.props.begin(), w.props.end(),
                      [&](const auto& prop) { return prop.first == key; });
}

}  // namespace

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string key = PropKey(name);
  std::lock_guard<std::mutex> lock(WindowLock());
  auto it = FindPropLocked(*w, key);
  if (it != w->props.end())
    it->second = data;
  else
    w->props.emplace_back(std::move(key), data);
  return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w || !name) return nullptr;
  std::lock_guard<std::mutex> lock(WindowLock());
  auto it = FindPropLocked(*w, PropKey(name));
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w || !name) return nullptr;
  std::lock_guard<std::mutex> lock(WindowLock());
  auto it = FindPropLocked(*w, PropKey(name));
  if (it == w->props.end()) return nullptr;
  HANDLE data = it->second;
  w->props.erase(it);
  return data;
}

}  // namespace win32
