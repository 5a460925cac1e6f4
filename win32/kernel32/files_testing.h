// Listing folders in the file tests, on both targets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"

namespace win32::files_testing {

// The names a search lists, in order.
inline std::vector<std::u16string> List(const std::u16string& pattern) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.emplace_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  return names;
}

}  // namespace win32::files_testing
