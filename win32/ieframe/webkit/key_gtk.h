// GDK key events as the browser control reports them: Windows virtual keys and modifiers.
#pragma once

#include "win32/ieframe/web_view.h"

struct _GdkEventKey;

namespace win32::ieframe {

KeyEvent KeyEventOf(const _GdkEventKey* event);

}  // namespace win32::ieframe
