// Driving a machine's windows from a test, from outside, as a person's tools would: the
// machine tool's windows, post, click and key verbs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/run_tool.h"

namespace kxtest {

// One line of `kxmachine windows`.
struct WindowLine {
  std::string handle;
  unsigned process = 0;
  std::string class_name, title;
  bool visible = false, iconic = false;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Generous: a window's start or a whole removal under ThreadSanitizer, beside the suite's
// heaviest tests on two cores, has been seen to take over 30 s.
constexpr std::chrono::seconds kWindowWait{120};

// PollFor within the window bound.
inline bool PollFor(const std::function<bool()>& done) { return PollFor(done, kWindowWait); }

std::vector<WindowLine> ListWindows(const std::string& machine);
// Waits (up to kWindowWait) until a visible top-level window of the class is listed.
bool WaitForWindow(const std::string& machine, const std::string& class_name,
                   WindowLine* found = nullptr);
// Waits (up to kWindowWait) until no window of the class is listed.
bool WaitForNoWindow(const std::string& machine, const std::string& class_name);
// A click at client coordinates, through the display's input path.
bool ClickAt(const std::string& machine, const std::string& window, int x, int y);
bool PressKey(const std::string& machine, const std::string& window, const std::string& key);
// For a failed wait: the machine's processes, windows and debug output, and what `run` (a
// program started in the background) printed if it has ended within a few seconds.
std::string DescribeMachine(const std::string& machine, std::future<ToolResult>* run = nullptr);
// For a program that stopped making progress: every thread's stack of each live process of
// the machine whose image name contains `image`, and of its host children (a browser's
// page), as gdb prints them; what the shell said when there is no gdb.
std::string ThreadStacks(const std::string& image);
// Ends every process of the machine but this one (a test binds itself to its machine).
void EndProcesses(const std::string& machine);
bool PostTo(const std::string& machine, const std::string& window, unsigned message,
            long long wparam = 0, long long lparam = 0);
// The pixels of a PNG file, row by row, ARGB32; empty when it cannot be read.
std::vector<uint32_t> PngPixels(const std::string& path, int* width, int* height);

}  // namespace kxtest
