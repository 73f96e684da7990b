// The clock the roads run on: by default the platform's virtual clock, which
// moves whenever every thread of the roads waits, so ten seconds of stream
// time take what the machine needs for them; or the real clock. The thread
// that makes it takes part as one of the clock's workers until it ends.
#pragma once

#include <memory>

#include "platform/clock/virtual_clock.h"

namespace road {

class RoadClock {
 public:
  explicit RoadClock(bool realTime) {
    if (realTime) return;
    clock_ = std::make_unique<plat::VirtualClock>(plat::VirtualClock::Options{0, true});
    clock_->RegisterCurrentThread();
  }
  ~RoadClock() {
    if (clock_) clock_->UnregisterCurrentThread();
  }
  RoadClock(const RoadClock&) = delete;
  RoadClock& operator=(const RoadClock&) = delete;

  bool Virtual() const { return clock_ != nullptr; }

 private:
  std::unique_ptr<plat::VirtualClock> clock_;
};

}  // namespace road
