#include "platform/sound/capture_buffer.h"

#include <algorithm>

namespace plat::sound {

namespace {

// The cursor has passed offset o of the buffer when `captured` exceeds it:
// the counts o + 1, o + 1 + size, ... are where it does.
uint64_t PassesUpTo(uint64_t captured, uint32_t offset, uint32_t size) {
  return captured <= offset ? 0 : (captured - offset - 1) / size + 1;
}

}  // namespace

void CaptureBuffer::Advance(uint64_t n) {
  const uint64_t before = captured;
  captured += n;
  if (notifications.empty()) return;
  struct Pass {
    uint64_t at;
    Event* event;
  };
  std::vector<Pass> passes;
  for (const Notification& p : notifications) {
    const uint64_t was = PassesUpTo(before, p.offset, size);
    if (PassesUpTo(captured, p.offset, size) > was) {
      passes.push_back({p.offset + 1 + was * size, p.event});  // its first pass in this step
    }
  }
  std::sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) { return a.at < b.at; });
  for (const Pass& p : passes) p.event->Set();
  notificationsSet += passes.size();
}

uint64_t CaptureBuffer::NextNotificationAt() const {
  uint64_t next = UINT64_MAX;
  for (const Notification& p : notifications) {
    next = std::min(next, p.offset + 1 + PassesUpTo(captured, p.offset, size) * size);
  }
  return next;
}

}  // namespace plat::sound
