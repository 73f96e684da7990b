// How much virtual time a call on the test thread takes when the clock moves
// by itself.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock/virtual_clock.h"

namespace zorv::test {

// Runs call with auto-advance on and the test thread counted as one of the
// clock's workers, so that time moves only while the call waits and every
// play thread waits too: a call that waits for nothing takes no virtual time
// at all, and one that would wait forever ends on its time-outs instead of
// hanging the test. Returns the virtual nanoseconds it took.
inline int64_t VirtualNsOf(plat::VirtualClock& vc, const std::function<void()>& call) {
  vc.RegisterCurrentThread();
  const int64_t start = vc.Now();
  vc.SetAutoAdvance(true);
  call();
  vc.SetAutoAdvance(false);
  const int64_t taken = vc.Now() - start;
  vc.UnregisterCurrentThread();
  return taken;
}

}  // namespace zorv::test
