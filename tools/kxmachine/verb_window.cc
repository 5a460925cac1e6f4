// The window verbs: list the machine's top-level windows, post to one, click and type into
// one through the display's input path, and save its current frame.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/kxmachine/tool.h"
#include "win32/machine/machine.h"
#include "win32/machine/process_table.h"
#include "win32/machine/store.h"
#include "win32/machine/unicode.h"
#include "win32/machine/window_channel.h"
#include "win32/user32/display.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace kxmachine {
namespace {

using win32::channel::Request;
using Input = win32::display::InputEvent;

constexpr auto kFirstFrameWait = std::chrono::seconds(30);

struct WindowRow {
  int64_t hwnd = 0;
  uint32_t process = 0;
  std::string class_name;
  std::string title;
  std::string endpoint;
};

// Top-level windows of live processes, oldest first.
std::vector<WindowRow> LiveWindows() {
  std::vector<WindowRow> rows;
  win32::Store* store = win32::CurrentMachine()->store();
  {
    std::lock_guard<std::recursive_mutex> lock(store->mutex());
    win32::Statement st(store->db(),
                        "SELECT hwnd, process, class_name, title, endpoint FROM windows "
                        "WHERE top_level = 1 ORDER BY hwnd");
    while (st.Step())
      rows.push_back(WindowRow{st.Int(0), static_cast<uint32_t>(st.Int(1)), st.Text(2), st.Text(3),
                               st.Text(4)});
  }
  std::vector<WindowRow> live;
  for (WindowRow& row : rows) {
    std::optional<win32::proctable::Record> record = win32::proctable::Get(row.process);
    if (record && win32::proctable::IsLive(*record)) live.push_back(std::move(row));
  }
  return live;
}

bool ParseNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 0);
  return end && *end == 0;
}

// A window named by its handle (decimal or 0x hex) or its class.
std::optional<WindowRow> FindTarget(const std::string& target) {
  long long number = 0;
  bool by_handle = ParseNumber(target, &number);
  std::u16string folded = win32::Fold(win32::FromUtf8(target));
  std::optional<WindowRow> found;
  for (const WindowRow& row : LiveWindows()) {
    if (by_handle ? row.hwnd == number : win32::Fold(win32::FromUtf8(row.class_name)) == folded)
      found = row;  // the newest window of a class
  }
  return found;
}

bool Ask(const WindowRow& row, Request request, std::string* payload, int32_t* status) {
  request.hwnd = static_cast<uint64_t>(row.hwnd);
  return !row.endpoint.empty() && win32::channel::Call(row.endpoint, request, status, payload);
}

// A window that goes away part way through, as one does whose key-down or button-down
// closes it, took the input: the rest has nowhere to go, as with a person's keyboard.
int SendInput(const WindowRow& row, const std::vector<Input>& events) {
  for (size_t i = 0; i < events.size(); ++i) {
    const Input& e = events[i];
    Request request;
    request.kind = win32::channel::Kind::kInput;
    request.input_kind = static_cast<uint32_t>(e.kind);
    request.x = e.x;
    request.y = e.y;
    request.button = e.button;
    request.vk = e.vk;
    request.ch = e.ch;
    request.modifiers = e.modifiers;
    int32_t status = -1;
    if (!Ask(row, request, nullptr, &status)) return Fail("the window's process does not answer");
    if (status != win32::channel::kOk) return i > 0 ? kOk : Fail("the window is gone");
  }
  return kOk;
}

// Message names the verb accepts besides numbers.
bool ParseMessage(const std::string& text, long long* msg) {
  struct Name {
    const char* name;
    unsigned value;
  };
  static const Name kNames[] = {
      {"WM_CLOSE", win32::WM_CLOSE},     {"WM_QUIT", win32::WM_QUIT},
      {"WM_COMMAND", win32::WM_COMMAND}, {"WM_SYSCOMMAND", win32::WM_SYSCOMMAND},
      {"WM_TIMER", win32::WM_TIMER},     {"WM_USER", win32::WM_USER},
      {"WM_APP", win32::WM_APP},
  };
  for (const Name& n : kNames)
    if (text == n.name) {
      *msg = n.value;
      return true;
    }
  return ParseNumber(text, msg) && *msg >= 0 && *msg <= 0xFFFFFFFFLL;
}

