#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock/virtual_clock.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"
#include "platform/win32/wake_word.h"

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

TEST(Waits, BadObjectListsFail) {
  Event a(true, true);
  std::vector<Waitable*> tooMany(kMaximumWaitObjects + 1, &a);
  EXPECT_EQ(WaitForMultipleObjects(tooMany.data(), tooMany.size(), false, 0).status,
            WaitStatus::kFailed);
  EXPECT_EQ(WaitForMultipleObjects(tooMany.data(), kMaximumWaitObjects, false, 0).status,
            WaitStatus::kSignaled);
  EXPECT_EQ(WaitForMultipleObjects({&a, nullptr}, false, 0).status, WaitStatus::kFailed);
  EXPECT_EQ(WaitForMultipleObjects({&a, &a}, true, 0).status, WaitStatus::kFailed);
}

TEST(Waits, SetFromAnotherThreadWakesABlockedWaitAll) {
  Event a(false, false), b(false, false);
  std::atomic<int> status{-1};
  Thread waiter([&] {
    status = static_cast<int>(WaitForMultipleObjects({&a, &b}, true, kInfinite).status);
    return 0u;
  });
  a.Set();
  EXPECT_EQ(WaitForSingleObject(waiter, 20).status, WaitStatus::kTimeout);
  b.Set();
  waiter.Join();
  EXPECT_EQ(status, static_cast<int>(WaitStatus::kSignaled));
  // Both auto-reset events were taken by the one wait.
  EXPECT_EQ(WaitForMultipleObjects({&a, &b}, false, 0).status, WaitStatus::kTimeout);
}

