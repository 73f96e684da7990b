#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"

namespace plat {
namespace {

TEST(Events, AutoResetIsConsumedByOneWaitManualStaysSet) {
  Event autoEvent(false, true);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0).status, WaitStatus::kSignaled);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0).status, WaitStatus::kTimeout);
  Event manual(true, false);
  EXPECT_EQ(WaitForSingleObject(manual, 10).status, WaitStatus::kTimeout);
  manual.Set();
  EXPECT_EQ(WaitForSingleObject(manual, 0).status, WaitStatus::kSignaled);
  EXPECT_EQ(WaitForSingleObject(manual, 0).status, WaitStatus::kSignaled);
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
}

TEST(Events, WaitMultipleReportsTheFirstSignalledAndWaitAllNeedsEvery) {
  Event a(true, false), b(true, true);
  WaitResult r = WaitForMultipleObjects({&a, &b}, false, 0);
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(WaitForMultipleObjects({&a, &b}, true, 0).status, WaitStatus::kTimeout);
  a.Set();
  EXPECT_EQ(WaitForMultipleObjects({&a, &b}, true, 0).status, WaitStatus::kSignaled);
  EXPECT_EQ(WaitForMultipleObjects(nullptr, 0, false, 0).status, WaitStatus::kFailed);
}

TEST(Mutexes, OwnerReentersOthersWaitReleaseChecksOwner) {
  Mutex m;
  m.Lock();
  m.Lock();
  std::atomic<int> got{0};
  Thread other([&] {
    got = WaitForSingleObject(m, 20).status == WaitStatus::kSignaled ? 1 : 2;
    if (got == 1) m.Release();
    return 0u;
  });
  other.Join();
  EXPECT_EQ(got, 2);
  EXPECT_TRUE(m.Release());
  EXPECT_TRUE(m.Release());
  EXPECT_FALSE(m.Release());
}

TEST(Threads, WaitOnAThreadIsAJoinAndGivesItsExitCode) {
  Event go(false, false);
  Thread t([&] {
    WaitForSingleObject(go, kInfinite);
    return 7u;
  });
  ASSERT_TRUE(t.Started());
  EXPECT_EQ(WaitForSingleObject(t, 10).status, WaitStatus::kTimeout);
  go.Set();
  EXPECT_EQ(WaitForSingleObject(t, kInfinite).status, WaitStatus::kSignaled);
  EXPECT_EQ(t.Join(), 7u);
  EXPECT_TRUE(t.Finished());
}

}  // namespace
}  // namespace plat
