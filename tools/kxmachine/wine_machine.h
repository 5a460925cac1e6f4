// A Wine machine: a Wine prefix (C:\ is DIR/drive_c) that the tool works on through Wine
// itself. The verbs that read or change the system run the agent (the Windows build of this
// tool) inside it; the prefix's own tools (wine reg, regedit) stay an outside reference.
#pragma once

#include <string>
#include <vector>

namespace kxmachine {

// DIR/machine.json says "kind": "wine".
bool IsWineMachine(const std::string& dir);

// The machine folder a verb works on, when its arguments name one that is a Wine machine.
bool WineMachineOfVerb(const std::string& verb, const std::vector<std::string>& args,
                       std::string* dir);
// Runs a verb on a Wine machine: 0, 1 or 2 as the verb's exit code.
int RunWineVerb(const std::string& verb, const std::vector<std::string>& args);

// create DIR --wine [--from PREFIX] [--programs DIR].
int CreateWineMachine(const std::vector<std::string>& args);

// Runs the agent with `args` (its verb first) inside the machine and returns its exit code.
// Its standard output goes to *out, or to the tool's own when out is null; a failure to run
// it at all is kFailure with *error.
int RunAgent(const std::string& dir, const std::vector<std::string>& args, std::string* out,
             std::string* error);

}  // namespace kxmachine
