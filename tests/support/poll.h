// Waiting in a test for a state to come, never for a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kxtest {

// Checks `done` every `interval` (zero: as often as the scheduler lets this thread run) until
// it holds; false when it still does not hold at a check made after `limit` has passed.
inline bool PollFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::microseconds interval = std::chrono::milliseconds(25)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Read before the check, so that the last check is made after the end.
    const bool late = std::chrono::steady_clock::now() > end;
    if (done()) return true;
    if (late) return false;
    if (interval.count() > 0)
      std::this_thread::sleep_for(interval);
    else
      std::this_thread::yield();
  }
}

}  // namespace kxtest
