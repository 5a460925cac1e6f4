#include "win32/kernel32/debug.h"

#include <json/value.h>

#include "win32/machine/desktop.h"
#include "win32/machine/unicode.h"

namespace win32 {

void OutputDebugStringW(LPCWSTR text) {
  Json::Value entry;
  entry["kind"] = "debug";
  entry["text"] = text ? ToUtf8(text) : std::string();
  AppendDesktopLog(entry);
}

}  // namespace win32
