// The kernel layer's one time source. Every timer, delay and the performance
// counter read it, so that the layer can move onto the platform clock by
// changing this one function.
#pragma once

#include <cstdint>

#include "platform/plat_export.h"

namespace kernel {

// Nanoseconds on a monotonic clock.
PLAT_API uint64_t KernelNowNanoseconds();

}  // namespace kernel
