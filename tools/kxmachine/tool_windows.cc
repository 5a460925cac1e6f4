// The shared parts of the verbs in the agent: the machine is the system it runs in.
#include <cstdio>
#include <string>

#include "tools/kxmachine/tool.h"
#include "win32/kernel32/modules.h"
#include "win32/machine/unicode.h"

namespace kxmachine {

bool OpenMachine(const std::string&) { return true; }

int Fail(const std::string& message) {
  std::fprintf(stderr, "kxmachine: %s\n", message.c_str());
  return kFailure;
}

int Usage(const char* verb) {
  std::fprintf(stderr, "kxmachine: the agent was called wrongly for %s\n", verb);
  return kUsage;
}

std::string ProgramDir() {
  char16_t path[1024];
  win32::DWORD n = win32::GetModuleFileNameW(nullptr, path, 1024);
  std::u16string text(path, n < 1024 ? n : 0);
  return win32::ToUtf8(text.substr(0, text.rfind(u'\\')));
}

}  // namespace kxmachine
