#include "SDK/storekit/writer/ring_policies.h"

#include "zorv_frame.h"
#include "zorv_le.h"

namespace zorv::writer {

namespace {

uint16_t KindOf(const uint8_t* frame) { return LoadLE16(frame + 4); }
uint32_t TimeStampOf(const uint8_t* frame) { return LoadLE32(frame + 12); }

bool IsNonKeyVideo(uint16_t kind) {
  return kind == ZORV_KIND_VIDEO_NONKEY || kind == ZORV_KIND_VIDEO2_NONKEY;
}

StoreResult StoreWhole(FrameRing& ring, const uint8_t* frame, size_t size) {
  return ring.Store(frame, size) ? StoreResult::kStored : StoreResult::kNoMemory;
}

}  // namespace

StoreResult StoreLiveFrame(FrameRing& ring, const uint8_t* frame, size_t size, uint16_t keyKind,
                           bool& dropUntilKey) {
  if (size > ring.Capacity()) return StoreResult::kSkipped;
  bool dropped = false;
  while (!ring.Fits(size)) {
    if (ring.Pinned()) {
      // The oldest frame is being written and cannot go: this one is
      // dropped instead, and pictures after it until a key frame.
      dropUntilKey = true;
      return StoreResult::kSkipped;
    }
    ring.DropOldest();
    dropped = true;
  }
  if (dropped) {
    size_t oldestSize = 0;
    const uint8_t* oldest;
    while ((oldest = ring.Oldest(&oldestSize)) != nullptr && KindOf(oldest) != keyKind) {
      ring.DropOldest();
    }
    if (ring.Empty()) dropUntilKey = true;
  }
  const uint16_t kind = KindOf(frame);
  if (dropUntilKey) {
    if (IsNonKeyVideo(kind)) return StoreResult::kSkipped;
    if (kind == keyKind) dropUntilKey = false;
  }
  return StoreWhole(ring, frame, size);
}

StoreResult StorePreRecordFrame(FrameRing& ring, const uint8_t* frame, size_t size,
                                uint32_t preSeconds) {
  if (size > ring.Capacity()) return StoreResult::kSkipped;
  const uint32_t now = TimeStampOf(frame);
  size_t oldestSize = 0;
  const uint8_t* oldest;
  while ((oldest = ring.Oldest(&oldestSize)) != nullptr) {
    if ((now - TimeStampOf(oldest)) / 1000 <= preSeconds) break;
    ring.DropOldest();
  }
  while (!ring.Fits(size)) ring.DropOldest();
  return StoreWhole(ring, frame, size);
}

}  // namespace zorv::writer
