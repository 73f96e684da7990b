#include "SDK/storekit/writer/ring_policies.h"

#include <cstring>

#include "SDK/storekit/writer/frame_fields.h"

namespace zorv::writer {

namespace {

void DropOldestLive(FrameRing& ring, const DropObserver& observer) {
  size_t size = 0;
  const uint8_t* oldest = ring.Oldest(&size);
  if (oldest != nullptr && observer.dropped != nullptr) observer.dropped(observer.who, oldest, size);
  ring.DropOldest();
}

// Drops the oldest frames until one of `size` fits, then the frames after
// them up to a frame of keyKind. The ring must not be pinned.
void MakeRoom(FrameRing& ring, size_t size, uint16_t keyKind, const DropObserver& observer) {
  if (ring.Fits(size)) return;
  while (!ring.Fits(size)) DropOldestLive(ring, observer);
  size_t oldestSize = 0;
  const uint8_t* oldest;
  while ((oldest = ring.Oldest(&oldestSize)) != nullptr && KindOf(oldest) != keyKind) {
    DropOldestLive(ring, observer);
  }
}

// Whether making room for a frame of `size` would drop a key frame and leave
// the ring empty, so that a picture stored after it could not be decoded.
// Looked at by dropping and rewinding, so that the answer is the drop's own.
bool MakingRoomLosesTheKey(FrameRing& ring, size_t size, uint16_t keyKind) {
  struct Seen {
    uint16_t keyKind;
    bool droppedKey;
  } seen{keyKind, false};
  const DropObserver watch{[](void* who, const uint8_t* frame, size_t) {
                             auto* s = static_cast<Seen*>(who);
                             if (KindOf(frame) == s->keyKind) s->droppedKey = true;
                           },
                           &seen};
  const FrameRing::ReadMark mark = ring.Mark();
  MakeRoom(ring, size, keyKind, watch);
  const bool lost = seen.droppedKey && ring.Empty();
  ring.Rewind(mark);
  return lost;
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
  // A picture that is refused makes no room: the frames it would push out
  // stay for the writer.
  if (dropUntilKey && IsNonKeyVideo(kind)) return StoreResult::kSkipped;
  if (!ring.Fits(size)) {
    // The oldest frame is being written and cannot go, or making room would
    // throw the ring's key frames away for a picture that depends on them:
    // this one is dropped instead, and pictures after it until a key frame.
    if (ring.Pinned() || (IsNonKeyVideo(kind) && MakingRoomLosesTheKey(ring, size, keyKind))) {
      dropUntilKey = true;
      return StoreResult::kSkipped;
    }
    MakeRoom(ring, size, keyKind, observer);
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
                                uint32_t preSeconds, bool keepOldest) {
  if (size > ring.Capacity()) return StoreResult::kSkipped;
  const uint32_t now = TimeStampOf(frame);
  size_t oldestSize = 0;
  const uint8_t* oldest;
  while (!keepOldest && (oldest = ring.Oldest(&oldestSize)) != nullptr) {
    if ((now - TimeStampOf(oldest)) / 1000 <= preSeconds) break;
    ring.DropOldest();
  }
  while (!ring.Fits(size)) {
    if (keepOldest) return StoreResult::kSkipped;
    ring.DropOldest();
  }
  return ring.Store(frame, size) ? StoreResult::kStored : StoreResult::kNoMemory;
}

}  // namespace zorv::writer
