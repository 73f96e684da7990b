// Each channel's motion results put on the time line of its main stream's
// pictures: a result is stamped with its chip time moved by the channel's
// first picture (its time stamp less the chip time of its capture), and
// handed out in time order just before the first picture stamped after it.
// A result is stamped only from the chip's time and the first picture, so
// the same card run stamps it the same, however the threads were scheduled.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "motion_reader.h"

namespace road {

struct StampedMotion {
  uint32_t ms = 0;
  MotionResult result;
};

class MotionTimeLine {
 public:
  explicit MotionTimeLine(size_t channels) : channels_(channels) {}

  // A result as read, in the driver's order; results of channels out of
  // range are left out.
  void Add(MotionResult r);
  // Channel c's first main picture: its time stamp and the chip time of the
  // capture it was encoded from. Later calls change nothing.
  void Anchor(uint32_t c, uint32_t ms, uint16_t captureChipTime);
  bool Anchored(uint32_t c) const { return c < channels_.size() && channels_[c].anchored; }
  // Channel c's results stamped before ms (and not before the first
  // picture), oldest first; they leave the time line, and so do the ones
  // stamped before the first picture.
  std::vector<StampedMotion> Before(uint32_t c, uint32_t ms);
  // Results that came stamped before a time already handed out: left out,
  // as they would have stood out of order (a reader that lagged behind the
  // pictures, on the real clock).
  uint64_t Late() const { return late_; }

 private:
  struct Channel {
    bool anchored = false;
    uint32_t firstMs = 0;
    uint16_t firstChipTime = 0;
    bool stamped = false;     // a result has been stamped
    uint32_t lastMs = 0;      // and the last one's stamp
    uint16_t lastChipTime = 0;
    uint32_t handedOutTo = 0;  // Before has handed out all stamped before this
    std::deque<MotionResult> unstamped;  // before the anchor
    std::deque<StampedMotion> ready;      // stamped, not yet handed out
  };
  void Stamp(Channel& ch, MotionResult r);

  std::vector<Channel> channels_;
  uint64_t late_ = 0;
};

}  // namespace road
