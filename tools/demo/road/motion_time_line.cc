#include "motion_time_line.h"

#include <utility>

namespace road {

void MotionTimeLine::Add(MotionResult r) {
  if (r.channel >= channels_.size()) return;
  Channel& ch = channels_[r.channel];
  if (!ch.anchored) {
    ch.unstamped.push_back(std::move(r));
    return;
  }
  Stamp(ch, std::move(r));
}

void MotionTimeLine::Anchor(uint32_t c, uint32_t ms, uint16_t captureChipTime) {
  if (c >= channels_.size() || channels_[c].anchored) return;
  Channel& ch = channels_[c];
  ch.anchored = true;
  ch.firstMs = ms;
  ch.firstChipTime = captureChipTime;
  ch.handedOutTo = ms;
  while (!ch.unstamped.empty()) {
    Stamp(ch, std::move(ch.unstamped.front()));
    ch.unstamped.pop_front();
  }
}

// The chip's time is 16 bits of milliseconds: the first result is placed
// within half a lap of the first picture, each later one after the one
// before it (they come a tick apart).
void MotionTimeLine::Stamp(Channel& ch, MotionResult r) {
  uint32_t ms = 0;
  if (!ch.stamped) {
    ms = ch.firstMs + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(r.chipTime - ch.firstChipTime)));
  } else {
    ms = ch.lastMs + static_cast<uint16_t>(r.chipTime - ch.lastChipTime);
  }
  ch.stamped = true;
  ch.lastMs = ms;
  ch.lastChipTime = r.chipTime;
  if (static_cast<int32_t>(ms - ch.firstMs) < 0) return;  // before the recording's first picture
  if (static_cast<int32_t>(ms - ch.handedOutTo) < 0) {
    ++late_;
    return;
  }
  ch.ready.push_back({ms, std::move(r)});
}

std::vector<StampedMotion> MotionTimeLine::Before(uint32_t c, uint32_t ms) {
  std::vector<StampedMotion> out;
  if (!Anchored(c)) return out;
  Channel& ch = channels_[c];
  while (!ch.ready.empty() && static_cast<int32_t>(ch.ready.front().ms - ms) < 0) {
    out.push_back(std::move(ch.ready.front()));
    ch.ready.pop_front();
  }
  if (static_cast<int32_t>(ms - ch.handedOutTo) > 0) ch.handedOutTo = ms;
  return out;
}

}  // namespace road
