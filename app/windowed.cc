#include "app/windowed.h"

#include "app/main_frame.h"
#include "offer/user_manager.h"
#include "stat/click_reporter.h"
#include "win32/kernel32/processes.h"

namespace Kx {

bool CanRunWindowed() { return true; }

void RunWindowedBranch(win32::HINSTANCE instance) {
  KxClickReporter::Instance().Init("", "", KxClickReporter::kDefaultWaitMs);
  RunMainWindow(instance);
  // Pending counts leave once more before the reporter's thread ends.
  KxClickReporter::Instance().Wake();
  KxClickReporter::Instance().Stop();
  // An offer request still out holds its own thread and would find no window: the process
  // ends now, as Windows ends a process's other threads, rather than after its time-out.
  if (KxUserManager::Instance().IsFetching()) win32::ExitProcess(1);
}

}  // namespace Kx
