#include "app/uninstaller.h"

#include "app/product.h"
#include "app/removal.h"
#include "base/install_record.h"
#include "base/shell_removal.h"
#include "base/strings.h"
#include "win32/kernel32/debug.h"
#include "win32/kernel32/sync.h"
#include "win32/machine/standin.h"

namespace Kx {

bool KxUninstaller::Uninstall(bool remove_user_data, IUninstallCallbackEvent* callback) {
  callback_ = callback;
  Progress(2, 1);
  StepDone(1);
  TerminateProductPrograms();
  StepDone(2);
  UnregisterOfficeAddins();
  StepDone(3);
  SendRemovalRecord();
  StepDone(4);
  DeleteCommonDesktopFile(u"OrvanePDF转换器.lnk");
  StepDone(5);
  DeleteCommonProgramsFolder(kProductDisplayName);
  StepDone(6);
  DeleteProductShellVerbs();
  StepDone(7);
  DeleteUninstallEntry(kProductKeyName);
  StepDone(8);
  Progress(2, 20);
  StepDone(9);
  RemoveInstallRoot();
  StepDone(10);
  Progress(2, 60);
  StepDone(11);
  RemoveUserData(remove_user_data);
  StepDone(12);
  DeleteProductService(kServiceName);
  StepDone(13);
  DeleteInstallRecord(kProductKeyName);
  StepDone(14);
  Progress(0, 100);
  StepDone(15);
  return true;
}

void KxUninstaller::StepDone(int step) {
  // Stand-in switch "removal_stop_after_step": N parks the removal for good right after
  // step N and says so in the debug output, so that a test can kill it there.
  int64_t stop = 0;
  if (!win32::GetStandinSwitch("removal_stop_after_step", &stop) || stop != step) return;
  std::u16string text;
  FormatString(&text, u"removal stopped after step %d", step);
  win32::OutputDebugStringW(text.c_str());
  win32::Sleep(win32::INFINITE);
}

void KxUninstaller::Progress(int32_t status, int32_t position) {
  if (callback_) callback_->OnProgress(status, position, 100);
}

}  // namespace Kx
