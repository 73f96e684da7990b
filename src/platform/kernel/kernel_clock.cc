#include "platform/kernel/kernel_clock.h"

#include <time.h>

namespace kernel {

uint64_t KernelNowNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace kernel
