// A spin lock held for a scope.
#pragma once

#include "platform/kernel/sync.h"

namespace capdrv {

class SpinLockHeld {
 public:
  explicit SpinLockHeld(kernel::KSPIN_LOCK* lock) : lock_(lock) { kernel::KeAcquireSpinLock(lock_, &old_); }
  ~SpinLockHeld() { kernel::KeReleaseSpinLock(lock_, old_); }
  SpinLockHeld(const SpinLockHeld&) = delete;
  SpinLockHeld& operator=(const SpinLockHeld&) = delete;

 private:
  kernel::KSPIN_LOCK* lock_;
  kernel::KIRQL old_;
};

}  // namespace capdrv
