#include "tests/support/served_machine.h"

#include <json/reader.h>

#include <chrono>
#include <sstream>

#include "win32/machine/machine.h"

namespace kxtest {

ServedMachine::ServedMachine(const std::string& fault) {
  if (machine_.ok()) Start(fault);
}

std::vector<Json::Value> ServedMachine::Received() const {
  std::vector<Json::Value> entries;
  std::istringstream lines(ReadHostFile(log_path()));
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(lines, line)) {
    Json::Value entry;
    std::string errors;
    std::istringstream in(line);
    if (Json::parseFromStream(builder, in, &entry, &errors)) entries.push_back(entry);
  }
  return entries;
}

bool ServedMachine::Restart(const std::string& fault) {
  Stop();
  Start(fault);
  return ready_;
}

int ServedMachine::Stop() {
  ready_ = false;
  if (!services_) return -1;
  int status = services_->Stop();
  services_.reset();
  return status;
}

void ServedMachine::Start(const std::string& fault) {
  services_ = std::make_unique<BackgroundProgram>(
      "kxserve", std::vector<std::string>{"--machine", machine_.root(), "--fault", fault});
  // The services write the one line "ready" once they answer.
  std::string line;
  ready_ = services_->started() && services_->ReadLine(std::chrono::seconds(60), &line) &&
           line == "ready";
  if (ready_) win32::CurrentMachine()->Reload();
}

}  // namespace kxtest
