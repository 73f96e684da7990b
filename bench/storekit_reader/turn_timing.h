// Two readings of the same frames taking turns in one benchmark loop, timed in
// the thread's CPU time: the ratio of the totals and, as the median turn, what
// the second reading adds to the first a frame.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "thread_time.h"

namespace zorv::bench {

// Counters "<ratioName>" (first / second, in time) and "added ns/frame".
template <class First, class Second>
void TakeTurns(benchmark::State& state, uint64_t frames, const std::string& ratioName, First&& first,
               Second&& second) {
  double firstSeconds = 0, secondSeconds = 0;
  std::vector<double> added;  // ns a frame, of each turn
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    benchmark::DoNotOptimize(first());
    const double t1 = ThreadSeconds();
    benchmark::DoNotOptimize(second());
    const double t2 = ThreadSeconds();
    firstSeconds += t1 - t0;
    secondSeconds += t2 - t1;
    added.push_back(((t2 - t1) - (t1 - t0)) * 1e9 / static_cast<double>(frames));
  }
  state.counters[ratioName] = firstSeconds / secondSeconds;
  if (added.empty()) return;
  std::nth_element(added.begin(), added.begin() + static_cast<long>(added.size() / 2), added.end());
  state.counters["added ns/frame"] = added[added.size() / 2];
}

}  // namespace zorv::bench
