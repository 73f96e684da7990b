// The calling thread's CPU time in seconds (its time in the kernel included):
// benchmarks that compare two sides taking turns time them with it, so that
// on a loaded machine the turns another process preempts count against
// neither side.
#pragma once

#include <ctime>

namespace zorv::bench {

inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace zorv::bench
