// The kernel layer's time: the platform clock (platform/clock/clock.h), so
// that the driver, the card model and the rest of the process share one
// clock, real or virtual. Every timer, delay, wait time-out and the
// performance counter read it.
#pragma once

#include <cstdint>

#include "platform/plat_export.h"

namespace kernel {

// Nanoseconds on the platform clock.
PLAT_API uint64_t KernelNowNanoseconds();

}  // namespace kernel
