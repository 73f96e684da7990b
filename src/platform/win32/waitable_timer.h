// Auto-reset (synchronisation) waitable timers: CreateWaitableTimer and
// SetWaitableTimer with period 0. Due times run on the platform clock.
#pragma once

#include <cstdint>

#include "platform/win32/waitable.h"

namespace plat {

class PLAT_API WaitableTimer : public Waitable {
 public:
  // Created inactive (non-signalled).
  WaitableTimer();
  ~WaitableTimer() override;

  // SetWaitableTimer(dueTime, period 0): a negative dueTime is relative to now
  // in 100-ns units, kept to whole microseconds (so the smallest one, -1, fires
  // at once); zero or positive is an absolute system time (GetSystemTimeAsFileTime).
  // A due time in the past fires at once. Arming again replaces the due time and
  // drops a signal not yet taken. The signal stays until one wait takes it.
  bool Set(int64_t dueTime);

 protected:
  bool IsSignaledFor(uint64_t threadKey) const override;
  void Consume(uint64_t threadKey) override;
  int64_t SignalDeadline() const override;

 private:
  friend struct WaitCore;
  bool armed_ = false;  // set by Set, cleared by the wait that takes the signal
  int64_t dueNs_ = 0;   // on the platform clock
  WaitableTimer* prevTimer_ = nullptr;  // every timer, for a change of clock
  WaitableTimer* nextTimer_ = nullptr;
};

}  // namespace plat
