// How the writer's two rings make room for a new frame: the live ring drops
// its oldest frames up to a key frame, the pre-record buffer keeps the frames
// of the last seconds. The caller holds the ring's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SDK/storekit/writer/frame_ring.h"

namespace zorv::writer {

enum class StoreResult { kStored, kSkipped, kNoMemory };

// Told of every frame that an overrun drops from the live ring unwritten.
struct DropObserver {
  void (*dropped)(void* who, const uint8_t* frame, size_t size) = nullptr;
  void* who = nullptr;
};

// Live ring. On an overrun the oldest frames are dropped, and then the ones
// after them up to a frame of keyKind, so that the ring starts where decoding
// can. When that empties the ring, dropUntilKey is set: non-key pictures are
// skipped until a key frame comes (audio and MV frames are still stored).
// While the oldest frame is pinned (being written) and the new one would need
// its room, the new frame is dropped instead and dropUntilKey set; so is a
// non-key picture whose room would cost the ring its last key frame (the
// picture could not be decoded without it). A picture that is refused never
// makes room.
StoreResult StoreLiveFrame(FrameRing& ring, const uint8_t* frame, size_t size, uint16_t keyKind,
                           bool& dropUntilKey);
// The same in two steps: on kStored, *place is where the frame goes; the
// caller copies it there and commits it with FrameRing::Commit.
StoreResult ReserveLiveFrame(FrameRing& ring, size_t size, uint16_t kind, uint16_t keyKind,
                             bool& dropUntilKey, uint8_t** place, DropObserver observer = {});

// Pre-record buffer: frames older than preSeconds whole seconds before this
// one (u32 arithmetic, so an earlier time stamp makes every older frame look
// ancient) are dropped, then as many of the oldest as the new frame needs.
// While the oldest frames are still to be written by an open recording
// (keepOldest), nothing is dropped: a frame that finds no room is skipped.
StoreResult StorePreRecordFrame(FrameRing& ring, const uint8_t* frame, size_t size,
                                uint32_t preSeconds, bool keepOldest = false);

}  // namespace zorv::writer
