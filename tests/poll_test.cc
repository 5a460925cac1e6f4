/*
 * Tests kxtest::PollFor against a table of cases, each giving the check at which the condition
 * first holds (or never) and the pause between checks. Each case counts the checks and records
 * when the last one ran, then expects the poll to stop at the holding check or, if the condition
 * never holds, to keep checking past the 100 ms bound.
 */
#include "tests/support/poll.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(PollFor, HoldsOnceTheConditionDoesAndNotBefore) {
  struct Case {
    int holds_at;  // the check at which the condition first holds; 0: never
    std::chrono::microseconds interval;
    bool want;
  } cases[] = {
      {1, milliseconds(25), true},
      {3, milliseconds(1), true},
      {3, std::chrono::microseconds(0), true},
      {0, milliseconds(5), false},
      {0, std::chrono::microseconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("holds at " + std::to_string(c.holds_at) + ", pause " +
                 std::to_string(c.interval.count()) + " us");
    int checks = 0;
    Clock::time_point last_check;
    const Clock::time_point start = Clock::now();
    const bool held = kxtest::PollFor(
        [&] {
          last_check = Clock::now();
          // With holds_at 0 this never matches, because checks is already 1 at the first
          // comparison.
          return ++checks == c.holds_at;
        },
        milliseconds(100), c.interval);
    EXPECT_EQ(held, c.want);
    if (c.want) {
      EXPECT_EQ(checks, c.holds_at);  // no check after the condition held
    } else {
      // More than one check shows the poll retried, even with a zero pause.
      EXPECT_GT(checks, 1);
      EXPECT_GE(last_check - start, milliseconds(100));  // the last check is after the bound
    }
  }
}

}  // namespace
