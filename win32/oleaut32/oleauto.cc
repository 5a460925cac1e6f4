#include "win32/oleaut32/oleauto.h"

#include <cstdlib>
#include <cstring>

#include "win32/machine/unicode.h"

namespace win32 {

// BSTR: a 32-bit byte count, then the units and a NUL; the pointer is to the units.

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  size_t bytes = sizeof(DWORD) + (static_cast<size_t>(length) + 1) * sizeof(OLECHAR);
  auto* block = static_cast<BYTE*>(std::malloc(bytes));
  if (!block) return nullptr;
  DWORD byte_count = length * static_cast<DWORD>(sizeof(OLECHAR));
  std::memcpy(block, &byte_count, sizeof byte_count);
  auto* units = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
  if (text)
    std::memcpy(units, text, length * sizeof(OLECHAR));
  else
    std::memset(units, 0, length * sizeof(OLECHAR));
  units[length] = 0;
  return units;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(WideLength(text)));
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<BYTE*>(text) - sizeof(DWORD));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  DWORD byte_count;
  std::memcpy(&byte_count, reinterpret_cast<BYTE*>(text) - sizeof(DWORD), sizeof byte_count);
  return byte_count / sizeof(OLECHAR);
}

void VariantInit(VARIANT* value) {
  if (!value) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (value->vt == VT_BSTR)
    SysFreeString(value->bstrVal);
  else if (value->vt == VT_UNKNOWN && value->punkVal)
    value->punkVal->Release();
  else if (value->vt == VT_DISPATCH && value->pdispVal)
    value->pdispVal->Release();
  VariantInit(value);
  return S_OK;
}

}  // namespace win32
