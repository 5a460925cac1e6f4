// Values between COM's VARIANTs and page script, as window.external and the document's
// script object pass them.
#include <cstdint>
#include <string>

#include "win32/ieframe/web_browser.h"
#include "win32/machine/unicode.h"

namespace win32::ieframe {
namespace {

// Picks the kind by range: any n within the signed 32-bit range becomes kInt, and anything wider
// becomes kDouble. For example, 3000000000 comes back as the double 3e9. Magnitudes past 2^53 lose
// their low bits in the conversion to double.
JsValue Number(int64_t n) {
  JsValue value;
  if (n >= INT32_MIN && n <= INT32_MAX) {
    value.kind = JsValue::kInt;
    value.integer = n;
  } else {
    value.kind = JsValue::kDouble;
    value.number = static_cast<double>(n);
  }
  return value;
}

}  // namespace

// Follows a chain of VT_BYREF | VT_VARIANT links to the innermost VARIANT. A null pointer, or a
// link that points to null, yields null.
const VARIANT* Deref(const VARIANT* value) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  return value;
}

// Returns the UTF-8 text of a BSTR held either directly or by reference. A null BSTR or any other
// type gives an empty string, so callers cannot tell an empty string from a non-string.
std::string TextOf(const VARIANT* value) {
  value = Deref(value);
  if (value && value->vt == VT_BSTR && value->bstrVal) return ToUtf8(value->bstrVal);
  if (value && value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal && *value->pbstrVal)
    return ToUtf8(*value->pbstrVal);
  return std::string();
}

// The result is owned by the ScopedVariant. kUndefined writes nothing into it, so it keeps
// whatever type the holder starts with.
ScopedVariant ArgumentOf(const JsValue& value) {
  ScopedVariant held;
  VARIANT* v = held.ptr();
  switch (value.kind) {
    case JsValue::kUndefined:
      break;
    case JsValue::kNull:
      v->vt = VT_NULL;
      break;
    case JsValue::kBool:
      v->vt = VT_BOOL;
      v->boolVal = value.boolean ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case JsValue::kInt:
      v->vt = VT_I4;
      // Narrowing to LONG matches the 32-bit range in which Number chooses kInt.
      v->lVal = static_cast<LONG>(value.integer);
      break;
    case JsValue::kDouble:
      v->vt = VT_R8;
      v->dblVal = value.number;
      break;
    case JsValue::kString: {
      std::u16string text = FromUtf8(value.text);
      v->vt = VT_BSTR;
      // The length is taken from the UTF-16 text, so embedded zero characters survive into the
      // BSTR.
      v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      break;
    }
  }
  return held;
}

JsValue ResultOf(const VARIANT* result) {
  result = Deref(result);
  JsValue value;
  // A null input, and every type not listed below (VT_EMPTY, objects, arrays and the rest), gives
  // the JsValue exactly as default-constructed.
  if (!result) return value;
  switch (result->vt) {
    case VT_NULL:
      value.kind = JsValue::kNull;
      return value;
    case VT_BOOL:
      value.kind = JsValue::kBool;
      value.boolean = result->boolVal == VARIANT_TRUE;
      return value;
    case VT_BSTR:
      value.kind = JsValue::kString;
      value.text = result->bstrVal ? ToUtf8(result->bstrVal) : std::string();
      return value;
    case VT_R8:
      value.kind = JsValue::kDouble;
      value.number = result->dblVal;
      return value;
    case VT_I1:
      return Number(result->cVal);
    case VT_I2:
      return Number(result->iVal);
    case VT_I4:
    case VT_INT:
      return Number(result->lVal);
    case VT_I8:
      return Number(result->llVal);
    case VT_UI1:
      return Number(result->bVal);
    case VT_UI2:
      return Number(result->uiVal);
    case VT_UI4:
    case VT_UINT:
      return Number(result->ulVal);
    case VT_UI8:
      // A VT_UI8 value above INT64_MAX cannot pass through Number's int64_t parameter, so it goes
      // straight to a double.
      if (result->ullVal <= static_cast<uint64_t>(INT64_MAX))
        return Number(static_cast<int64_t>(result->ullVal));
      value.kind = JsValue::kDouble;
      value.number = static_cast<double>(result->ullVal);
      return value;
    default:
      return value;
  }
}

}  // namespace win32::ieframe
