#include "app/uninstaller.h"

#include <iterator>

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
  struct Step {
    KxRemovalStep step;
    void (*run)(KxUninstaller* self, bool remove_user_data);
  };
  using enum KxRemovalStep;
  static constexpr Step kSteps[] = {
      {kReportStart,
       [](KxUninstaller* self, bool) { self->Progress(KxProgressStatus::kInProgress, 1); }},
      {kTerminatePrograms, [](KxUninstaller*, bool) { TerminateProductPrograms(); }},
      {kUnregisterOfficeAddins, [](KxUninstaller*, bool) { UnregisterOfficeAddins(); }},
      {kSendRemovalRecord, [](KxUninstaller*, bool) { SendRemovalRecord(); }},
      {kDeleteDesktopShortcut,
       [](KxUninstaller*, bool) { DeleteCommonDesktopFile(u"OrvanePDF转换器.lnk"); }},
      {kDeleteProgramsFolder,
       [](KxUninstaller*, bool) { DeleteCommonProgramsFolder(kProductDisplayName); }},
      {kDeleteShellVerbs, [](KxUninstaller*, bool) { DeleteProductShellVerbs(); }},
      {kDeleteUninstallEntry, [](KxUninstaller*, bool) { DeleteUninstallEntry(kProductKeyName); }},
      {kReportEntriesRemoved,
       [](KxUninstaller* self, bool) { self->Progress(KxProgressStatus::kInProgress, 20); }},
      {kRemoveInstallRoot, [](KxUninstaller*, bool) { RemoveInstallRoot(); }},
      {kReportFilesRemoved,
       [](KxUninstaller* self, bool) { self->Progress(KxProgressStatus::kInProgress, 60); }},
      {kRemoveUserData, [](KxUninstaller*, bool remove) { RemoveUserData(remove); }},
      {kDeleteService, [](KxUninstaller*, bool) { DeleteProductService(kServiceName); }},
      {kDeleteInstallRecord, [](KxUninstaller*, bool) { DeleteInstallRecord(kProductKeyName); }},
      {kReportFinished,
       [](KxUninstaller* self, bool) { self->Progress(KxProgressStatus::kFinished, 100); }},
  };
  static_assert(
      [] {
        for (size_t i = 0; i < std::size(kSteps); ++i)
          if (static_cast<size_t>(kSteps[i].step) != i + 1) return false;
        return std::size(kSteps) == static_cast<size_t>(kReportFinished);
      }(),
      "the table runs every step once, in the order of their numbers");
  for (const Step& step : kSteps) {
    step.run(this, remove_user_data);
    StepDone(step.step);
  }
  return true;
}

void KxUninstaller::StepDone(KxRemovalStep step) {
  // Stand-in switch "removal_stop_after_step": N parks the removal for good right after
  // step N and says so in the debug output, so that a test can kill it there.
  const int32_t number = static_cast<int32_t>(step);
  int64_t stop = 0;
  if (!win32::GetStandinSwitch("removal_stop_after_step", &stop) || stop != number) return;
  std::u16string text;
  FormatString(&text, u"removal stopped after step %d", number);
  win32::OutputDebugStringW(text.c_str());
  win32::Sleep(win32::INFINITE);
}

void KxUninstaller::Progress(KxProgressStatus status, int32_t position) {
  if (callback_) callback_->OnProgress(status, position, 100);
}

}  // namespace Kx
