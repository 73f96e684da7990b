// The tick lock: the periodic tick's work (the delayed capture enable, the
// snapshots, the motion results, the previews and the status events) runs
// under it, so that two ticks never overlap. The tick stays masked while its
// DPC runs, but a configuration request that rewrites the interrupt enable
// mask from the driver's copy of it (audio interrupts, the preview DMA)
// unmasks it again, and the next tick's DPC may then start on another
// processor while this one still runs. Taken at dispatch level; whoever
// needs the tick's state to hold still takes it as well.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

inline KSPIN_LOCK* TickLockOf(DEVICE_EXTENSION* ext) { return &ext->TickLock; }

// Holds the tick lock for its scope; the caller runs at dispatch level (a DPC).
class TickLockHeld {
 public:
  explicit TickLockHeld(DEVICE_EXTENSION* ext) : lock_(TickLockOf(ext)) { KeAcquireSpinLockAtDpcLevel(lock_); }
  ~TickLockHeld() { KeReleaseSpinLockFromDpcLevel(lock_); }
  TickLockHeld(const TickLockHeld&) = delete;
  TickLockHeld& operator=(const TickLockHeld&) = delete;

 private:
  KSPIN_LOCK* lock_;
};

}  // namespace capdrv
