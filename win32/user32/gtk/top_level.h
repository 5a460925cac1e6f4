// What the GTK display's files share: the program that loaded the module and the GTK side of
// a top-level window.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "win32/user32/display.h"

typedef struct _GtkWidget GtkWidget;

namespace win32::display {

class GtkDisplay;

// The program that loaded this module; set once, before the display starts.
inline const DisplayHost* host = nullptr;

// A top-level window on the screen. GTK thread only.
struct TopLevel {
  GtkDisplay* display = nullptr;
  HWND hwnd = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;  // the area, and whatever lies over it (a browser's page)
  GtkWidget* area = nullptr;
  unsigned ex_style = 0;
  bool iconic = false;
  // Positions asked for and not yet confirmed by a configure event, and the last position
  // known to both sides: a configure event elsewhere is a move made on this side.
  std::deque<std::pair<int, int>> requested;
  std::pair<int, int> position;
  uint32_t last_press_time = 0;
  bool pointer_inside = false;  // since the last motion, until a leave was delivered
};

}  // namespace win32::display
