// Message boxes: shown by the display, recorded in the desktop log.
#include "win32/user32/dialog.h"

#include <json/value.h>

#include "win32/machine/desktop.h"
#include "win32/machine/unicode.h"
#include "win32/user32/display.h"
#include "win32/user32/window.h"

namespace win32 {

int MessageBoxDefaultAnswer(UINT type) {
  std::span<const int> buttons = MessageBoxButtons(type);
  size_t index = (type >> 8) & 0xF;
  return buttons[index < buttons.size() ? index : 0];
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::u16string body = text ? text : u"";
  std::u16string title = caption ? caption : u"Error";
  display::Display& display = display::GetDisplay();
  // The box is modal: its owner takes no input while it is up.
  const bool disable = display.HasScreen() && owner && IsWindow(owner) && IsWindowEnabled(owner);
  if (disable) EnableWindow(owner, FALSE);
  int answer = display.MessageBox(owner, body, title, type);
  if (disable) EnableWindow(owner, TRUE);
  Json::Value entry;
  entry["kind"] = "message_box";
  entry["caption"] = ToUtf8(title);
  entry["text"] = ToUtf8(body);
  entry["type"] = type;
  entry["owned"] = owner != nullptr;
  entry["answer"] = answer;
  AppendDesktopLog(entry);
  return answer;
}

}  // namespace win32
