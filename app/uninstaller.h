// The fixed removal sequence and its progress interface.
#pragma once

#include <cstdint>

namespace Kx {

// The status of a progress report. Its numbers travel as the window's progress message.
enum class KxProgressStatus : int32_t {
  kFinished = 0,
  kFailed = 1,  // handled by the window; the sequence never reports it
  kInProgress = 2,
};

// The steps of the removal, in the order they run. Their numbers are the ones the stand-in
// switch "removal_stop_after_step" and the debug output name.
enum class KxRemovalStep : int32_t {
  kReportStart = 1,  // progress 1 %
  kTerminatePrograms = 2,
  kUnregisterOfficeAddins = 3,
  kSendRemovalRecord = 4,
  kDeleteDesktopShortcut = 5,
  kDeleteProgramsFolder = 6,
  kDeleteShellVerbs = 7,
  kDeleteUninstallEntry = 8,
  kReportEntriesRemoved = 9,  // progress 20 %
  kRemoveInstallRoot = 10,
  kReportFilesRemoved = 11,  // progress 60 %
  kRemoveUserData = 12,
  kDeleteService = 13,
  kDeleteInstallRecord = 14,
  kReportFinished = 15,  // progress 100 %, finished
};

class IUninstallCallbackEvent {
 public:
  // position in percent; total is 100.
  virtual void OnProgress(KxProgressStatus status, int32_t position, int32_t total) = 0;

 protected:
  ~IUninstallCallbackEvent() = default;
};

class KxUninstaller {
 public:
  KxUninstaller() = default;
  // Runs every step whatever the previous ones achieved; always true.
  bool Uninstall(bool remove_user_data, IUninstallCallbackEvent* callback);

 private:
  void Progress(KxProgressStatus status, int32_t position);
  // Marks the end of a step of the sequence.
  void StepDone(KxRemovalStep step);
  IUninstallCallbackEvent* callback_ = nullptr;
};

}  // namespace Kx
