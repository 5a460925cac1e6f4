#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "win32/advapi32/registry.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/nls.h"
#include "win32/machine/standin.h"

namespace kxtest {

using namespace win32;

namespace {

constexpr char16_t kRootFolder[] = u"C:\\kxtest";
constexpr char16_t kRootKey[] = u"Software\\kxtest";

// Creates every missing folder above `path`.
void CreateParents(std::u16string_view path) {
  for (size_t at = path.find(u'\\', 3); at != std::u16string_view::npos;
       at = path.find(u'\\', at + 1))
    CreateDirectoryW(std::u16string(path.substr(0, at)).c_str(), nullptr);
}

}  // namespace

// The separators of parameterised names are made safe for a file name.
std::u16string TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  std::u16string wide;
  for (char c : name) wide.push_back(c == '/' || c == '\\' || c == ':' ? u'_' : char16_t(c));
  return wide;
}

Scratch::Scratch() {
  if (!Placed()) return;
  folder_ = std::u16string(kRootFolder) + u"\\" + TestName();
  key_path_ = std::u16string(kRootKey) + u"\\" + TestName();
  Clear();
  CreateDirectoryW(kRootFolder, nullptr);
  ok_ = CreateDirectoryW(folder_.c_str(), nullptr) &&
        RegCreateKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key_, nullptr) == ERROR_SUCCESS;
}

Scratch::~Scratch() {
  if (key_) RegCloseKey(key_);
  if (!folder_.empty()) Clear();
}

std::u16string Scratch::Path(std::u16string_view relative) const {
  return folder_ + u"\\" + std::u16string(relative);
}

void Scratch::Clear() {
  DeleteFolderTreeW(folder_.c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, key_path_.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key_path_.c_str());
}

bool WriteFileBytes(std::u16string_view path, std::string_view bytes) {
  CreateParents(path);
  HANDLE file = CreateFileW(std::u16string(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  return CloseHandle(file) && ok;
}

std::string ReadFileBytes(std::u16string_view path) {
  HANDLE file = CreateFileW(std::u16string(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string bytes;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

bool RunningOnWine() {
  const DWORD error = GetLastError();  // asked between a call and the check of its error
  HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
  const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  SetLastError(error);
  return wine;
}

std::string ToUtf8(std::u16string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::u16string out(n > 0 ? n : 0, u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

std::u16string BuiltFile(std::u16string_view name) {
  const char* dir = std::getenv("KX_BIN_DIR");
  std::u16string path = FromUtf8(dir ? dir : "");
  std::replace(path.begin(), path.end(), u'/', u'\\');
  if (!path.empty() && path[0] == u'\\') path = u"Z:" + path;
  return path + u"\\" + std::u16string(name);
}

}  // namespace kxtest
