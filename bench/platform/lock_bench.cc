// An uncontended ZORVAutoLock (a ZORVCritSec entered and left) against the
// least a lock can cost: an acquire compare-exchange and a release exchange on
// one atomic word, in the same loop for the ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "thread_time.h"
#include "zorv_lock.h"

namespace {

constexpr int kBatch = 1000;

// Bare pairs, each a taken and freed word.
void BarePairs(std::atomic<uint64_t>& word) {
  for (int i = 0; i < kBatch; ++i) {
    uint64_t expected = 0;
    word.compare_exchange_strong(expected, 2, std::memory_order_acquire, std::memory_order_relaxed);
    benchmark::DoNotOptimize(word.exchange(0, std::memory_order_release));
  }
}

void AutoLocks(ZORVCritSec& section) {
  for (int i = 0; i < kBatch; ++i) {
    ZORVAutoLock guard(&section);
    benchmark::ClobberMemory();
  }
}

void BM_BareAcquireRelease(benchmark::State& state) {
  std::atomic<uint64_t> word{0};
  for (auto _ : state) BarePairs(word);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_AutoLock(benchmark::State& state) {
  ZORVCritSec section;
  for (auto _ : state) AutoLocks(section);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Batches taking turns, in the thread's CPU time; the counters give the
// lock's cost over the bare pair.
void BM_AutoLockVsBareRatio(benchmark::State& state) {
  std::atomic<uint64_t> word{0};
  ZORVCritSec section;
  double bareSeconds = 0, lockSeconds = 0;
  for (auto _ : state) {
    const double t0 = zorv::bench::ThreadSeconds();
    BarePairs(word);
    const double t1 = zorv::bench::ThreadSeconds();
    AutoLocks(section);
    const double t2 = zorv::bench::ThreadSeconds();
    bareSeconds += t1 - t0;
    lockSeconds += t2 - t1;
  }
  const double pairs = static_cast<double>(state.iterations()) * kBatch;
  state.counters["lock/bare"] = lockSeconds / bareSeconds;
  state.counters["bare ns"] = bareSeconds * 1e9 / pairs;
  state.counters["lock ns"] = lockSeconds * 1e9 / pairs;
}

}  // namespace

BENCHMARK(BM_BareAcquireRelease);
BENCHMARK(BM_AutoLock);
BENCHMARK(BM_AutoLockVsBareRatio);
BENCHMARK_MAIN();
