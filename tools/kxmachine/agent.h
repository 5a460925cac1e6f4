// The machine tool's agent: the Windows build of kxmachine, run by the tool inside a
// Windows system (a Wine machine). Its verbs take the tool's arguments (the machine folder
// first, which names the system the agent already runs in) and print what the tool prints.
#pragma once

#include <string>
#include <vector>

namespace kxmachine {

struct AgentVerb {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

const std::vector<AgentVerb>& AgentVerbs();

}  // namespace kxmachine
