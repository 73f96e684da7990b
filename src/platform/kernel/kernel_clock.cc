/*
 * Reads the platform clock and returns it unchanged as unsigned nanoseconds.
 */
#include "platform/kernel/kernel_clock.h"

#include "platform/clock/clock.h"

namespace kernel {

uint64_t KernelNowNanoseconds() { return static_cast<uint64_t>(plat::clock::Now()); }

}  // namespace kernel
