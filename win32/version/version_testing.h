// Reading a file's version in the version tests, on both targets.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "win32/version/version.h"

namespace win32::version_testing {

// The file version of a file as "a.b.c.d"; empty (with the last error) when it has none.
inline std::string FileVersion(const std::u16string& name) {
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return std::string();
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(name.c_str(), handle, size, block.data())) return "(no block)";
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &fixed, &length)) return "(no fixed info)";
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace win32::version_testing
