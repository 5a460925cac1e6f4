#include "win32/machine/desktop.h"

#include <fcntl.h>
#include <json/writer.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "win32/kernel32/processes.h"
#include "win32/machine/json.h"
#include "win32/machine/machine.h"
#include "win32/machine/scoped_fd.h"
#include "win32/machine/unicode.h"

namespace win32 {

void AppendDesktopLog(Json::Value entry) {
  Machine* machine = CurrentMachine();
  if (!machine) return;
  const ProcessSelf& self = CurrentProcess();
  auto now = std::chrono::system_clock::now().time_since_epoch();
  entry["time"] =
      static_cast<Json::Int64>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  entry["process"] = self.id;
  std::u16string image = self.image_path;
  size_t slash = image.rfind(u'\\');
  entry["image"] = ToUtf8(slash == std::u16string::npos ? image : image.substr(slash + 1));
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  std::string line = Json::writeString(writer, entry) + "\n";
  std::string path = machine->LogDir() + "/desktop.jsonl";
  const ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return;
  // One write of the whole line: O_APPEND keeps lines of several processes whole.
  ssize_t written = ::write(fd.get(), line.data(), line.size());
  (void)written;
}

std::vector<Json::Value> ReadDesktopLog(const std::string& machine_root) {
  std::vector<Json::Value> entries;
  std::ifstream in(machine_root + "/log/desktop.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    Json::Value value;
    if (ParseJson(line, &value)) entries.push_back(std::move(value));
  }
  return entries;
}

void AppendProgramRun(std::u16string_view command_line) {
  Json::Value entry;
  entry["kind"] = "program";
  entry["command_line"] = ToUtf8(command_line);
  AppendDesktopLog(entry);
}

}  // namespace win32
