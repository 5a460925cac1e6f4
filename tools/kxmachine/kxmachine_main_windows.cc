// The machine tool's agent inside a Windows system. Its arguments are the system's UTF-16
// command line; its output is UTF-8 with bare line ends, as the tool outside reads it.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/kxmachine/agent.h"
#include "tools/kxmachine/tool.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/unicode.h"
#include "win32/user32/desktop_window.h"

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Wine starts its desktop's process when a program first needs the desktop, and the start
  // writes the display's keys: started by the agent's first verb of a session, before any
  // snapshot, and never as a process of a program the agent runs.
  win32::GetDesktopWindow();
  std::vector<std::u16string> line = win32::CommandLineToArgs(win32::GetCommandLineW());
  if (line.size() < 2) return kxmachine::Usage("agent");
  std::vector<std::string> args;
  for (size_t i = 2; i < line.size(); ++i) args.push_back(win32::ToUtf8(line[i]));
  const std::string verb = win32::ToUtf8(line[1]);
  for (const kxmachine::AgentVerb& v : kxmachine::AgentVerbs()) {
    if (verb == v.name) {
      int code = v.run(args);
      std::fflush(stdout);
      return code;
    }
  }
  return kxmachine::Fail("the agent has no verb " + verb);
}