// Each wait locks only its own objects: a signal that comes while the waiter
// looks at them or goes to sleep must still end the wait. Two threads hand a
// turn back and forth with no pause, each waiting on two events of which the
// later one carries the turn; a lost wake leaves a wait to time out.
TEST(Waits, ATurnHandedBackAndForthWithNoPauseIsNeverLost) {
  constexpr int kRounds = 20000;
  Event idle(true, false);  // never set: the first object of each wait
  Event ping(false, false), pong(false, false);
  std::atomic<int> lost{0};
  Thread ponger([&] {
    for (int r = 0; r < kRounds; ++r) {
      const WaitResult got = WaitForMultipleObjects({&idle, &ping}, false, 10'000);
      if (got.status != WaitStatus::kSignaled || got.index != 1) ++lost;
      pong.Set();
    }
    return 0u;
  });
  for (int r = 0; r < kRounds; ++r) {
    ping.Set();
    const WaitResult got = WaitForMultipleObjects({&pong, &idle}, false, 10'000);
    if (got.status != WaitStatus::kSignaled || got.index != 0) ++lost;
  }
  ponger.Join();
  EXPECT_EQ(lost, 0);
}

// A wake made inside a batch reaches its sleeper when the batch ends, and a
// thread that blocks inside a batch first makes the wakes it holds back: here
// the sleeper it woke is the one that answers it.
TEST(Waits, AWakeHeldInABatchIsMadeAtItsEndOrBeforeItsThreadSleeps) {
  Event call(false, false), answer(false, false);
  std::atomic<bool> woken{false};
  Thread answerer([&] {
    WaitForSingleObject(call, 10'000);
    woken = true;
    WaitForSingleObject(call, 10'000);
    answer.Set();
    return 0u;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // asleep by now
  {
    WakeBatch batch;
    call.Set();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!woken && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_TRUE(woken.load()) << "the batch's end made no wake";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  WaitStatus answered;
  {
    WakeBatch batch;
    call.Set();
    answered = WaitForSingleObject(answer, 5'000).status;
  }
  EXPECT_EQ(answered, WaitStatus::kSignaled) << "slept on the wake it held back";
  answerer.Join();
}

// A wait for all takes every object in one step or none. Its first object is
// set alone and the wait looks at it (the clock says when it sleeps again);
// then a rival and the wait for all compete for the second: when the rival
// wins, the first must still be there.
TEST(Waits, AWaitAllTakesEveryObjectAtOnceWhileARivalCompetesForOne) {
  constexpr int kRounds = 400;
  VirtualClock vc;  // WaitIdle: both waiters are asleep
  Event a(false, false), b(false, false), stop(true, false), roundDone(false, false);
  std::atomic<bool> stopping{false};
  std::atomic<int> taker{0};  // 1: the wait for all, 2: the rival
  Thread all([&] {
    while (!stopping) {
      WaitForMultipleObjects({&a, &b}, true, kInfinite);
      taker = 1;
      roundDone.Set();
    }
    return 0u;
  });
  Thread rival([&] {
    while (WaitForMultipleObjects({&stop, &b}, false, kInfinite).index == 1) {
      taker = 2;
      roundDone.Set();
    }
    return 0u;
  });
  int wins[3] = {0, 0, 0};
  for (int r = 0; r < kRounds; ++r) {
    a.Set();
    vc.WaitIdle();
    b.Set();
    WaitForSingleObject(roundDone, kInfinite);
    vc.WaitIdle();
    ++wins[taker];
    const bool whole = taker == 2 ? a.IsSet() : !a.IsSet() && !b.IsSet();
    if (!whole) {
      ADD_FAILURE() << "round " << r << ": the wait for all took its first object alone";
      break;
    }
    a.Reset();
  }
  stopping = true;
  stop.Set();
  rival.Join();
  a.Set();
  b.Set();
  all.Join();
  EXPECT_GT(wins[1], 0);
  EXPECT_GT(wins[2], 0);
}

TEST(Waits, AWaitOnAnObjectThatIsDestroyedFails) {
  VirtualClock vc;  // so that "blocked" is observable
  auto event = std::make_unique<Event>(true, false);
  std::atomic<int> status{-1};
  Thread waiter([&] {
    status = static_cast<int>(WaitForSingleObject(*event, kInfinite).status);
    return 0u;
  });
  vc.WaitIdle();
  event.reset();
  waiter.Join();
  EXPECT_EQ(status, static_cast<int>(WaitStatus::kFailed));
}

// The victim dies while the waiter keeps being woken by `other`: each wake
// looks at every object of the wait again, so a wait that still reached the
// victim would call into an object half torn down.
TEST(Waits, AWaitAllNeverCallsIntoAnObjectBeingDestroyed) {
  constexpr int kRounds = 20000;
  VirtualClock vc;  // WaitIdle tells when the waiter is blocked in its wait
  Event other(true, true);
  Event go(false, false), done(false, false);
  std::atomic<Event*> victim{nullptr};
  std::atomic<int> failed{0};
  Thread waiter([&] {
    for (int r = 0; r < kRounds; ++r) {
      WaitForSingleObject(go, kInfinite);
      if (WaitForMultipleObjects({victim.load(), &other}, true, kInfinite).status ==
          WaitStatus::kFailed) {
        ++failed;
      }
      done.Set();
    }
    return 0u;
  });
  // Not a worker of the clock: it never blocks.
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    while (!stop.load()) {
      other.Set();
      std::this_thread::yield();
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    victim = new Event(true, false);
    go.Set();
    vc.WaitIdle();
    delete victim.load();
    WaitForSingleObject(done, kInfinite);
  }
  stop = true;
  setter.join();
  waiter.Join();
  EXPECT_EQ(failed, kRounds);
}

TEST(Mutexes, ReleaseByTheOwnerHandsItToAWaiter) {
  Mutex m(true);
  std::atomic<bool> got{false};
  Thread other([&] {
    m.Lock();
    got = true;
    m.Release();
    return 0u;
  });
  EXPECT_EQ(WaitForSingleObject(other, 20).status, WaitStatus::kTimeout);
  EXPECT_FALSE(got);
  EXPECT_TRUE(m.Release());
  other.Join();
  EXPECT_TRUE(got);
}

bool EntersFromAnotherThread(CriticalSection& cs) {
  std::atomic<bool> entered{false};
  Thread other([&] {
    entered = cs.TryEnter();
    if (entered) cs.Leave();
    return 0u;
  });
  other.Join();
  return entered;
}

TEST(CriticalSections, OwnerReentersOthersCannotEnter) {
  CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  EXPECT_FALSE(EntersFromAnotherThread(cs));
  cs.Leave();
  EXPECT_FALSE(EntersFromAnotherThread(cs)) << "entered twice, left once";
  cs.Leave();
  EXPECT_TRUE(EntersFromAnotherThread(cs));
}

TEST(CriticalSections, AGuardHoldsTheSectionForItsBlockAmongOtherEntries) {
  CriticalSection cs;
  {
    CriticalSection::Guard outer(cs);
    EXPECT_FALSE(EntersFromAnotherThread(cs));
    {
      CriticalSection::Guard inner(cs);
      cs.Enter();
      cs.Leave();
    }
    EXPECT_FALSE(EntersFromAnotherThread(cs)) << "the inner guard ended the outer one's hold";
  }
  EXPECT_TRUE(EntersFromAnotherThread(cs));
}

TEST(CriticalSections, ContendedEntriesExcludeEachOtherAndNoneIsLost) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  CriticalSection cs;
  int counter = 0;  // guarded by cs
  int inside = 0, overlaps = 0;
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<Thread>([&] {
      for (int r = 0; r < kRounds; ++r) {
        cs.Enter();
        if (++inside > 1) ++overlaps;
        cs.Enter();  // re-entry keeps it held
        ++counter;
        cs.Leave();
        --inside;
        cs.Leave();
      }
      return 0u;
    }));
  }
  for (auto& t : threads) t->Join();
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(overlaps, 0);
  EXPECT_TRUE(EntersFromAnotherThread(cs));
}

TEST(Sleeps, SleepRunsOnThePlatformClock) {
  VirtualClock vc;
  std::atomic<int64_t> wokeAt{-1};
  Thread sleeper([&] {
    Sleep(250);
    wokeAt = vc.Now();
    return 0u;
  });
  vc.AdvanceMs(249);
  EXPECT_EQ(wokeAt, -1);
  vc.AdvanceMs(1);
  sleeper.Join();
  EXPECT_EQ(wokeAt, 250'000'000);
  Sleep(0);  // gives up the time slice; no time passes
  EXPECT_EQ(vc.Now(), 250'000'000);
}

TEST(Waits, ManyThreadsHandATokenRoundAndShareAMutex) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::unique_ptr<Event>> turn;
  for (int i = 0; i < kThreads; ++i) turn.push_back(std::make_unique<Event>(false, i == 0));
  Mutex counterLock;
  int counter = 0;  // guarded by counterLock
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<Thread>([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        // The token wakes each thread in turn; the mutex is contended as well.
        EXPECT_EQ(WaitForSingleObject(*turn[i], kInfinite).status, WaitStatus::kSignaled);
        turn[(i + 1) % kThreads]->Set();
        for (int k = 0; k < 10; ++k) {
          counterLock.Lock();
          ++counter;
          counterLock.Release();
        }
      }
      return 0u;
    }));
  }
  for (auto& t : threads) t->Join();
  EXPECT_EQ(counter, kThreads * kRounds * 10);
}

}  // namespace
}  // namespace plat
