/*
 * Translates GDK key events into Windows virtual-key codes and into the UTF-16 character that a
 * press types. VirtualKey first looks up the keyval that the hardware key gives with no modifiers,
 * so that shifted symbols still name the same key, and otherwise falls back to the event's own
 * keyval. Keypad keys skip that lookup so that Num Lock's choice stands. VirtualKeyOf is the
 * single table both paths use, and CharacterOf takes the code it produced to special-case control
 * keys and Ctrl with a letter.
 */
#include "win32/user32/gtk/keys.h"

#include <gdk/gdk.h>

namespace win32::gtk {
namespace {

// The ranges are checked before the switch: letters fold both cases to uppercase codes, so
// GDK_KEY_c and GDK_KEY_C both give 'A' + 2 = 'C'. Keypad digits and F1 to F24 are offsets from a
// base, so F3 gives 0x70 + 2.
unsigned VirtualKeyOf(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 0x60 + (keyval - GDK_KEY_KP_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return 0x70 + (keyval - GDK_KEY_F1);
  // The left and right variants of a modifier share one code, and Meta and ISO_Level3_Shift also
  // give VK_MENU. Both symbols of a punctuation key share its code, so colon and semicolon both
  // give 0xBA and shifted and unshifted presses agree.
  switch (keyval) {
    case GDK_KEY_BackSpace:
      return VK_BACK;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
      return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return VK_RETURN;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
      return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
    case GDK_KEY_ISO_Level3_Shift:
      return VK_MENU;
    case GDK_KEY_Pause:
      return 0x13;
    case GDK_KEY_Caps_Lock:
      return 0x14;
    case GDK_KEY_Escape:
      return VK_ESCAPE;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return VK_SPACE;
    case GDK_KEY_Prior:
    case GDK_KEY_KP_Prior:
      return VK_PRIOR;
    case GDK_KEY_Next:
    case GDK_KEY_KP_Next:
      return VK_NEXT;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      return VK_END;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      return VK_HOME;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return VK_DOWN;
    case GDK_KEY_Print:
      return 0x2C;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
      return 0x2D;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return VK_DELETE;
    case GDK_KEY_Super_L:
      return 0x5B;
    case GDK_KEY_Super_R:
      return 0x5C;
    case GDK_KEY_Menu:
      return 0x5D;
    case GDK_KEY_KP_Multiply:
      return 0x6A;
    case GDK_KEY_KP_Add:
      return 0x6B;
    case GDK_KEY_KP_Separator:
      return 0x6C;
    case GDK_KEY_KP_Subtract:
      return 0x6D;
    case GDK_KEY_KP_Decimal:
      return 0x6E;
    case GDK_KEY_KP_Divide:
      return 0x6F;
    case GDK_KEY_Num_Lock:
      return 0x90;
    case GDK_KEY_Scroll_Lock:
      return 0x91;
    case GDK_KEY_semicolon:
    case GDK_KEY_colon:
      return 0xBA;
    case GDK_KEY_equal:
    case GDK_KEY_plus:
      return 0xBB;
    case GDK_KEY_comma:
    case GDK_KEY_less:
      return 0xBC;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
      return 0xBD;
    case GDK_KEY_period:
    case GDK_KEY_greater:
      return 0xBE;
    case GDK_KEY_slash:
    case GDK_KEY_question:
      return 0xBF;
    case GDK_KEY_grave:
    case GDK_KEY_asciitilde:
      return 0xC0;
    case GDK_KEY_bracketleft:
    case GDK_KEY_braceleft:
      return 0xDB;
    case GDK_KEY_backslash:
    case GDK_KEY_bar:
      return 0xDC;
    case GDK_KEY_bracketright:
    case GDK_KEY_braceright:
      return 0xDD;
    case GDK_KEY_apostrophe:
    case GDK_KEY_quotedbl:
      return 0xDE;
    // 0 means Windows has no code for the key; OnKey then lets the event propagate.
    default:
      return 0;
  }
}

}  // namespace

// The virtual key names the physical key, as on Windows: the key's unshifted symbol, except
// on the keypad, where Num Lock decides between digits and movement.
unsigned VirtualKey(const GdkEventKey* event) {
  guint keyval = event->keyval;
  // The keyval range from KP_Space to KP_9 takes in the keypad's movement keys as well as its
  // digits.
  bool keypad = keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9;
  guint base = 0;
  // Translates with state 0 and group 0 to get the unshifted base keyval; with no window, a failed
  // translation, or a base without a code, the event's own keyval decides.
  if (!keypad && event->window &&
      gdk_keymap_translate_keyboard_state(
          gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
          event->hardware_keycode, GdkModifierType(0), 0, &base, nullptr, nullptr, nullptr)) {
    // For example, where Shift+1 gives exclam, which has no entry in the table, base is GDK_KEY_1,
    // so the key reports '1'.
    if (unsigned vk = VirtualKeyOf(base)) return vk;
  }
  return VirtualKeyOf(keyval);
}

// The character a key types (what TranslateMessage turns into WM_CHAR), 0 for none.
char16_t CharacterOf(const GdkEventKey* event, unsigned vk) {
  // Control keys type fixed codes whatever their keyval is, and Delete types nothing.
  switch (vk) {
    case VK_BACK:
      return 0x08;
    case VK_TAB:
      return 0x09;
    case VK_RETURN:
      return 0x0D;
    case VK_ESCAPE:
      return 0x1B;
    case VK_DELETE:
      return 0;
  }
  gunichar ch = gdk_keyval_to_unicode(event->keyval);
  // A character beyond 0xFFFF does not fit in one char16_t, so the key types nothing.
  if (ch == 0 || ch > 0xFFFF) return 0;
  // Control with a letter types the control character, as on Windows.
  if ((event->state & GDK_CONTROL_MASK) && vk >= 'A' && vk <= 'Z') return char16_t(vk - 'A' + 1);
  return char16_t(ch);
}

}  // namespace win32::gtk
