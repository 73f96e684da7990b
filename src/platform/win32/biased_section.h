// A re-entrant critical section for an object that one thread uses nearly all
// the time (a reader that a read thread pumps, a ring that only its producer
// fills). After a run of entries by one thread with no other thread between,
// the section is biased to that thread, which then enters and leaves with
// plain stores, no locked instruction. Every other thread goes through an
// inner CriticalSection and, while a bias stands, pauses it: it marks the
// section, passes every thread of the process through a full fence (the
// system's process-wide barrier) and waits for the biased thread to leave.
// The biased thread gives the bias up at its next entry; a bias comes back
// only after another run, a longer one each time a bias ended soon, so that
// threads that take turns on a section pay for a barrier seldom. A thread
// blocks only in platform waits (the inner section, an event), so the
// virtual clock sees it blocked.
//
// Why the biased thread B and another thread T never both get in. T holds
// the inner section, so T is the only one that writes `pause_` = 1 and only
// B writes `depth_` and gives the bias up (clearing `pause_`), under the inner
// section too.
//   B enters:  depth_ = 1; compiler fence; reads pause_; enters if it is 0,
//              else stores depth_ = 0, wakes T and takes the inner section.
//   T pauses:  pause_ = 1; process-wide barrier; waits until depth_ is 0.
//   B leaves:  depth_ = 0; compiler fence; reads pause_; wakes T if it is 1.
// The barrier runs a full fence on B between two of B's instructions (or B
// is not running, and its last switch was one). If B's read of pause_ comes
// after that point it reads 1 and B backs off; if it comes before, so does
// B's store of depth_ = 1, which T then reads, and T waits for B's leave.
// Likewise at the leave: either B's read of pause_ comes after the point and
// B wakes T, or its store of depth_ = 0 came before it and T reads 0: T never
// waits for a wake that does not come. pause_ stays 1 until B gives the bias
// up, so after one barrier no later T needs another. Only B moves the bias
// away from itself, in its own thread, so no thread acts on a bias that it
// no longer has. Without the barrier (ThreadSanitizer cannot see it) the
// marked store and read on each side are sequentially consistent instead,
// the classic form of the same argument; where the system has no barrier the
// section is never biased.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/plat_export.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/process_barrier.h"
#include "platform/win32/sync_objects.h"

namespace plat {

class PLAT_API BiasedSection {
 public:
  // Entries in a run by one thread before a first bias; a bias that ends
  // soon makes the next run needed longer, up to the longest.
  static constexpr uint32_t kFirstBiasRun = 256;
  static constexpr uint32_t kLongestBiasRun = 1u << 24;

  explicit BiasedSection(uint32_t firstBiasRun = kFirstBiasRun, uint32_t longestBiasRun = kLongestBiasRun);
  ~BiasedSection();
  BiasedSection(const BiasedSection&) = delete;
  BiasedSection& operator=(const BiasedSection&) = delete;

  void Enter() { EnterAs(CriticalSection::HeldBySelf()); }
  // Ignored when the calling thread does not hold the section.
  void Leave() { LeaveAs(CriticalSection::HeldBySelf()); }

  // Enter and Leave for the calling thread, whose CriticalSection::HeldBySelf()
  // is `self`.
  void EnterAs(uint64_t self) {
    if (owner_.load(std::memory_order_relaxed) == self) {
      const uint32_t depth = depth_.load(std::memory_order_relaxed);
      if (depth != 0) {
        depth_.store(depth + 1, std::memory_order_relaxed);
        return;
      }
      depth_.store(1, kMarkStore);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (pause_.load(kMarkLoad) == 0) {
        ++biasedEntries_;
        return;
      }
      BackOff();
    }
    EnterInner(self);
  }
  void LeaveAs(uint64_t self) {
    if (owner_.load(std::memory_order_relaxed) == self) {
      // A biased thread's entries that came through the inner section (before
      // the bias was its own) are left there, after those that did not.
      const uint32_t depth = depth_.load(std::memory_order_relaxed);
      if (depth > 1) {
        depth_.store(depth - 1, std::memory_order_relaxed);
        return;
      }
      if (depth == 1) {
        depth_.store(0, kLeaveStore);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (pause_.load(kMarkLoad) != 0) ownerLeft_.Set();
        return;
      }
    }
    inner_.LeaveAs(self);
  }

  // Holds a section for the length of a block, the thread key read once;
  // Unlock leaves it before the block's end.
  class Guard {
   public:
    explicit Guard(BiasedSection& section) : section_(&section), self_(CriticalSection::HeldBySelf()) {
      section_->EnterAs(self_);
    }
    ~Guard() { Unlock(); }
    void Unlock() {
      if (section_ == nullptr) return;
      section_->LeaveAs(self_);
      section_ = nullptr;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    BiasedSection* section_;
    const uint64_t self_;
  };

  // How often the section was biased to a thread (for tests).
  uint32_t BiasesGiven() const { return biasesGiven_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::memory_order kMarkStore =
      kThreadSanitizer ? std::memory_order_seq_cst : std::memory_order_relaxed;
  static constexpr std::memory_order kLeaveStore =
      kThreadSanitizer ? std::memory_order_seq_cst : std::memory_order_release;
  static constexpr std::memory_order kMarkLoad =
      kThreadSanitizer ? std::memory_order_seq_cst : std::memory_order_acquire;

  // The biased thread saw the pause: out again, waking the pausing thread.
  void BackOff();
  // The inner section, and then what the entry means for the bias.
  void EnterInner(uint64_t self);
  void PauseBias();
  void GiveUpBias(uint64_t self);
  void CountRun(uint64_t self);

  // Read on every entry; written by the thread it names (or to it).
  std::atomic<uint64_t> owner_{0};   // HeldBySelf() of the biased thread, 0 for none
  std::atomic<uint32_t> depth_{0};   // the biased thread's entries without the inner section
  std::atomic<uint32_t> pause_{0};   // 1: a bias is paused, until the biased thread gives it up
  uint64_t biasedEntries_ = 0;       // by the biased thread, since the bias
  // Under the inner section.
  uint64_t runner_ = 0;              // the thread of the current run
  uint32_t run_ = 0;                 // its entries in a row
  uint32_t biasRun_;                 // the run that earns a bias
  const uint32_t firstBiasRun_;
  const uint32_t longestBiasRun_;
  std::atomic<uint32_t> biasesGiven_{0};
  CriticalSection inner_;
  Event ownerLeft_{false, false};  // set when the biased thread leaves a paused bias
};

}  // namespace plat
