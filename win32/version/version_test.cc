#include "win32/version/version.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/version/version_testing.h"

namespace win32 {
namespace {

using version_testing::FileVersion;

// The test program's own version (version_test.rc; rescomp links the same on Linux).
constexpr char kOwnVersion[] = "5.6.7.8";

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    char16_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, MAX_PATH);
    self_.assign(path, length);
  }
  kxtest::Scratch scratch_;
  std::u16string self_;  // the test program's path
};

// A bare name is looked for as LoadLibraryW looks for a module: the application's folder
// comes first.
TEST_F(VersionTest, ProgramCarriesItsFixedVersion) {
  EXPECT_EQ(FileVersion(self_), kOwnVersion) << GetLastError();
  EXPECT_EQ(FileVersion(self_.substr(self_.rfind(u'\\') + 1)), kOwnVersion) << GetLastError();
}

TEST_F(VersionTest, FilesWithoutAVersionAndBadQueries) {
  struct Case {
    std::u16string name;
    DWORD error;
  };
  const Case cases[] = {
      // Not an image: it has no resource section at all.
      {scratch_.Path(u"plain.dll"), ERROR_RESOURCE_DATA_NOT_FOUND},
      {u"nothere.dll", ERROR_FILE_NOT_FOUND},
      {scratch_.Path(u"nothere.dll"), ERROR_FILE_NOT_FOUND},
      {scratch_.Path(u"bad?.dll"), ERROR_INVALID_NAME},
  };
  ASSERT_TRUE(kxtest::WriteFileBytes(scratch_.Path(u"plain.dll"), "MZ..."));
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FileVersion(c.name), "") << kxtest::ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << kxtest::ToUtf8(c.name);
  }

  // A buffer that is too small receives the block truncated to it. The size asked for may
  // be larger than the block (VS_VERSIONINFO's first word), as Windows leaves room after it.
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(self_.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(self_.c_str(), 0, size, block.data()));
  const size_t length = static_cast<unsigned char>(block[0]) | static_cast<unsigned char>(block[1])
                                                                   << 8;
  ASSERT_LE(length, size);
  ASSERT_GT(length, 2u);
  std::string start(size, '#');
  EXPECT_TRUE(GetFileVersionInfoW(self_.c_str(), 0, static_cast<DWORD>(length - 1), start.data()))
      << GetLastError();
  EXPECT_EQ(start.substr(0, length - 1), block.substr(0, length - 1));
  EXPECT_EQ(start.substr(length - 1), std::string(size - length + 1, '#'));
}

}  // namespace
}  // namespace win32
