// Registry values as text, and deletion of whole keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/scoped_handle.h"  // ScopedKey
#include "win32/advapi32/registry.h"

namespace Kx {

// Selects the registry view: 0 the 64-bit view, 1 the 32-bit view.
using RegistryView = uint8_t;
constexpr RegistryView kRegistryView64 = 0;
constexpr RegistryView kRegistryView32 = 1;

// REG_SZ/REG_EXPAND_SZ up to the first NUL, REG_DWORD/REG_QWORD as unsigned decimal text.
// The text is assigned only on success; values above 10 MiB are not read.
bool RegReadText(win32::HKEY root, std::u16string_view key_path, std::u16string_view value_name,
                 std::u16string* text, RegistryView view);
bool RegWriteText(win32::HKEY root, std::u16string_view key_path, std::u16string_view value_name,
                  std::u16string_view text, RegistryView view);
bool RegDeleteTree(win32::HKEY root, std::u16string_view key_path);

// The names of an open key's direct subkeys, in the registry's order.
std::vector<std::u16string> RegSubkeyNames(win32::HKEY key);
// The values of an open key, in the registry's order, with their raw data.
struct RegValue {
  std::u16string name;
  win32::DWORD type = 0;
  std::string data;
};
std::vector<RegValue> RegValues(win32::HKEY key);

}  // namespace Kx
