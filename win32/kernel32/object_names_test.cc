// The files that stand for named pipes and mutexes under run/. Processes of other builds meet
// at these names, so they are fixed here byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/pipes.h"
#include "win32/kernel32/sync.h"
#include "win32/machine/unicode.h"

namespace win32 {
namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(ObjectNames, PipesAndMutexesKeepTheirFileNames) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  std::u16string accented;
  for (int i = 0; i < 70; ++i) accented += u"\u00e9a";
  struct Case {
    std::u16string name;
    std::string socket;  // under run/pipes/: folded, '.' kept, long names cut at 60 bytes
    std::string lock;    // under run/mutex/: as given, long names cut after whole escapes
  };
  const Case cases[] = {
      {u"kx_pipe-01", "KX_PIPE-01", "kx_pipe-01"},
      {u"KxUninstall.Mutex", "KXUNINSTALL.MUTEX", "KxUninstall%002EMutex"},
      {u"a b/c:d", "A%0020B%002FC%003AD", "a%0020b%002Fc%003Ad"},
      {u"\u4e2d\u6587\u540d", "%4E2D%6587%540D", "%4E2D%6587%540D"},
      {u"caf\u00e9 \U0001F600", "CAF%00C9%0020%D83D%DE00", "caf%00E9%0020%D83D%DE00"},
      {u".", ".~07DA2C07B4A05DC3", "%002E"},
      {u"..", "..~0E3EB9A6DCD231F5", "%002E%002E"},
      {std::u16string(100, u'x'), std::string(60, 'X') + "~E0FC31498957AFA5",
       std::string(100, 'x')},
      {std::u16string(59, u'A') + u"\u0101" + std::u16string(30, u'b'),
       std::string(59, 'A') + "%~AC4BA94FC7F034FF",
       std::string(59, 'A') + "%0101" + std::string(30, 'b')},
      {accented, Repeat("%00C9A", 10) + "~747E8E2461F28445",
       Repeat("%00E9a", 30) + "~1B74AE2D2CCF0B45"},
      {std::u16string(201, u'q'), std::string(60, 'Q') + "~F09B7C326E9131B4",
       std::string(183, 'q') + "~7F7BFAB67DC50ED4"},
  };
  for (const Case& c : cases) {
    const std::string shown = ToUtf8(c.name).substr(0, 40);
    const std::u16string pipe_name = u"\\\\.\\pipe\\" + c.name;
    HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1,
                                   4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << shown;
    EXPECT_TRUE(Exists(machine.root() + "/run/pipes/" + c.socket)) << shown;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, c.name.c_str());
    ASSERT_NE(mutex, nullptr) << shown;
    EXPECT_TRUE(Exists(machine.root() + "/run/mutex/" + c.lock + ".handles")) << shown;
    EXPECT_TRUE(Exists(machine.root() + "/run/mutex/" + c.lock + ".owner")) << shown;
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_TRUE(CloseHandle(pipe));
  }
}

}  // namespace
}  // namespace win32
