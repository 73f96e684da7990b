#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win32/biased_section.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"

namespace plat {
namespace {

// Enters `times` in a row on the calling thread.
void EnterInARow(BiasedSection& section, int times) {
  for (int i = 0; i < times; ++i) {
    section.Enter();
    section.Leave();
  }
}

// Whether another thread got into the section while this one held it: the
// other thread starts to enter, this one waits a little, then looks.
class Contender {
 public:
  explicit Contender(BiasedSection& section)
      : thread_([this, &section] {
          started_.Set();
          section.Enter();
          entered_ = true;
          section.Leave();
          return 0u;
        }) {
    WaitForSingleObject(started_, kInfinite);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool Entered() const { return entered_.load(); }
  void Join() { thread_.Join(); }

 private:
  Event started_{true, false};
  std::atomic<bool> entered_{false};
  Thread thread_;
};

TEST(BiasedSections, ARunOfEntriesBiasesTheSectionAndAnotherThreadStillWaitsForItsHolder) {
  BiasedSection section(4);
  EnterInARow(section, 3);
  EXPECT_EQ(section.BiasesGiven(), 0u);
  EnterInARow(section, 1);
  EXPECT_EQ(section.BiasesGiven(), 1u);
  // Held without the inner section, twice over: only the last leave frees it.
  section.Enter();
  section.Enter();
  Contender other(section);
  section.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(other.Entered()) << "entered twice, left once";
  section.Leave();
  other.Join();
  EXPECT_TRUE(other.Entered());
  // The bias was given up, and the next one needs a longer run.
  EnterInARow(section, 4 * 8 - 1);
  EXPECT_EQ(section.BiasesGiven(), 1u);
  EnterInARow(section, 1);
  EXPECT_EQ(section.BiasesGiven(), 2u);
}

TEST(BiasedSections, EntriesBeforeAndAfterTheBiasNestAndLeaveInOrder) {
  BiasedSection section(2);
  section.Enter();  // through the inner section; the run is 1
  section.Enter();  // the run is 2: biased from here on
  ASSERT_EQ(section.BiasesGiven(), 1u);
  section.Enter();  // without the inner section
  section.Leave();
  section.Leave();
  {
    Contender other(section);
    EXPECT_FALSE(other.Entered()) << "the first entry's hold ended early";
    section.Leave();
    other.Join();
    EXPECT_TRUE(other.Entered());
  }
}

// Threads take the section in bursts of a few entries, some nested, with the
// bias given after every second entry in a row, so that it moves between the
// threads and is paused hundreds of times while they count (without the
// process-wide barrier, counts are lost in every run). On a loaded machine
// the threads run on until the bias has moved that often (or for 20 s).
TEST(BiasedSections, EntriesExcludeEachOtherWhileTheBiasMovesAndNoneIsLost) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  constexpr uint32_t kMoves = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  BiasedSection section(2, 2);
  int counter = 0;  // guarded by the section
  int inside = 0, overlaps = 0;
  std::atomic<int> rounds{0};
  std::vector<std::unique_ptr<Thread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<Thread>([&, t] {
      for (int r = 0; r < kRounds || (section.BiasesGiven() < kMoves && std::chrono::steady_clock::now() < deadline);
           ++r) {
        BiasedSection::Guard guard(section);
        if (++inside > 1) ++overlaps;
        if ((r + t) % 5 == 0) {
          BiasedSection::Guard again(section);
          ++counter;
        } else {
          ++counter;
        }
        --inside;
        guard.Unlock();
        ++rounds;
        if ((r + t) % 7 == 0) std::this_thread::yield();
      }
      return 0u;
    }));
  }
  for (auto& t : threads) t->Join();
  EXPECT_EQ(counter, rounds.load());
  EXPECT_GE(rounds.load(), kThreads * kRounds);
  EXPECT_EQ(overlaps, 0);
  EXPECT_GE(section.BiasesGiven(), kMoves) << "the bias hardly moved";
}

}  // namespace
}  // namespace plat
