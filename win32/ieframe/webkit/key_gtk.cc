/*
 * Turns a GDK key event into a KeyEvent: press or release, Windows virtual key, typed character,
 * and Shift, Control and Alt (GDK's Mod1) bits.
 */
#include "win32/ieframe/webkit/key_gtk.h"

#include <gdk/gdk.h>

#include "win32/user32/gtk/keys.h"

namespace win32::ieframe {

KeyEvent KeyEventOf(const GdkEventKey* event) {
  KeyEvent key;
  key.down = event->type == GDK_KEY_PRESS;
  key.vk = gtk::VirtualKey(event);
  key.ch = gtk::CharacterOf(event, key.vk);
  if (event->state & GDK_SHIFT_MASK) key.modifiers |= kShift;
  if (event->state & GDK_CONTROL_MASK) key.modifiers |= kControl;
  if (event->state & GDK_MOD1_MASK) key.modifiers |= kAlt;
  return key;
}

}  // namespace win32::ieframe
