#include "SDK/storekit/writer/ring_policies.h"

#include <cstring>

#include "zorv_frame.h"
#include "zorv_le.h"

namespace zorv::writer {

namespace {

uint16_t KindOf(const uint8_t* frame) { return LoadLE16(frame + 4); }
uint32_t TimeStampOf(const uint8_t* frame) { return LoadLE32(frame + 12); }

bool IsNonKeyVideo(uint16_t kind) {
  return kind == ZORV_KIND_VIDEO_NONKEY || kind == ZORV_KIND_VIDEO2_NONKEY;
}

void DropOldestLive(FrameRing& ring, const DropObserver& observer) {
  size_t size = 0;
  const uint8_t* oldest = ring.Oldest(&size);
  if (oldest != nullptr && observer.dropped != nullptr) observer.dropped(observer.who, oldest, size);
  ring.DropOldest();
}

}  // namespace

StoreResult StoreLiveFrame(FrameRing& ring, const uint8_t* frame, size_t size, uint16_t keyKind,
                           bool& dropUntilKey) {
  uint8_t* place = nullptr;
  const StoreResult result = ReserveLiveFrame(ring, size, KindOf(frame), keyKind, dropUntilKey, &place);
  if (result == StoreResult::kStored) {
    std::memcpy(place, frame, size);
    ring.Commit();
  }
  return result;
}

StoreResult ReserveLiveFrame(FrameRing& ring, size_t size, uint16_t kind, uint16_t keyKind,
                             bool& dropUntilKey, uint8_t** place, DropObserver observer) {
  if (size > ring.Capacity()) return StoreResult::kSkipped;
  bool dropped = false;
  while (!ring.Fits(size)) {
    if (ring.Pinned()) {
      // The oldest frame is being written and cannot go: this one is
      // dropped instead, and pictures after it until a key frame.
      dropUntilKey = true;
      return StoreResult::kSkipped;
    }
    DropOldestLive(ring, observer);
    dropped = true;
  }
  if (dropped) {
    size_t oldestSize = 0;
    const uint8_t* oldest;
    while ((oldest = ring.Oldest(&oldestSize)) != nullptr && KindOf(oldest) != keyKind) {
      DropOldestLive(ring, observer);
    }
    if (ring.Empty()) dropUntilKey = true;
  }
  if (dropUntilKey) {
    if (IsNonKeyVideo(kind)) return StoreResult::kSkipped;
    if (kind == keyKind) dropUntilKey = false;
  }
  *place = ring.Reserve(size);
  return *place != nullptr ? StoreResult::kStored : StoreResult::kNoMemory;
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
  return ring.Store(frame, size) ? StoreResult::kStored : StoreResult::kNoMemory;
}

}  // namespace zorv::writer
