// Input of the GTK display: GDK events of a top-level window become the display's input
// events, delivered to the program (the window's thread takes them as messages).
#pragma once

#include "win32/user32/gtk/top_level.h"

namespace win32::display {

// Connects the pointer, key, focus, close, state and move signals of a new top-level window.
void ConnectInput(TopLevel* top);

// Stops delivering input, for good: at exit, before the program's window tables are
// destroyed while the GTK thread goes on running.
void StopDeliveringInput();

}  // namespace win32::display
