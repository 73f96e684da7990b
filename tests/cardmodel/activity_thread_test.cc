#include "cardmodel/activity_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "platform/win32/sync_objects.h"

namespace cardmodel {
namespace {

// A change posted while the thread steps, spins or goes to sleep is looked at
// by a later step: each round posts one and waits for the step that sees it,
// with no pause between rounds. A lost change leaves the round to time out.
void HandChangesOneByOne(int rounds) {
  std::atomic<int> posted{0};
  std::atomic<int> seen{0};
  plat::Event caughtUp(false, false);
  ActivityThread thread([&](int64_t) {
    const int now = posted.load();
    if (now != seen.load()) {
      seen = now;
      caughtUp.Set();
    }
    return plat::clock::kNever;
  });
  int lost = 0;
  for (int r = 1; r <= rounds; ++r) {
    posted = r;
    thread.Wake();
    while (seen.load() < r) {
      if (plat::WaitForSingleObject(caughtUp, 10'000).status != plat::WaitStatus::kSignaled) {
        ++lost;
        break;
      }
    }
  }
  EXPECT_EQ(lost, 0);
}

TEST(ActivityThread, NoChangeIsLostOnTheRealClock) { HandChangesOneByOne(20000); }

TEST(ActivityThread, NoChangeIsLostOnAVirtualClock) {
  plat::VirtualClock clock;
  HandChangesOneByOne(2000);
}

// On a virtual clock the thread waits for its deadline in the platform's
// waits (it never spins), so time moves exactly to each deadline.
TEST(ActivityThread, DeadlinesAreMetExactlyOnAVirtualClock) {
  plat::VirtualClock clock;
  constexpr int64_t kStepNs = 30'000;  // within the span a real clock spins
  std::atomic<int> steps{0};
  std::atomic<int64_t> last{-1};
  ActivityThread thread([&](int64_t now) {
    if (now > 0 && now % kStepNs == 0) {
      ++steps;
      last = now;
    }
    return (now / kStepNs + 1) * kStepNs;
  });
  clock.Advance(10 * kStepNs);
  EXPECT_EQ(steps, 10);
  EXPECT_EQ(last, 10 * kStepNs);
}

}  // namespace
}  // namespace cardmodel
