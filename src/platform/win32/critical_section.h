// Re-entrant critical section (EnterCriticalSection / LeaveCriticalSection):
// the thread that holds it may enter again and must leave as often. A free
// section is taken with one compare-exchange and left with one exchange, on a
// word that holds the holder's thread key and a mark for threads waiting; a
// contended Enter blocks in a platform wait, so the virtual clock counts a
// worker in it as blocked.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/plat_export.h"
#include "platform/win32/sync_objects.h"

namespace plat {

class PLAT_API CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  bool TryEnter();
  // Ignored when the calling thread does not hold the section.
  void Leave();

 private:
  void EnterContended(uint64_t self);

  // The holder's thread key shifted up by one, 0 when free; bit 0 is the
  // waiter mark: someone is blocked (or about to block) in Enter.
  std::atomic<uint64_t> word_{0};
  uint32_t recursion_ = 0;        // read and written by the holder only
  Event released_{false, false};  // set by a Leave that saw the waiter mark
};

}  // namespace plat
