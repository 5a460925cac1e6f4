/*
 * Test helpers that drive a machine through the kxmachine tool and read back what it prints.
 * ListWindows parses the tab-separated lines of its windows verb, and WaitForWindow and
 * WaitForNoWindow rerun it under PollFor until the listing matches. The click, key and post verbs
 * report failure through their exit code. DescribeMachine and ThreadStacks gather diagnostics for
 * a failed wait, and PngPixels reads back a saved image.
 */
#include "tests/support/windows.h"

#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "base/strings.h"
#include "tests/support/run_tool.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/process_table.h"

namespace kxtest {

std::string ThreadStacks(const std::string& image) {
  const std::u16string wanted = Kx::ToUtf16(image);
  std::string text;
  // The image name is matched as a UTF-16 substring, so every live record containing it is
  // included, and each adds its own gdb output.
  for (const win32::proctable::Record& r : win32::proctable::Live()) {
    if (r.image_name.find(wanted) == std::u16string::npos) continue;
    // $0 is the process; its children are a browser's processes.
    const std::string script =
        "bt() { gdb -p \"$1\" -batch -ex 'thread apply all bt 30' 2>&1; }; bt \"$0\"; "
        "for c in $(pgrep -P \"$0\"); do echo \"child $c: $(cat /proc/$c/comm)\"; bt \"$c\"; done";
    // With sh -c the first word after the script becomes $0, which is why the host pid is passed
    // there; pgrep -P lists only direct children.
    text += RunProgram("/bin/sh", {"-c", script, std::to_string(r.host_pid)}).out;
  }
  return text;
}

void EndProcesses(const std::string& machine) {
  const std::string self = std::to_string(win32::GetCurrentProcessId());
  for (const std::string& line : Lines(Kxmachine({"ps", "list", machine}).out)) {
    // The id is the text before the first tab (the whole line when there is none), compared as
    // text with this process's id so the test never kills itself.
    std::string id = line.substr(0, line.find('\t'));
    if (id != self) Kxmachine({"ps", "kill", machine, id});
  }
}

std::string DescribeMachine(const std::string& machine, std::future<ToolResult>* run) {
  std::string text = "\nprocesses:\n" + Kxmachine({"ps", "list", machine}).out;
  text += "windows:\n" + Kxmachine({"windows", machine}).out;
  text += "debug output:\n" + Kxmachine({"log", machine}).out;
  // get() consumes the future, so a later call with the same future finds it invalid and no longer
  // reports the run; a run still going after 5 s is left running.
  if (run && run->valid()) {
    if (run->wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      ToolResult r = run->get();
      text += "the program's run ended with " + std::to_string(r.exit_code) + "\nout:\n" + r.out +
              "err:\n" + r.err;
    } else {
      text += "the program's run has not ended\n";
    }
  }
  return text;
}

std::vector<WindowLine> ListWindows(const std::string& machine) {
  std::vector<WindowLine> windows;
  for (const std::string& line : Lines(Kxmachine({"windows", machine}).out)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    // A line that does not split into exactly seven fields, such as one whose title holds a tab,
    // is dropped rather than misread.
    if (fields.size() != 7) continue;
    WindowLine w;
    w.handle = fields[0];
    w.process = static_cast<unsigned>(std::stoul(fields[1]));
    w.class_name = fields[2];
    w.title = fields[3];
    w.visible = fields[4] == "1";
    w.iconic = fields[5] == "1";
    // The last field is the rectangle as left,top,right,bottom, for example "10,20,650,500".
    std::sscanf(fields[6].c_str(), "%d,%d,%d,%d", &w.left, &w.top, &w.right, &w.bottom);
    windows.push_back(w);
  }
  return windows;
}

bool WaitForWindow(const std::string& machine, const std::string& class_name, WindowLine* found) {
  return PollFor([&] {
    for (const WindowLine& w : ListWindows(machine))
      if (w.class_name == class_name && w.visible) {
        if (found) *found = w;
        return true;
      }
    return false;
  });
}

bool WaitForNoWindow(const std::string& machine, const std::string& class_name) {
  return PollFor([&] {
    for (const WindowLine& w : ListWindows(machine))
      if (w.class_name == class_name) return false;
    return true;
  });
}

namespace {

// A window verb's result; a failure says why on the test's output.
bool Succeeded(const ToolResult& result) {
  if (result.exit_code != 0) std::cerr << "kxmachine: " << result.err;
  return result.exit_code == 0;
}

}  // namespace

bool ClickAt(const std::string& machine, const std::string& window, int x, int y) {
  return Succeeded(Kxmachine({"click", machine, window, std::to_string(x), std::to_string(y)}));
}

bool PressKey(const std::string& machine, const std::string& window, const std::string& key) {
  return Succeeded(Kxmachine({"key", machine, window, key}));
}

bool PostTo(const std::string& machine, const std::string& window, unsigned message,
            long long wparam, long long lparam) {
  return Succeeded(Kxmachine({"post", machine, window, std::to_string(message),
                              std::to_string(wparam), std::to_string(lparam)}));
}

std::vector<uint32_t> PngPixels(const std::string& path, int* width, int* height) {
  std::vector<uint32_t> pixels;
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo still returns a surface in an error state, so it is destroyed below either
  // way, and width and height are left unset.
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    *width = cairo_image_surface_get_width(image);
    *height = cairo_image_surface_get_height(image);
    int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < *height; ++y) {
      // Rows are copied without the stride's padding, so the result holds width*height pixels and
      // pixel (x, y) is at index y*width + x.
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      pixels.insert(pixels.end(), row, row + *width);
    }
  }
  cairo_surface_destroy(image);
  return pixels;
}

}  // namespace kxtest
