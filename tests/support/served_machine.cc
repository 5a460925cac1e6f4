#include "tests/support/served_machine.h"

#include <chrono>
#include <sstream>
#include <utility>

#include "base/json.h"
#include "win32/machine/machine.h"

namespace kxtest {

ServedMachine::ServedMachine(const std::string& fault) {
  if (machine_.ok()) Start(fault);
}

std::vector<Json::Value> ServedMachine::Received() const {
  std::vector<Json::Value> entries;
  std::istringstream lines(ReadHostFile(log_path()));
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value entry;
    if (Kx::ParseJson(line, &entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<Json::Value> ServedMachine::Received(const std::string& path) const {
  std::vector<Json::Value> out;
  for (const Json::Value& e : Received())
    if (e["path"].asString() == path) out.push_back(e);
  return out;
}

std::string ServedMachine::ClickCounts() const {
  std::string counts;
  for (const Json::Value& e : Received("/st/pdf_c_click")) {
    const Json::Value& blocks = e["body"]["b000"];
    for (const std::string& block : blocks.getMemberNames())
      for (const std::string& code : blocks[block].getMemberNames())
        counts += code + "=" + std::to_string(blocks[block][code].asInt()) + ";";
  }
  return counts;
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
