/*
 * Holds fixed tables indexed by player index: a claim mark, a reader slot and a frame buffer that
 * is made on first use. It also holds the routines that reset, look up and steer one slot. A
 * reader takes an index with ClaimPlayerIndex, and InitPlayer then zeroes the slot and stamps its
 * id. Owned, and through it SearchPlayerByFd, GetPlayerIndex and every setter, accepts an index
 * only when the slot's id equals it. Both seeks go through SeekTo, which puts the target time in
 * currentTime and resets the resume point so the next read starts over.
 */
#include "player_slots.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "SDK/storekit/library/global_lock.h"
#include "disk_log.h"

using zorv::recdisk::Log;
using zorv::recdisk::LogTo;

namespace zorv::recdisk {

namespace {
// Nonzero means the index is claimed; read and written here only under the global lock.
int32_t marks[kPlayerSlots];
ZORV_FM_PLAYER players[kPlayerSlots];
// Null until FrameBufferOf first succeeds for that index.
std::unique_ptr<uint8_t[]> frameBuffers[kPlayerSlots];

bool InRange(int32_t p) { return p >= 0 && p < kPlayerSlots; }
}  // namespace

ZORV_FM_PLAYER* SlotOf(int32_t p) { return InRange(p) ? &players[p] : nullptr; }

uint8_t* FrameBufferOf(int32_t p) {
  if (!InRange(p)) return nullptr;
  // Nothrow new with () zero-fills the buffer; on failure the entry stays null, null is returned,
  // and the next call tries again.
  if (frameBuffers[p] == nullptr) frameBuffers[p].reset(new (std::nothrow) uint8_t[kFrameBufferSize]());
  return frameBuffers[p].get();
}

int32_t ClaimPlayerIndex() {
  ZORVAutoLock lock(StorekitGlobalLock());
  // The scan starts at 0, so the lowest free index is handed out. The mark is set before the lock
  // is released, so two callers never get the same index.
  for (int32_t i = 0; i < kPlayerSlots; ++i) {
    if (marks[i] == 0) {
      marks[i] = 1;
      return i;
    }
  }
  return -1;
}

bool MarkTaken(int32_t p) {
  ZORVAutoLock lock(StorekitGlobalLock());
  return InRange(p) && marks[p] != 0;
}

}  // namespace zorv::recdisk

namespace {

// The slot of p when it is p's: slot p serves player index p only.
ZORV_FM_PLAYER* Owned(int32_t p) {
  ZORV_FM_PLAYER* s = zorv::recdisk::SlotOf(p);
  // SlotOf checks the range. The id check refuses a slot not yet stamped: it still holds id 0 from
  // static zeroing, so for p = 5 it fails.
  return s != nullptr && s->id == p ? s : nullptr;
}

ZORV_FM_PLAYER* SlotForSetter(int32_t p) {
  // Setters require the same ownership that GetPlayerIndex checks, and that check also logs the
  // lookup.
  return ZORV_FM_PLAY_GetPlayerIndex(p) < 0 ? nullptr : zorv::recdisk::SlotOf(p);
}

// The common part of both seeks: offset ms from the current recording's
// first time. A current recording past either end of the list (after reading
// ran out) is taken as the first, so that no time outside the table is read.
void SeekTo(ZORV_FM_PLAYER& s, uint32_t ms) {
  const int32_t count = s.list.count;
  // For example, after reading ran past a 3-name list, currentRecording is 3; it is reset to 0
  // before firstTimes is indexed.
  if (s.currentRecording < 0 || s.currentRecording >= count) s.currentRecording = 0;
  // An empty list has no first time, so the target is ms itself.
  const uint32_t first = count > 0 ? s.firstTimes[s.currentRecording] : 0;
  s.currentTime = first + ms;
  // With the bound and the GOP and entry place cleared, the next read resumes from GOP 0, entry 0
  // instead of the old place.
  s.lastEnd = 0;
  s.gopIndex = 0;
  s.entryIndex = 0;
  s.seekPending = 1;
  s.seekFresh = 1;
  // A seek also ends any reverse step under way.
  s.reverseMode = 0;
}

}  // namespace

int ZORV_FM_PLAY_SearchPlayerByFd(int32_t p) {
  if (Owned(p) != nullptr) {
    Log(LogTo::kStderr, "----%s, find the player fd, i = %d, fd: %x----\n", "ZORV_FM_PLAY_SearchPlayerByFd", p,
        static_cast<unsigned>(p));
    return p;
  }
  Log(LogTo::kStderr, "----%s, not find the player fd----\n", "ZORV_FM_PLAY_SearchPlayerByFd");
  return -1;
}

