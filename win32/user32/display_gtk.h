// What only the GTK display offers beyond the Display interface.
#pragma once

#include <string>

#include "win32/types.h"

namespace win32::display {

// The window as the X server holds it (read back from its drawable) as PNG bytes, "" when
// the GTK display is not in use or the window is not shown. For comparing with FramePng.
std::string GtkScreenPng(HWND hwnd);
// The X window of a top-level window, 0 when there is none (yet).
unsigned long GtkWindowXid(HWND hwnd);

}  // namespace win32::display
