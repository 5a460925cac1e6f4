#include "app/uninstaller.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/test_machine.h"

namespace Kx {
namespace {

class RecordingCallback : public IUninstallCallbackEvent {
 public:
  void OnProgress(KxProgressStatus status, int32_t position, int32_t total) override {
    reports.emplace_back(status, position);
    totals.push_back(total);
  }
  std::vector<std::pair<KxProgressStatus, int32_t>> reports;
  std::vector<int32_t> totals;
};

// On a machine where nothing of the product is left, every step still runs and the
// progress steps report in their order.
TEST(KxUninstaller, ReportsProgressInOrderWhenNothingIsLeftToRemove) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  RecordingCallback callback;
  KxUninstaller uninstaller;
  EXPECT_TRUE(uninstaller.Uninstall(false, &callback));
  using enum KxProgressStatus;
  const std::vector<std::pair<KxProgressStatus, int32_t>> want = {
      {kInProgress, 1}, {kInProgress, 20}, {kInProgress, 60}, {kFinished, 100}};
  EXPECT_EQ(callback.reports, want);
  EXPECT_EQ(callback.totals, std::vector<int32_t>(4, 100));
}

}  // namespace
}  // namespace Kx
