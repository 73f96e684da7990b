// Re-entrant critical section (EnterCriticalSection / LeaveCriticalSection):
// the thread that holds it may enter again and must leave as often. Free
// sections are taken without the wait lock; a contended Enter blocks in a
// platform wait, so the virtual clock counts a worker in it as blocked.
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
  bool TryTake(uint64_t self);

  std::atomic<uint64_t> owner_{0};    // CurrentThreadKey() of the holder, 0 when free
  uint32_t recursion_ = 0;            // read and written by the holder only
  std::atomic<uint32_t> waiting_{0};  // threads blocked (or about to block) in Enter
  Event released_{false, false};      // set by a Leave that saw someone waiting
};

}  // namespace plat
