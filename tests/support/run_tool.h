// Running the built programs (kxmachine, ...) from tests, as a person would from a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kxtest {

struct ToolResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program of the build folder with arguments and waits for it.
// `env` entries ("NAME=value") are added to this process's environment.
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});
inline ToolResult Kxmachine(const std::vector<std::string>& args) {
  return RunProgram("kxmachine", args);
}

// A program of the build folder started in the background (environment as for RunProgram),
// its standard output on a pipe, its standard error shared with the test. Destroying it
// stops the program.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {});
  ~BackgroundProgram() { Stop(); }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of its standard output, without the line end, waiting up to `limit`;
  // false at the limit or when the output ends first.
  bool ReadLine(std::chrono::milliseconds limit, std::string* line);
  // Ends the program with SIGTERM, or SIGKILL when it has not ended within `limit`; its
  // wait status, or -1 when it was not running or had to be killed.
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;  // output read past the last line returned
};

// Waits up to `limit` for the child process `pid` to end and reaps it, storing its wait
// status; false when it is still running at the limit (it is left running then).
bool WaitForChild(pid_t pid, std::chrono::milliseconds limit, int* status);

// Lines of a text, without the line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace kxtest
