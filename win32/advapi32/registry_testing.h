// Reading and writing values in the registry tests, on both targets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/scoped_handle.h"
#include "tests/support/scratch.h"
#include "win32/advapi32/registry.h"

namespace kxtest {

using Kx::ScopedKey;

// The bytes of a REG_SZ with its terminator.
inline std::string Sz(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  bytes.append(2, '\0');
  return bytes;
}

inline win32::LSTATUS Create(win32::HKEY root, std::u16string_view path, win32::REGSAM access,
                             ScopedKey* key, win32::DWORD* disposition = nullptr) {
  return win32::RegCreateKeyExW(root, std::u16string(path).c_str(), 0, nullptr,
                                win32::REG_OPTION_NON_VOLATILE, access, nullptr, key->receive(),
                                disposition);
}

inline win32::LSTATUS Open(win32::HKEY root, std::u16string_view path, win32::REGSAM access,
                           ScopedKey* key) {
  return win32::RegOpenKeyExW(root, std::u16string(path).c_str(), 0, access, key->receive());
}

inline win32::LSTATUS Set(win32::HKEY key, std::u16string_view name, win32::DWORD type,
                          const std::string& bytes) {
  return win32::RegSetValueExW(key, std::u16string(name).c_str(), 0, type,
                               reinterpret_cast<const win32::BYTE*>(bytes.data()),
                               static_cast<win32::DWORD>(bytes.size()));
}

// Writes a REG_SZ value, creating the key.
inline void Write(win32::HKEY root, std::u16string_view path, std::u16string_view name,
                  std::u16string_view text, win32::REGSAM view = 0) {
  ScopedKey key;
  ASSERT_EQ(Create(root, path, win32::KEY_WRITE | view, &key), win32::ERROR_SUCCESS)
      << ToUtf8(path);
  ASSERT_EQ(Set(key.get(), name, win32::REG_SZ, Sz(text)), win32::ERROR_SUCCESS) << ToUtf8(path);
}

// A value's type and bytes, or the status that kept it from being read.
struct Read {
  win32::LSTATUS status = win32::ERROR_SUCCESS;
  win32::DWORD type = 0xDEAD;
  std::string bytes;
};
inline Read Query(win32::HKEY root, std::u16string_view path, std::u16string_view name,
                  win32::REGSAM view = 0) {
  Read r;
  ScopedKey key;
  r.status = Open(root, path, win32::KEY_QUERY_VALUE | view, &key);
  if (r.status) return r;
  std::u16string n(name);
  win32::DWORD size = 0;
  r.status = win32::RegQueryValueExW(key.get(), n.c_str(), nullptr, &r.type, nullptr, &size);
  if (r.status) return r;
  r.bytes.assign(size, '\0');
  r.status = win32::RegQueryValueExW(key.get(), n.c_str(), nullptr, &r.type,
                                     reinterpret_cast<win32::BYTE*>(r.bytes.data()), &size);
  r.bytes.resize(size);
  return r;
}

// The names an enumeration gives (`next` calls RegEnumKeyExW or RegEnumValueW), checking
// that it ends only with ERROR_NO_MORE_ITEMS.
template <typename Next>
std::vector<std::u16string> EnumNames(Next next) {
  std::vector<std::u16string> names;
  for (win32::DWORD i = 0;; ++i) {
    char16_t name[256];
    win32::DWORD size = 256;
    win32::LSTATUS s = next(i, name, &size);
    if (s == win32::ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(s, win32::ERROR_SUCCESS);
    if (s) break;
    names.emplace_back(name, size);
  }
  return names;
}

inline std::vector<std::u16string> SubkeyNames(win32::HKEY key) {
  return EnumNames([key](win32::DWORD i, char16_t* name, win32::DWORD* size) {
    return win32::RegEnumKeyExW(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
  });
}

inline std::vector<std::u16string> ValueNames(win32::HKEY key) {
  return EnumNames([key](win32::DWORD i, char16_t* name, win32::DWORD* size) {
    return win32::RegEnumValueW(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace kxtest
