#include "win32/machine/standin.h"

#include <json/value.h>

#include <string>

#include "win32/machine/machine.h"

namespace win32 {

bool GetStandinSwitch(std::string_view name, int64_t* value) {
  Machine* machine = CurrentMachine();
  if (!machine || !value) return false;
  Json::Value config = machine->Config();
  const Json::Value& v = config[std::string(name)];
  if (!v.isInt64()) return false;
  *value = v.asInt64();
  return true;
}

}  // namespace win32
