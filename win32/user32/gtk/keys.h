// GDK key events as Windows sees keys: the virtual key and the character a key types. Shared
// by the GTK display and the browser's engine (both modules link it), so that a key means the
// same in a skinned window and in a page.
#pragma once

#include "win32/user32/window.h"  // the VK_ codes (before GDK, whose TRUE and FALSE are macros)

struct _GdkEventKey;

namespace win32::gtk {

// The virtual key names the physical key, as on Windows: the key's unshifted symbol, except
// on the keypad, where Num Lock decides between digits and movement. 0 for a key Windows
// has no code for.
unsigned VirtualKey(const _GdkEventKey* event);

// The character a key types (what TranslateMessage turns into WM_CHAR), 0 for none.
char16_t CharacterOf(const _GdkEventKey* event, unsigned vk);

}  // namespace win32::gtk
