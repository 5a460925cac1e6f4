// A small program for kernel32's process tests, run as a child on both targets. Its
// arguments are done in order:
//   --write-line PATH   writes its command line, as GetCommandLineW gives it (UTF-16LE)
//   --load PATH         loads PATH as a module and keeps it loaded
//   --signal PATH       creates the file PATH, to tell the test that what came before is done
//   --wait              waits until it is ended
//   --exit-code N       the exit code when it ends by itself (default 0)
// Exit codes besides N: 90 a file could not be written, 91 a module could not be loaded.
#include <string>
#include <vector>

#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/machine/standin.h"

namespace {

bool WriteBytes(const std::u16string& path, const void* bytes, win32::DWORD size) {
  win32::HANDLE file =
      win32::CreateFileW(path.c_str(), win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_ALWAYS,
                         win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  win32::DWORD written = 0;
  const bool ok = win32::WriteFile(file, bytes, size, &written, nullptr) && written == size;
  return win32::CloseHandle(file) && ok;
}

int Run() {
  const std::u16string line = win32::GetCommandLineW();
  const std::vector<std::u16string> args = win32::CommandLineToArgs(line);
  int exit_code = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == u"--write-line" && has_value) {
      if (!WriteBytes(args[++i], line.data(), static_cast<win32::DWORD>(line.size() * 2)))
        return 90;
    } else if (args[i] == u"--load" && has_value) {
      if (!win32::LoadLibraryW(args[++i].c_str())) return 91;
    } else if (args[i] == u"--signal" && has_value) {
      if (!WriteBytes(args[++i], "", 0)) return 90;
    } else if (args[i] == u"--wait") {
      win32::Sleep(win32::INFINITE);
    } else if (args[i] == u"--exit-code" && has_value) {
      exit_code = 0;
      for (char16_t c : args[++i]) exit_code = exit_code * 10 + (c - u'0');
    }
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  win32::EnterProcess(argc, argv);
  return win32::LeaveProcess(Run());
}
