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
#include "win32/user32/window.h"

namespace Kx {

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

}  // namespace Kx
