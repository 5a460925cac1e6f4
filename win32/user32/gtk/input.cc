/*
 * Turns GTK signals on a top-level window into InputEvents and hands each one to
 * host->deliver_input under one process-wide mutex. ConnectInput wires the pointer and key signals
 * on the drawing area, and the leave, focus, close, state and configure signals on the window,
 * each with the TopLevel as user data. The handlers keep a little state in that TopLevel
 * (pointer_inside, iconic, position, requested) so that only real changes reach the program.
 * StopDeliveringInput sets a flag under the same lock, so every Deliver after it drops its event.
 */
#include "win32/user32/gtk/input.h"

#include <gtk/gtk.h>

#include <cmath>
#include <mutex>

#include "win32/user32/gtk/keys.h"

namespace win32::display {
namespace {

// Maps GDK's state mask to MK_ flags, with Alt as kAltModifier; for example, Shift held with the
// left button gives MK_SHIFT | MK_LBUTTON.
unsigned Modifiers(guint state) {
  unsigned mods = 0;
  if (state & GDK_SHIFT_MASK) mods |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) mods |= MK_CONTROL;
  if (state & GDK_MOD1_MASK) mods |= kAltModifier;
  if (state & GDK_BUTTON1_MASK) mods |= MK_LBUTTON;
  if (state & GDK_BUTTON2_MASK) mods |= MK_MBUTTON;
  if (state & GDK_BUTTON3_MASK) mods |= MK_RBUTTON;
  return mods;
}

struct Delivery {
  std::mutex mutex;
  bool stopped = false;
};

Delivery& TheDelivery() {
  // Allocated and never destroyed, so the mutex still exists at exit while the GTK thread goes on
  // running handlers.
  static Delivery* delivery = new Delivery;
  return *delivery;
}

void Deliver(TopLevel* top, InputEvent event) {
  Delivery& delivery = TheDelivery();
  std::lock_guard lock(delivery.mutex);
  // The lock is held across the call, so StopDeliveringInput waits for a delivery in progress and
  // returns only after it.
  if (!delivery.stopped) host->deliver_input(top->hwnd, event);
}

// A pointer event at GDK's coordinates in the area, on whole logical pixels.
InputEvent PointerEvent(InputEvent::Kind kind, double x, double y) {
  InputEvent input{kind};
  // floor rather than truncation keeps fractions left of the area outside it: x = -0.5 becomes -1,
  // not 0.
  input.x = int(std::floor(x));
  input.y = int(std::floor(y));
  return input;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, TopLevel* top) {
  // Any motion marks the pointer inside, which re-arms the single kMouseLeave that OnLeave sends.
  top->pointer_inside = true;
  InputEvent input = PointerEvent(InputEvent::kMouseMove, event->x, event->y);
  input.modifiers = Modifiers(event->state);
  Deliver(top, input);
  return TRUE;
}

gboolean OnButton(GtkWidget* widget, GdkEventButton* event, TopLevel* top) {
  // Double clicks are recognised on the other side from time and distance, as Windows
  // does; GDK's own 2BUTTON/3BUTTON events would repeat the press.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  // Only buttons 1 to 3 are delivered; any other button is consumed here and goes nowhere.
  if (event->button < 1 || event->button > 3) return TRUE;
  bool press = event->type == GDK_BUTTON_PRESS;
  if (press) {
    top->last_press_time = event->time;
    // A press gives the area keyboard focus, so the key signals connected on the area reach OnKey.
    gtk_widget_grab_focus(widget);
  }
  InputEvent input =
      PointerEvent(press ? InputEvent::kButtonDown : InputEvent::kButtonUp, event->x, event->y);
  input.button = int(event->button);
  // GDK gives the state before the event; Windows' flags include the change.
  unsigned mods = Modifiers(event->state);
  // For example, a left press with nothing held sees a state without BUTTON1, so MK_LBUTTON is
  // added; on its release the state still has it, so it is removed.
  input.modifiers = press ? mods | ButtonFlag(input.button) : mods & ~ButtonFlag(input.button);
  Deliver(top, input);
  return TRUE;
}

// The pointer left the top-level window for the outside: a crossing of its own, or the one
// GDK makes when a grab (a press) ends with the pointer already elsewhere.
gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, TopLevel* top) {
  // Ignores crossings reported for other GDK windows, moves into a child window, and every mode
  // except normal and ungrab; FALSE lets GTK's own handlers see the event too.
  if (event->window != gtk_widget_get_window(widget) || event->detail == GDK_NOTIFY_INFERIOR ||
      (event->mode != GDK_CROSSING_NORMAL && event->mode != GDK_CROSSING_UNGRAB)) {
    return FALSE;
  }
  // Event coordinates are relative to the window, so a leave whose point still lies within the
  // allocation sends nothing.
  bool outside = event->x < 0 || event->y < 0 ||
                 event->x >= gtk_widget_get_allocated_width(widget) ||
                 event->y >= gtk_widget_get_allocated_height(widget);
  // pointer_inside makes the leave one-shot: repeated crossings without motion between them give a
  // single kMouseLeave.
  if (outside && top->pointer_inside) {
    top->pointer_inside = false;
    Deliver(top, InputEvent{InputEvent::kMouseLeave});
  }
  return FALSE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, TopLevel* top) {
  unsigned vk = gtk::VirtualKey(event);
  // A key with no virtual key returns FALSE, so the event propagates to other handlers.
  if (vk == 0) return FALSE;
  bool press = event->type == GDK_KEY_PRESS;
  InputEvent input{press ? InputEvent::kKeyDown : InputEvent::kKeyUp};
  input.vk = vk;
  input.modifiers = Modifiers(event->state);
  // Only presses carry a character; 0 means the key types none.
  if (press) input.ch = gtk::CharacterOf(event, vk);
  Deliver(top, input);
  return TRUE;
}

