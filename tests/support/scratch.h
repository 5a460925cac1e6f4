// A place for a test of Windows behaviour that runs on both targets. On Linux it is a
// throw-away machine bound to the test process; on Windows it is the system itself. Either
// way the test gets a folder C:\kxtest\<suite>.<test> and a key
// HKEY_CURRENT_USER\Software\kxtest\<suite>.<test>, both empty at the start and removed
// before and after the test, so that runs in one Wine prefix never see each other.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

#if !defined(_WIN32)
#include "tests/support/test_machine.h"
#endif

namespace kxtest {

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return ok_; }
  // The folder, without a trailing separator, and a path inside it.
  const std::u16string& folder() const { return folder_; }
  std::u16string Path(std::u16string_view relative) const;
  // The key's path under HKEY_CURRENT_USER, and the key itself (all access).
  const std::u16string& key_path() const { return key_path_; }
  win32::HKEY key() const { return key_; }

 private:
#if !defined(_WIN32)
  bool Placed() const { return machine_.ok(); }
  TestMachine machine_;
#else
  bool Placed() const { return true; }
#endif
  void Clear();

  std::u16string folder_;
  std::u16string key_path_;
  win32::HKEY key_ = nullptr;
  bool ok_ = false;
};

// A file's bytes, written and read through CreateFileW, WriteFile and ReadFile. Writing
// creates the missing folders of the path and replaces what was there.
bool WriteFileBytes(std::u16string_view path, std::string_view bytes);
std::string ReadFileBytes(std::u16string_view path);

// "<suite>.<test>" of the running test, safe in a file name and in the name of a named
// object or pipe, so that runs of different tests never meet.
std::u16string TestName();

// True when the process runs under Wine (ntdll exports wine_get_version). The last error is
// left as it was.
bool RunningOnWine();

// UTF-8 of UTF-16 text, for test messages, and back.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// The Windows path of a file the build made, in the folder KX_BIN_DIR names: a host folder
// on Linux, which the machine's Z: drive shows, and a Z: path under Wine.
std::u16string BuiltFile(std::u16string_view name);

}  // namespace kxtest
