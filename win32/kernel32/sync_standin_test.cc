// The stand-in's own answers: named mutexes as the machine folder holds them (every name,
// however it is spelled, stays a file of the run folder), and arguments that Windows does
// not check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"

namespace {

using namespace win32;

using Kx::ScopedHandle;

TEST(Mutex, NamesStayInsideTheRunFolder) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  const std::u16string long_chinese(MAX_PATH, u'转');
  const std::u16string long_other = std::u16string(MAX_PATH - 1, u'转') + u'换';
  const std::u16string names[] = {
      u"kxescape..",
      u"../../kxescape",
      u"/tmp/kxescape",
      u"Global\\kxescape",
      u"kxescape\n%00",
      u"kxescapeCase",
      u"kxescapecase",
      u"kxescape" + long_chinese.substr(8),
      u"kxescape" + long_other.substr(8),
  };
  std::vector<ScopedHandle> handles(std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    SetLastError(1234);
    handles[i].reset(CreateMutexW(nullptr, FALSE, names[i].c_str()));
    EXPECT_NE(handles[i].get(), nullptr) << i;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << i << ": every name is a mutex of its own";
  }
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, (long_chinese + u"x").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"..\\..\\kxescape"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  namespace fs = std::filesystem;
  const fs::path run = fs::path(machine.root()) / "run" / "mutex";
  const fs::path top = fs::path(machine.root()).parent_path();
  size_t inside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.path().filename().string().find("kxescape") == std::string::npos) continue;
    EXPECT_EQ(entry.path().parent_path(), run) << entry.path();
    ++inside;
  }
  EXPECT_EQ(inside, 2 * std::size(names));  // a handles file and an owner file each
}

// Windows starts a thread without a start routine, and the thread faults at address 0; the
// stand-in refuses it.
TEST(Threads, NullStartRoutineIsRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