// The key events of a key name: Tab, Shift+Tab, Space, Return, Escape, arrows, Alt+F4, or
// one letter or digit.
bool KeyEvents(const std::string& key, std::vector<Input>* events) {
  unsigned vk = 0;
  char16_t ch = 0;
  unsigned modifiers = 0;
  if (key == "Tab") {
    vk = win32::VK_TAB;
    ch = u'\t';
  } else if (key == "Shift+Tab") {
    vk = win32::VK_TAB;
    ch = u'\t';
    modifiers = win32::MK_SHIFT;
  } else if (key == "Space") {
    vk = win32::VK_SPACE;
    ch = u' ';
  } else if (key == "Return" || key == "Enter") {
    vk = win32::VK_RETURN;
    ch = u'\r';
  } else if (key == "Escape" || key == "Esc") {
    vk = win32::VK_ESCAPE;
    ch = 0x1B;
  } else if (key == "Left") {
    vk = win32::VK_LEFT;
  } else if (key == "Right") {
    vk = win32::VK_RIGHT;
  } else if (key == "Up") {
    vk = win32::VK_UP;
  } else if (key == "Down") {
    vk = win32::VK_DOWN;
  } else if (key == "Alt+F4") {
    vk = win32::VK_F4;
    modifiers = win32::display::kAltModifier;
  } else if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    char c = key[0];
    vk = static_cast<unsigned>(std::toupper(static_cast<unsigned char>(c)));
    ch = static_cast<char16_t>(c);
    if (std::isupper(static_cast<unsigned char>(c))) modifiers = win32::MK_SHIFT;
  } else {
    return false;
  }
  Input down{Input::kKeyDown};
  down.vk = vk;
  down.ch = ch;
  down.modifiers = modifiers;
  Input up = down;
  up.kind = Input::kKeyUp;
  up.ch = 0;
  events->push_back(down);
  events->push_back(up);
  return true;
}

std::string HandleText(int64_t hwnd) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(hwnd));
  return text;
}

}  // namespace

int VerbWindows(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("windows");
  if (!OpenMachine(args[0])) return Fail("not a machine: " + args[0]);
  for (const WindowRow& row : LiveWindows()) {
    Request request;
    request.kind = win32::channel::Kind::kState;
    std::string state;
    int32_t status = -1;
    if (!Ask(row, request, &state, &status) || status != win32::channel::kOk) continue;
    int visible = 0, iconic = 0, left = 0, top = 0, right = 0, bottom = 0;
    if (std::sscanf(state.c_str(), "%d %d %d %d %d %d", &visible, &iconic, &left, &top, &right,
                    &bottom) != 6)
      continue;
    std::printf("%s\t%u\t%s\t%s\t%d\t%d\t%d,%d,%d,%d\n", HandleText(row.hwnd).c_str(), row.process,
                row.class_name.c_str(), row.title.c_str(), visible, iconic, left, top, right,
                bottom);
  }
  return kOk;
}

int VerbPost(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 5) return Usage("post");
  long long msg = 0, wparam = 0, lparam = 0;
  if (!ParseMessage(args[2], &msg) || (args.size() > 3 && !ParseNumber(args[3], &wparam)) ||
      (args.size() > 4 && !ParseNumber(args[4], &lparam)))
    return Usage("post");
  if (!OpenMachine(args[0])) return Fail("not a machine: " + args[0]);
  std::optional<WindowRow> row = FindTarget(args[1]);
  if (!row) return Fail("no such window: " + args[1]);
  if (!win32::PostMessageW(reinterpret_cast<win32::HWND>(static_cast<intptr_t>(row->hwnd)),
                           static_cast<win32::UINT>(msg), static_cast<win32::WPARAM>(wparam),
                           static_cast<win32::LPARAM>(lparam)))
    return Fail("the message could not be posted to " + HandleText(row->hwnd));
  return kOk;
}

int VerbClick(const std::vector<std::string>& args) {
  long long x = 0, y = 0;
  if (args.size() != 4 || !ParseNumber(args[2], &x) || !ParseNumber(args[3], &y))
    return Usage("click");
  if (!OpenMachine(args[0])) return Fail("not a machine: " + args[0]);
  std::optional<WindowRow> row = FindTarget(args[1]);
  if (!row) return Fail("no such window: " + args[1]);
  std::vector<Input> events;
  for (Input::Kind kind : {Input::kMouseMove, Input::kButtonDown, Input::kButtonUp}) {
    Input e{kind};
    e.x = static_cast<int>(x);
    e.y = static_cast<int>(y);
    events.push_back(e);
  }
  return SendInput(*row, events);
}

int VerbKey(const std::vector<std::string>& args) {
  std::vector<Input> events;
  if (args.size() != 3 || !KeyEvents(args[2], &events)) return Usage("key");
  if (!OpenMachine(args[0])) return Fail("not a machine: " + args[0]);
  std::optional<WindowRow> row = FindTarget(args[1]);
  if (!row) return Fail("no such window: " + args[1]);
  return SendInput(*row, events);
}

int VerbScreenshot(const std::vector<std::string>& args) {
  const bool screen = args.size() == 4 && args[3] == "--screen";
  if (args.size() != 3 && !screen) return Usage("screenshot");
  if (!OpenMachine(args[0])) return Fail("not a machine: " + args[0]);
  std::optional<WindowRow> row = FindTarget(args[1]);
  if (!row) return Fail("no such window: " + args[1]);
  Request request;
  request.kind = screen ? win32::channel::Kind::kScreen : win32::channel::Kind::kFrame;
  std::string png;
  int32_t status = -1;
  // A window is listed as visible before its first WM_PAINT has run; its first frame is
  // waited for, within a bound.
  const auto limit = std::chrono::steady_clock::now() + kFirstFrameWait;
  for (;;) {
    if (!Ask(*row, request, &png, &status)) return Fail("the window's process does not answer");
    if (status != win32::channel::kNoFrame || std::chrono::steady_clock::now() > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != win32::channel::kOk) return Fail("the window has no frame");
  std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) return Fail("cannot write " + args[2]);
  return kOk;
}

}  // namespace kxmachine
