// How the thread bases wait for a thread to end: in 50 ms slices, nudging it
// awake again after each slice that timed out, until it ends or the wait fails.
#pragma once

#include "platform/win32/thread.h"

template <typename Nudge>
void WaitForThreadEnd(plat::Thread& thread, Nudge nudge) {
  constexpr uint32_t kSliceMs = 50;
  constexpr uint32_t kMaxSlices = 268'435'455;  // in effect, until it ends
  for (uint32_t slice = 0; slice < kMaxSlices; ++slice) {
    const plat::WaitStatus status = plat::WaitForSingleObject(thread, kSliceMs).status;
    if (status != plat::WaitStatus::kTimeout) return;
    nudge();
  }
}
