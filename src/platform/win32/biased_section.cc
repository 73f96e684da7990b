#include "platform/win32/biased_section.h"

#include <algorithm>

#include "platform/win32/process_barrier.h"
#include "platform/win32/waitable.h"

namespace plat {

namespace {

// A bias that served fewer entries than this ended soon: it did not pay for
// the barrier that paused it (tens of microseconds on a loaded machine, some
// thousands of entries through the inner section).
constexpr uint64_t kLongBias = uint64_t{1} << 16;
// And the run that earns the next bias grows this many times.
constexpr uint32_t kRunGrowth = 8;

// Whether a bias may be given: under ThreadSanitizer the marks are
// sequentially consistent and need no barrier; elsewhere the process's
// barrier must be there.
bool BiasAllowed() { return kThreadSanitizer || ProcessBarrierAvailable(); }

}  // namespace

BiasedSection::BiasedSection(uint32_t firstBiasRun, uint32_t longestBiasRun)
    : biasRun_(std::max(firstBiasRun, 1u)),
      firstBiasRun_(biasRun_),
      longestBiasRun_(std::max(longestBiasRun, biasRun_)) {}

BiasedSection::~BiasedSection() = default;

void BiasedSection::BackOff() {
  depth_.store(0, kLeaveStore);
  ownerLeft_.Set();
}

void BiasedSection::EnterInner(uint64_t self) {
  inner_.EnterAs(self);
  const uint64_t owner = owner_.load(std::memory_order_relaxed);
  if (owner == self) {
    GiveUpBias(self);  // it came here only because its bias was paused
  } else if (owner != 0) {
    PauseBias();
  } else {
    CountRun(self);
  }
}

void BiasedSection::PauseBias() {
  if (pause_.load(std::memory_order_relaxed) == 0) {
    pause_.store(1, kMarkStore);
    if (!kThreadSanitizer) ProcessBarrier();
  }
  while (depth_.load(kMarkLoad) != 0) WaitForSingleObject(ownerLeft_, kInfinite);
}

void BiasedSection::GiveUpBias(uint64_t self) {
  owner_.store(0, std::memory_order_relaxed);
  pause_.store(0, std::memory_order_relaxed);
  const bool soon = biasedEntries_ < kLongBias;
  biasRun_ = soon ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{biasRun_} * kRunGrowth, longestBiasRun_))
                  : firstBiasRun_;
  runner_ = self;
  run_ = 1;
}

void BiasedSection::CountRun(uint64_t self) {
  if (runner_ != self) {
    runner_ = self;
    run_ = 0;
  }
  if (run_ < biasRun_) ++run_;
  if (run_ < biasRun_ || !BiasAllowed()) return;
  biasedEntries_ = 0;
  biasesGiven_.fetch_add(1, std::memory_order_relaxed);
  owner_.store(self, std::memory_order_relaxed);
}

}  // namespace plat
