// One reference to a COM object, released when its holder goes. A raw pointer comes in only
// by name: Adopt takes over a reference the caller already holds (what CoCreateInstance,
// QueryInterface or a getter handed out), Retain takes a new one (AddRef). Copies retain;
// moves hand the reference over.
//
//   ComPtr<IWebBrowser2> browser;
//   if (FAILED(unknown->QueryInterface(IID_IWebBrowser2, browser.receive_void()))) ...
//   browser->Navigate(...);          // released when `browser` goes
//   *out = browser.release();        // handed to the caller with its reference
#pragma once

#include <utility>

#include "win32/ole32/com.h"

namespace win32 {

template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): "no object"
  ~ComPtr() { reset(); }

  // Takes over the reference `object` came with.
  [[nodiscard]] static ComPtr Adopt(Interface* object) {
    ComPtr held;
    held.object_ = object;
    return held;
  }
  // Takes a reference of its own.
  [[nodiscard]] static ComPtr Retain(Interface* object) {
    if (object != nullptr) object->AddRef();
    return Adopt(object);
  }

  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) *this = Retain(other.object_);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Interface* old = std::exchange(object_, std::exchange(other.object_, nullptr));
      if (old != nullptr) old->Release();
    }
    return *this;
  }

  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Releases the reference held, if any.
  void reset() {
    if (Interface* old = std::exchange(object_, nullptr)) old->Release();
  }
  // Gives up the reference without releasing it: the caller owns it now.
  [[nodiscard]] Interface* release() { return std::exchange(object_, nullptr); }
  // For an out-parameter: releases what is held and returns where the new reference goes.
  Interface** receive() {
    reset();
    return &object_;
  }
  void** receive_void() { return reinterpret_cast<void**>(receive()); }

  // Another interface of the same object; empty when it has none.
  template <typename Other>
  ComPtr<Other> Query(REFIID iid) const {
    ComPtr<Other> other;
    if (object_ != nullptr) object_->QueryInterface(iid, other.receive_void());
    return other;
  }

 private:
  Interface* object_ = nullptr;
};

}  // namespace win32
