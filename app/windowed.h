// The windowed branch of the uninstaller: the uninstall window and its message loop.
#pragma once

#include "win32/types.h"

namespace Kx {

// False when this build has no window; it has then told the user so.
bool CanRunWindowed();

// Runs the uninstall window until its message loop ends, with the statistics client around
// it.
void RunWindowedBranch(win32::HINSTANCE instance);

}  // namespace Kx