int ZORV_FM_PLAY_GetPlayerIndex(int32_t p) {
  if (Owned(p) != nullptr) {
    Log(LogTo::kStderr, "---%s,a exit index:%d-\n", "ZORV_FM_PLAY_GetPlayerIndex", p);
    return p;
  }
  Log(LogTo::kStderr, "---%s, %d, fail--\n", "ZORV_FM_PLAY_GetPlayerIndex", p);
  return -1;
}

int ZORV_FM_PLAY_InitPlayer(int32_t p) {
  ZORV_FM_PLAYER* s = zorv::recdisk::SlotOf(p);
  if (s == nullptr) return 0;
  // Zeroing wipes the list, the span, the times and all positions, so a reopened slot keeps
  // nothing from the previous open. An out-of-range p is ignored but still reports 0.
  std::memset(s, 0, sizeof *s);
  s->id = p;
  // Forwards is the starting direction, and previousForward starts equal to it.
  s->forward = 1;
  s->previousForward = 1;
  return 0;
}

const ZORV_FILE_INFO* ZORV_FM_PLAY_GetFileInfo(int32_t p) {
  if (ZORV_FM_PLAY_SearchPlayerByFd(p) < 0) return nullptr;
  // Returns a pointer into the slot rather than a copy, so a later open of the same index changes
  // what it shows.
  return &zorv::recdisk::SlotOf(p)->span;
}

int64_t ZORV_FM_PLAY_GetTimePosition(int32_t p) {
  if (ZORV_FM_PLAY_SearchPlayerByFd(p) < 0) return 0;
  const ZORV_FM_PLAYER& s = *zorv::recdisk::SlotOf(p);
  // A position above the list's total duration is reported as -1, not clamped.
  if (s.position > s.span.duration) {
    Log(LogTo::kStderr, "fun:%s,line:%d, get timeposition > open file totle time\n",
        "ZORV_FM_PLAY_GetTimePosition", __LINE__);
    return -1;
  }
  return s.position;
}

int ZORV_FM_PLAY_SetTimePosition(int32_t p, uint32_t ms) {
  ZORV_FM_PLAYER* s = SlotForSetter(p);
  if (s == nullptr) return -1;
  // ms is an offset into the whole list, 0 to 60000 for a 60000 ms span. Anything above that is
  // refused and the slot is left untouched.
  if (ms > s->span.duration) {
    Log(LogTo::kStderr, "fun:%s,line:%d, set timeposition > open file totle time\n",
        "ZORV_FM_PLAY_SetTimePosition", __LINE__);
    return -1;
  }
  SeekTo(*s, ms);
  Log(LogTo::kStderr, "fun:%s,line:%d, set timeposition is= %ld\n", "ZORV_FM_PLAY_SetTimePosition",
      __LINE__, static_cast<long>(s->currentTime));
  return 0;
}

int ZORV_FM_PLAY_SetSeek(int32_t p, float fraction) {
  ZORV_FM_PLAYER* s = SlotForSetter(p);
  if (s == nullptr) return -1;
  // The arithmetic takes a fraction from 0 to 1 of the duration.
  if (!(fraction >= 0.0f && fraction <= 1.0f)) {
    // Also reached for NaN, because every comparison with NaN is false.
    Log(LogTo::kStderr, "fun:%s,line:%d, set seek fPercent is overflow\n", "ZORV_FM_PLAY_SetSeek", __LINE__);
    return -1;
  }
  // The duration is divided by 10 before scaling. With an integer duration of 12345 and a fraction
  // of 0.5 this gives 0.5 × 10 × 1234 = 6170, and trunc drops any part of a millisecond.
  const double offset = std::trunc(static_cast<double>(fraction) * 10.0 * (s->span.duration / 10));
  SeekTo(*s, static_cast<uint32_t>(offset));
  return 0;
}

int ZORV_FM_PLAY_SetReadKeyFrame(int32_t p, uint8_t keyOnly) {
  ZORV_FM_PLAYER* s = SlotForSetter(p);
  if (s == nullptr) return -1;
  s->keyOnly = keyOnly;
  // Changing key-only mode abandons a reverse step under way.
  s->reverseMode = 0;
  return 0;
}

int ZORV_FM_PLAY_SetReadOrder(int32_t p, uint8_t forward) {
  ZORV_FM_PLAYER* s = SlotForSetter(p);
  if (s == nullptr) return -1;
  s->forward = forward;
  // A new direction also ends a running reverse step.
  s->reverseMode = 0;
  return 0;
}

int ZORV_FM_PLAY_SetLoop(int32_t p, uint8_t loop) {
  ZORV_FM_PLAYER* s = SlotForSetter(p);
  if (s == nullptr) return -1;
  // reverseMode is left as it is here, unlike in the other setters.
  s->loop = loop;
  return 0;
}
