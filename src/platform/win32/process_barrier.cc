/*
 * Wraps Linux membarrier: the process registers for private expedited barriers once, then each
 * barrier fences every running thread.
 */
#include "platform/win32/process_barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

bool ProcessBarrierAvailable() {
  static const bool registered = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered;
}

void ProcessBarrier() { syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

}  // namespace plat