gboolean OnFocus(GtkWidget*, GdkEventFocus* event, TopLevel* top) {
  Deliver(top, InputEvent{event->in ? InputEvent::kFocusIn : InputEvent::kFocusOut});
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, TopLevel* top) {
  Deliver(top, InputEvent{InputEvent::kCloseRequest});
  return TRUE;  // the window procedure decides
}

// Only changes of the iconified bit matter; other state changes are ignored.
gboolean OnState(GtkWidget*, GdkEventWindowState* event, TopLevel* top) {
  if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  bool iconic = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  // Compares with the stored state, so a repeated report of the same state sends nothing.
  if (iconic == top->iconic) return FALSE;
  top->iconic = iconic;
  Deliver(top, InputEvent{iconic ? InputEvent::kIconified : InputEvent::kRestored});
  return FALSE;
}

gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, TopLevel* top) {
  std::pair<int, int> at{event->x, event->y};
  // A position this side asked for is an echo: the first match is confirmed, and it and every
  // older request are dropped without delivery. For example, requested [(10,10),(20,20)] and an
  // event at (20,20) empty the deque.
  for (auto it = top->requested.begin(); it != top->requested.end(); ++it) {
    if (*it == at) {
      top->requested.erase(top->requested.begin(), it + 1);
      top->position = at;
      return FALSE;
    }
  }
  // Any other position differing from the last known one is delivered as kMovedTo; size changes
  // alone never trigger this, since only x and y are compared.
  if (at != top->position) {
    top->position = at;
    InputEvent input{InputEvent::kMovedTo};
    input.x = at.first;
    input.y = at.second;
    Deliver(top, input);
  }
  return FALSE;
}

}  // namespace

void ConnectInput(TopLevel* top) {
  g_signal_connect(top->area, "motion-notify-event", G_CALLBACK(&OnMotion), top);
  g_signal_connect(top->area, "button-press-event", G_CALLBACK(&OnButton), top);
  g_signal_connect(top->area, "button-release-event", G_CALLBACK(&OnButton), top);
  // Widens the window's event mask to include leave notifications before OnLeave is connected.
  gtk_widget_add_events(top->window, GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(top->window, "leave-notify-event", G_CALLBACK(&OnLeave), top);
  g_signal_connect(top->area, "key-press-event", G_CALLBACK(&OnKey), top);
  g_signal_connect(top->area, "key-release-event", G_CALLBACK(&OnKey), top);
  g_signal_connect(top->window, "focus-in-event", G_CALLBACK(&OnFocus), top);
  g_signal_connect(top->window, "focus-out-event", G_CALLBACK(&OnFocus), top);
  g_signal_connect(top->window, "delete-event", G_CALLBACK(&OnDelete), top);
  g_signal_connect(top->window, "window-state-event", G_CALLBACK(&OnState), top);
  g_signal_connect(top->window, "configure-event", G_CALLBACK(&OnConfigure), top);
}

void StopDeliveringInput() {
  Delivery& delivery = TheDelivery();
  std::lock_guard lock(delivery.mutex);
  // There is no way to resume: once the flag is set, no handler reaches host again.
  delivery.stopped = true;
}

}  // namespace win32::display
