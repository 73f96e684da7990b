#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zorv_lock.h"

namespace {

// An object whose guarded operations call one another, as the readers and the
// player do.
class Counter {
 public:
  int Add(int n) {
    ZORVAutoLock lock(&section_);
    if (n == 0) return value_;  // early return inside the guarded block
    value_ += n;
    return value_;
  }
  int AddTwice(int n) {
    ZORVAutoLock lock(&section_);
    Add(n);  // re-enters the section this thread holds
    return Add(n);
  }
  ZORVCritSec* section() { return &section_; }

 private:
  ZORVCritSec section_;
  int value_ = 0;
};

// True when another thread can take the section right now.
bool FreeForOthers(ZORVCritSec* section) {
  std::atomic<bool> got{false};
  std::thread t([&] {
    ZORVAutoLock lock(section);
    got = true;
  });
  t.join();
  return got;
}

TEST(LockHelpers, ReentrantGuardsAndEarlyReturnsLeaveTheSectionFree) {
  Counter c;
  EXPECT_EQ(c.AddTwice(3), 6);
  EXPECT_EQ(c.Add(0), 6);
  EXPECT_TRUE(FreeForOthers(c.section()));
}

TEST(LockHelpers, EarlyUnlockUnlocksOnce) {
  ZORVCritSec section;
  {
    ZORVAutoLock outer(&section);
    {
      ZORVAutoLock inner(&section);
      EXPECT_TRUE(inner.Unlock());
      EXPECT_FALSE(inner.Unlock());
    }
    // The outer guard still holds the section: one unlock too many above would
    // have freed it, and the other thread would get in before the outer guard ends.
    std::atomic<bool> got{false};
    std::thread t([&] {
      ZORVAutoLock lock(&section);
      got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    outer.Unlock();
    t.join();
    EXPECT_TRUE(got);
  }
  EXPECT_TRUE(FreeForOthers(&section));
}

TEST(LockHelpers, NullGuardGuardsNothing) {
  ZORVAutoLock guard(nullptr);
  EXPECT_FALSE(guard.Unlock());
}

TEST(LockHelpers, ExcludesOtherThreads) {
  ZORVCritSec section;
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ZORVAutoLock lock(&section);
        ++total;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 80000);
}

}  // namespace
