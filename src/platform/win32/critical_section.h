// Re-entrant critical section (EnterCriticalSection / LeaveCriticalSection):
// the thread that holds it may enter again and must leave as often. A free
// section is taken with one compare-exchange and left with one exchange, on a
// word that holds the holder's thread key and a mark for threads waiting; a
// contended Enter blocks in a platform wait, so the virtual clock counts a
// worker in it as blocked. The uncontended paths are inline: a lock taken for
// every frame costs its two locked instructions and little else.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/plat_export.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread_key.h"

namespace plat {

class PLAT_API CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { EnterAs(HeldBySelf()); }
  bool TryEnter();
  // Ignored when the calling thread does not hold the section.
  void Leave() { LeaveAs(HeldBySelf()); }

  // The word of a section that the calling thread holds (without the waiter
  // mark): a caller that enters and leaves in one call reads it once.
  static uint64_t HeldBySelf() { return detail::ThreadKey() << 1; }
  // Enter and Leave for the calling thread, whose HeldBySelf() is `self`.
  void EnterAs(uint64_t self) {
    uint64_t seen = 0;
    if (word_.compare_exchange_strong(seen, self, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      recursion_ = 1;
      return;
    }
    EnterHeldOrContended(self, seen);
  }
  void LeaveAs(uint64_t self) {
    if ((word_.load(std::memory_order_relaxed) & ~kWaiterMark) != self) return;
    if (--recursion_ > 0) return;
    if ((word_.exchange(0, std::memory_order_release) & kWaiterMark) != 0) WakeWaiter();
  }

  // Holds a section for the length of a block, the thread key read once.
  class Guard {
   public:
    explicit Guard(CriticalSection& section) : section_(section), self_(HeldBySelf()) {
      section_.EnterAs(self_);
    }
    ~Guard() { section_.LeaveAs(self_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CriticalSection& section_;
    const uint64_t self_;
  };

 private:
  static constexpr uint64_t kWaiterMark = 1;

  // The compare-exchange found the word taken: `seen` is what it held.
  void EnterHeldOrContended(uint64_t self, uint64_t seen);
  void EnterContended(uint64_t self);
  void WakeWaiter();

  // The holder's thread key shifted up by one, 0 when free; bit 0 is the
  // waiter mark: someone is blocked (or about to block) in Enter.
  std::atomic<uint64_t> word_{0};
  uint32_t recursion_ = 0;        // read and written by the holder only
  Event released_{false, false};  // set by a Leave that saw the waiter mark
};

}  // namespace plat
