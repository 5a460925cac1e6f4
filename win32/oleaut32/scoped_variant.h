// Automation values that free themselves: a BSTR given back with SysFreeString and a VARIANT
// emptied with VariantClear when their holder goes.
#pragma once

#include <utility>

#include "win32/oleaut32/oleauto.h"

namespace win32 {

class ScopedBstr {
 public:
  ScopedBstr() = default;
  // Takes over a string from SysAllocString (null for none).
  explicit ScopedBstr(BSTR text) : text_(text) {}
  ~ScopedBstr() { reset(); }
  ScopedBstr(ScopedBstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  ScopedBstr& operator=(ScopedBstr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.text_, nullptr));
    return *this;
  }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;

  // A new string holding `text`.
  [[nodiscard]] static ScopedBstr Copy(LPCOLESTR text) { return ScopedBstr(SysAllocString(text)); }

  BSTR get() const { return text_; }
  UINT length() const { return SysStringLen(text_); }
  void reset(BSTR text = nullptr) {
    BSTR old = std::exchange(text_, text);
    if (old != text) SysFreeString(old);
  }
  [[nodiscard]] BSTR release() { return std::exchange(text_, nullptr); }
  // For an out-parameter: frees what is held and returns where the new string goes.
  BSTR* receive() {
    reset();
    return &text_;
  }

 private:
  BSTR text_ = nullptr;
};

class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&value_); }
  ~ScopedVariant() { VariantClear(&value_); }
  ScopedVariant(ScopedVariant&& other) noexcept : value_(other.value_) {
    VariantInit(&other.value_);
  }
  ScopedVariant& operator=(ScopedVariant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;

  // Takes over what `value` holds; `value` is left empty.
  [[nodiscard]] static ScopedVariant Adopt(VARIANT* value) {
    ScopedVariant held;
    held.value_ = *value;
    VariantInit(value);
    return held;
  }

  const VARIANT& get() const { return value_; }
  const VARIANT* operator->() const { return &value_; }
  // For a value passed in by pointer (an argument array, a const VARIANT* parameter).
  VARIANT* ptr() { return &value_; }
  VARTYPE type() const { return value_.vt; }

  // For an out-parameter: empties the value and returns where the new one goes.
  VARIANT* receive() {
    VariantClear(&value_);
    return &value_;
  }
  // Gives up what is held without freeing it: the caller owns it now.
  [[nodiscard]] VARIANT release() {
    VARIANT value = value_;
    VariantInit(&value_);
    return value;
  }

 private:
  VARIANT value_;
};

}  // namespace win32
