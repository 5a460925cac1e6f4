// For tests: a throw-away machine with the maker's services running for it, as a kxserve
// child process in one fault mode. The test process is bound to the machine and sees the
// network map that the services wrote.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/test_machine.h"

namespace kxtest {

class ServedMachine {
 public:
  explicit ServedMachine(const std::string& fault = "none");
  ServedMachine(const ServedMachine&) = delete;
  ServedMachine& operator=(const ServedMachine&) = delete;

  bool ready() const { return ready_; }
  TestMachine& machine() { return machine_; }
  std::string log_path() const { return machine_.root() + "/log/received.jsonl"; }

  // The requests the services logged, in arrival order: all of them, or those to `path`.
  std::vector<Json::Value> Received() const;
  std::vector<Json::Value> Received(const std::string& path) const;
  // The counted events of every click report received, "CODE=N;" each, in order.
  std::string ClickCounts() const;

  // Stops the services and starts them again in the given mode; true when they are ready.
  bool Restart(const std::string& fault);

  // Ends the services with SIGTERM; their wait status, or -1 when they were not running.
  int Stop();

 private:
  void Start(const std::string& fault);

  TestMachine machine_;
  std::unique_ptr<BackgroundProgram> services_;
  bool ready_ = false;
};

}  // namespace kxtest
