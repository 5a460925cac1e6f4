// Handles that release themselves: one move-only owner, ScopedGeneric, parameterised by the
// traits of a handle type, and the traits of the Windows handles the program holds.
//
// Traits give the handle type, its invalid value, which values are valid and how a valid
// one is released:
//
//   struct FileTraits {
//     using Handle = int;
//     static int InvalidValue() { return -1; }
//     static bool IsValid(int fd) { return fd >= 0; }
//     static void Free(int fd) { ::close(fd); }
//   };
//   using ScopedFile = Kx::ScopedGeneric<FileTraits>;
#pragma once

#include <cstdint>
#include <utility>

#include "win32/advapi32/registry.h"
#include "win32/advapi32/services.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/modules.h"
#include "win32/ole32/com.h"
#include "win32/oleaut32/oleauto.h"
#include "win32/user32/window.h"

namespace Kx {

// Traits of interface pointers, which are used through the object they point at.
template <typename Traits>
concept InterfaceTraits = requires {
  requires Traits::kIsInterface;
};

template <typename Traits>
class ScopedGeneric {
 public:
  using Handle = typename Traits::Handle;

  ScopedGeneric() = default;
  explicit ScopedGeneric(Handle handle) : handle_(handle) {}
  ScopedGeneric(ScopedGeneric&& other) noexcept : handle_(other.release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;
  ~ScopedGeneric() { reset(); }

  Handle get() const { return handle_; }
  bool is_valid() const { return Traits::IsValid(handle_); }

  // Releases the handle held (unless it is the one given) and takes the new one.
  void reset(Handle handle = Traits::InvalidValue()) {
    if (handle == handle_) return;
    Handle old = std::exchange(handle_, handle);
    if (Traits::IsValid(old)) Traits::Free(old);
  }
  // Gives up ownership without releasing.
  [[nodiscard]] Handle release() { return std::exchange(handle_, Traits::InvalidValue()); }
  // For an out-parameter: releases the handle held and returns where the new one goes.
  Handle* receive() {
    reset();
    return &handle_;
  }

  // Interface pointers are used through the object they point at.
  Handle operator->() const requires InterfaceTraits<Traits> { return handle_; }
  // For an out-parameter typed void**, as QueryInterface and CoCreateInstance take.
  void** receive_void() requires InterfaceTraits<Traits> {
    return reinterpret_cast<void**>(receive());
  }

 private:
  Handle handle_ = Traits::InvalidValue();
};

// Traits of a handle that is a pointer, null for none, given back by calling `Release`.
template <typename HandleType, auto Release>
struct PointerTraits {
  using Handle = HandleType;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Free(Handle handle) { Release(handle); }
};

// Kernel handles: null and INVALID_HANDLE_VALUE both stand for none.
struct HandleTraits {
  using Handle = win32::HANDLE;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle handle) {
    return handle != nullptr && handle != win32::INVALID_HANDLE_VALUE;
  }
  static void Free(Handle handle) { win32::CloseHandle(handle); }
};
using ScopedHandle = ScopedGeneric<HandleTraits>;

// Registry keys; the predefined keys (HKEY_CLASSES_ROOT ...) are never closed.
struct KeyTraits {
  using Handle = win32::HKEY;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle key) { return key != nullptr; }
  static void Free(Handle key) {
    // Windows' predefined keys are 0x80000000 (HKEY_CLASSES_ROOT) to 0x80000006.
    const uintptr_t value = reinterpret_cast<uintptr_t>(key);
    if (value >= 0x80000000 && value <= 0x80000006) return;
    win32::RegCloseKey(key);
  }
};
using ScopedKey = ScopedGeneric<KeyTraits>;

// Handles of the service control manager and of services.
using ScopedServiceHandle =
    ScopedGeneric<PointerTraits<win32::SC_HANDLE, win32::CloseServiceHandle>>;

// A module loaded with LoadLibraryW.
using ScopedLibrary = ScopedGeneric<PointerTraits<win32::HMODULE, win32::FreeLibrary>>;

// A window that its owner destroys.
using ScopedWindow = ScopedGeneric<PointerTraits<win32::HWND, win32::DestroyWindow>>;

// One reference to a COM object.
template <typename Interface>
struct ComTraits {
  using Handle = Interface*;
  static constexpr bool kIsInterface = true;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle object) { return object != nullptr; }
  static void Free(Handle object) { object->Release(); }
};
template <typename Interface>
using ScopedComPtr = ScopedGeneric<ComTraits<Interface>>;

// A string from SysAllocString.
using ScopedBstr = ScopedGeneric<PointerTraits<win32::BSTR, win32::SysFreeString>>;

}  // namespace Kx
