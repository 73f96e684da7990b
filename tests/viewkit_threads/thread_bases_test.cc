/*
 * Checks the two thread bases under a virtual clock that tracks live threads as its workers and
 * moves only when told or when auto-advance is on. xPlayThread runs a video and an audio thread;
 * each starts parked, ticks once it may run and its timer expires or it is woken, and is ended by
 * Stop. ScriptedPlayer records the NowMs of each tick under a mutex, then runs the test's
 * callback, which re-arms timers or parks the thread. ZORVThread runs a single Run given a stop
 * event. Tests use WaitIdle to let threads reach their waits, and AdvanceMs to move time, before
 * reading ticks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "timing.h"
#include "xplay_thread.h"
#include "zorv_thread.h"

namespace {

// A player whose ticks note the NowMs they saw and then do what the test says.
class ScriptedPlayer : public xPlayThread {
 public:
  // Stops here, in the derived destructor, so the threads end before the tick vectors and
  // callbacks they use are destroyed.
  ~ScriptedPlayer() override { Stop(); }

  // Runs on the ticking thread and is given the tick's 1-based count; with none set, a tick arms
  // nothing.
  std::function<void(ScriptedPlayer&, size_t tick)> onVideo;
  std::function<void(ScriptedPlayer&, size_t tick)> onAudio;

  // Copies under the lock, because play threads append while the test reads.
  std::vector<uint32_t> VideoTicks() { return Copy(video_); }
  std::vector<uint32_t> AudioTicks() { return Copy(audio_); }

 protected:
  uint32_t VideoTick() override { return Tick(video_, onVideo); }
  uint32_t AudioTick() override { return Tick(audio_, onAudio); }

 private:
  // The lock is released before the callback runs, because the mutex is not recursive and a
  // callback may read the ticks.
  uint32_t Tick(std::vector<uint32_t>& ticks, const std::function<void(ScriptedPlayer&, size_t)>& then) {
    size_t n;
    {
      std::lock_guard<std::mutex> lock(m_);
      ticks.push_back(NowMs());
      n = ticks.size();
    }
    if (then) then(*this, n);
    return 0;
  }
  std::vector<uint32_t> Copy(const std::vector<uint32_t>& v) {
    std::lock_guard<std::mutex> lock(m_);
    return v;
  }
  std::mutex m_;
  std::vector<uint32_t> video_, audio_;
};

// toMs is included: Every(40, 0, 1000) holds 0, 40, and so on up to 1000, which is 26 values.
std::vector<uint32_t> Every(uint32_t stepMs, uint32_t fromMs, uint32_t toMs) {
  std::vector<uint32_t> v;
  for (uint32_t t = fromMs; t <= toMs; t += stepMs) v.push_back(t);
  return v;
}

class PlayThreads : public ::testing::Test {
 protected:
  // vc_ is built before this body runs and destroyed after player_, so the player's threads start
  // and stop while the clock exists.
  PlayThreads() { InitTiming(); }  // NowMs counts from the virtual start
  ~PlayThreads() override { EndTimerPeriod(); }
  plat::VirtualClock vc_;
  ScriptedPlayer player_;
};

// Each tick re-arms its own timer, so advancing 1000 ms delivers video ticks at each multiple of
// 40 and audio ticks at each multiple of 20, through 1000.
TEST_F(PlayThreads, FortyMsTicksComeTwentyFiveTimesAVirtualSecondEachAtItsNowMs) {
  player_.onVideo = [](ScriptedPlayer& p, size_t) { p.ArmVideoTimer(40.0f); };
  player_.onAudio = [](ScriptedPlayer& p, size_t) { p.ArmAudioTimer(20.0f); };
  ASSERT_TRUE(player_.Start());
  vc_.WaitIdle();
  EXPECT_TRUE(player_.VideoTicks().empty()) << "started parked";
  EXPECT_TRUE(player_.AudioTicks().empty());

  player_.RunBoth(1);
  vc_.WaitIdle();
  EXPECT_EQ(player_.VideoTicks(), std::vector<uint32_t>{0}) << "the first tick needs no delay";
  vc_.AdvanceMs(1000);
  EXPECT_EQ(player_.VideoTicks(), Every(40, 0, 1000));  // 25 ticks after the first
  EXPECT_EQ(player_.AudioTicks(), Every(20, 0, 1000));
}

// With no callbacks, the first tick leaves video waiting on nothing. A wake ticks at once, with
// NowMs still 0. NaN, negative and zero delays fire at once, while delays too large to hold wait
// exactly kMaxTimerMs.
TEST_F(PlayThreads, WakeFiresAtOnceAndOddDelaysAreClamped) {
  ASSERT_TRUE(player_.Start());
  player_.RunVideo(1);
  vc_.WaitIdle();
  ASSERT_EQ(player_.VideoTicks().size(), 1u);  // and blocked on its timer since
  EXPECT_NE(player_.WakeVideo(), 0);
  vc_.WaitIdle();
  EXPECT_EQ(player_.VideoTicks(), (std::vector<uint32_t>{0, 0}));

  for (float ms : {std::nanf(""), -5.0f, 0.0f}) {
    SCOPED_TRACE(ms);
    const size_t before = player_.VideoTicks().size();
    EXPECT_NE(player_.ArmVideoTimer(ms), 0);
    vc_.WaitIdle();
    EXPECT_EQ(player_.VideoTicks().size(), before + 1) << "fires at once";
  }
  for (float ms : {1e30f, INFINITY}) {
    SCOPED_TRACE(ms);
    const size_t before = player_.VideoTicks().size();
    EXPECT_NE(player_.ArmVideoTimer(ms), 0);
    vc_.AdvanceMs(static_cast<int64_t>(xPlayThread::kMaxTimerMs) - 1);
    EXPECT_EQ(player_.VideoTicks().size(), before);
    vc_.AdvanceMs(1);
    EXPECT_EQ(player_.VideoTicks().size(), before + 1) << "held at the longest wait";
  }
  EXPECT_TRUE(player_.AudioTicks().empty());
}

// The third tick, at 80, arms 120 and parks. The expiry passes while the thread is parked, so
// resuming at 300 ticks at once, and that tick arms 340.
TEST_F(PlayThreads, AParkedThreadDoesNotTickAndAnExpiryWhileParkedLetsItTickAtOnce) {
  player_.onVideo = [](ScriptedPlayer& p, size_t n) {
    p.ArmVideoTimer(40.0f);
    if (n == 3) p.RunVideo(0);  // parks before the next tick, armed all the same
  };
  ASSERT_TRUE(player_.Start());
  player_.RunVideo(1);
  vc_.AdvanceMs(300);
  EXPECT_EQ(player_.VideoTicks(), (std::vector<uint32_t>{0, 40, 80}));
  player_.RunVideo(1);  // the expiry at 120 is still there
  vc_.WaitIdle();
  EXPECT_EQ(player_.VideoTicks(), (std::vector<uint32_t>{0, 40, 80, 300}));
  vc_.AdvanceMs(40);
  EXPECT_EQ(player_.VideoTicks().back(), 340u);
}

// An hour-long timer and a parked thread both end on Stop without any virtual time passing. After
// that, Arm reports failure with 0, while Stop and Run still return true.
TEST_F(PlayThreads, StopEndsThreadsParkedOrWaitingOnLongTimers) {
  player_.onVideo = [](ScriptedPlayer& p, size_t) { p.ArmVideoTimer(3'600'000.0f); };
  ASSERT_TRUE(player_.Start());
  player_.RunVideo(1);  // the audio thread stays parked
  vc_.WaitIdle();
  EXPECT_EQ(vc_.Workers(), 2);
  EXPECT_TRUE(player_.Stop());
  EXPECT_EQ(vc_.Workers(), 0);
  EXPECT_EQ(player_.VideoTicks().size(), 1u) << "leaving is not a tick";
  EXPECT_EQ(vc_.Now(), 0) << "no time had to pass";
  EXPECT_TRUE(player_.Stop());
  EXPECT_EQ(player_.ArmVideoTimer(10.0f), 0) << "no timer once stopped";
  EXPECT_TRUE(player_.RunVideo(1));
}

// Run/Arm/Wake come from any thread (a tick, the thread that delivers frames)
// and may race Stop and Start: they reach a live timer and event or fail.
TEST_F(PlayThreads, CallsThatRaceStopAndStartFailQuietly) {
  // The video tick wakes itself, so a live video thread ticks without pause while the callers
  // race. Every call must return only 0 or 1.
  player_.onVideo = [](ScriptedPlayer& p, size_t) { p.WakeVideo(); };
  std::atomic<bool> stop{false};
  std::atomic<int> badResults{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 2; ++c) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        player_.RunBoth(1);
        for (int r : {player_.ArmVideoTimer(1.0f), player_.ArmAudioTimer(5.0f),
                      player_.WakeVideo(), player_.WakeAudio()}) {
          if (r != 0 && r != 1) ++badResults;
        }
        player_.RunVideo(0);
        player_.RunAudio(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(player_.Start());
    EXPECT_TRUE(player_.Stop());
  }
  stop = true;
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(badResults, 0);
  EXPECT_EQ(player_.ArmVideoTimer(1.0f), 0) << "stopped";
  EXPECT_EQ(player_.WakeAudio(), 0);
  EXPECT_TRUE(player_.RunBoth(1));
  EXPECT_EQ(vc_.Workers(), 0);
}

// A second Start replaces both threads. The first thread's armed timer brings no tick in the next
// 100 ms, and the new video thread ticks at 200 only once it is allowed to run.
TEST_F(PlayThreads, StartOnAStartedObjectReplacesItsThreads) {
  player_.onVideo = [](ScriptedPlayer& p, size_t) { p.ArmVideoTimer(40.0f); };
  EXPECT_TRUE(player_.Stop()) << "never started";
  ASSERT_TRUE(player_.Start());
  player_.RunVideo(1);
  vc_.AdvanceMs(100);
  ASSERT_EQ(player_.VideoTicks().size(), 3u);
  ASSERT_TRUE(player_.Start());
  vc_.AdvanceMs(100);
  EXPECT_EQ(vc_.Workers(), 2);
  EXPECT_EQ(player_.VideoTicks().size(), 3u) << "the new threads start parked";
  player_.RunVideo(1);
  vc_.WaitIdle();
  EXPECT_EQ(player_.VideoTicks().back(), 200u);
}

// Audio throws on its first tick, so only the audio thread ends and one worker remains; video
// still ticks at 0, 40 and 80.
TEST_F(PlayThreads, ATickThatThrowsEndsOnlyItsOwnThread) {
  player_.onAudio = [](ScriptedPlayer&, size_t) { throw std::runtime_error("bad frame"); };
  player_.onVideo = [](ScriptedPlayer& p, size_t) { p.ArmVideoTimer(40.0f); };
  ASSERT_TRUE(player_.Start());
  player_.RunBoth(1);
  vc_.AdvanceMs(80);
  EXPECT_EQ(vc_.Workers(), 1);
  EXPECT_EQ(player_.AudioTicks().size(), 1u);
  EXPECT_EQ(player_.VideoTicks().size(), 3u);
  EXPECT_TRUE(player_.Stop());
}

// The clock advances only while every registered thread waits, so exactly the 1000 ms of the sleep
// passes, and the video thread ticks at each multiple of 40 through 1000.
TEST_F(PlayThreads, WithAutoAdvanceATestThatSleepsSeesTheTicksOfThatTime) {
  player_.onVideo = [](ScriptedPlayer& p, size_t) { p.ArmVideoTimer(40.0f); };
  ASSERT_TRUE(player_.Start());
  player_.RunVideo(1);
  vc_.RegisterCurrentThread();  // time must not run on once the test wakes
  vc_.SetAutoAdvance(true);
  plat::Sleep(1000);  // time runs while the test sleeps and the player waits
  vc_.SetAutoAdvance(false);
  vc_.UnregisterCurrentThread();
  vc_.WaitIdle();
  EXPECT_EQ(vc_.Now(), 1000 * plat::clock::kNsPerMs);
  EXPECT_EQ(player_.VideoTicks(), Every(40, 0, 1000));
}

// A worker whose Run is given by the test.
class ScriptedWorker : public ZORVThread {
 public:
  explicit ScriptedWorker(std::function<uint32_t(ScriptedWorker&, plat::Event*)> run)
      : run_(std::move(run)) {}
  // Stops before run_ is destroyed, because the thread calls it.
  ~ScriptedWorker() override { Stop(); }

 protected:
  uint32_t Run(plat::Event* stopEvent) override { return run_(*this, stopEvent); }

 private:
  std::function<uint32_t(ScriptedWorker&, plat::Event*)> run_;
};

// The run loop rechecks IsRunning after each stop-event wake or 100 ms time-out. Starting again
// ends the first thread before the second begins, so runs reaches 2 with no overlap and one
// worker.
TEST(WorkerThread, RunsUntilStopSignalsItsStopEvent) {
  plat::VirtualClock vc;
  std::atomic<int> runs{0}, active{0}, overlapped{0};
  ScriptedWorker worker([&](ScriptedWorker& self, plat::Event* stop) {
    ++runs;
    if (++active > 1) ++overlapped;
    while (self.IsRunning()) plat::WaitForSingleObject(*stop, 100);
    --active;
    return 0u;
  });
  EXPECT_TRUE(worker.Stop()) << "never started";
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(worker.IsRunning());
  ASSERT_TRUE(worker.Start()) << "restarts";
  vc.WaitIdle();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(overlapped, 0) << "the old thread ended before the new one began";
  EXPECT_EQ(vc.Workers(), 1);
  EXPECT_TRUE(worker.Stop());
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(vc.Workers(), 0);
  EXPECT_TRUE(worker.Stop());
}

// Whether Run returns 7 or throws, the thread's end clears IsRunning, and a later Stop still
// returns true.
TEST(WorkerThread, ARunThatEndsOnItsOwnOrThrowsClearsRunning) {
  plat::VirtualClock vc;
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    ScriptedWorker worker([throws](ScriptedWorker&, plat::Event*) -> uint32_t {
      if (throws) throw std::runtime_error("read failed");
      return 7;
    });
    ASSERT_TRUE(worker.Start());
    vc.WaitIdle();  // the thread has ended
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.Stop());
  }
}

}  // namespace
