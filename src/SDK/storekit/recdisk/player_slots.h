// The process-wide table of recorder-disk player slots: 128 marks, one per
// player index, taken for good by a reader's first open; one slot per player
// index holding all the reading state of that reader; and the routines that
// set and query a slot. Only taking a mark is locked (the library's global
// lock); calls on one reader must not overlap. Each slot builds its frames in
// a buffer of its own, so readers on different threads do not share one.
#pragma once

#include <cstdint>

#include "disk_records.h"
#include "zorv_types.h"

// The names a reader opens: at most 10, each in a field of 260 characters.
struct ZORV_DEV_OPEN_LIST {
  char names[zorv::recdisk::kMaxOpenNames][zorv::recdisk::kNameCapacity];
  int32_t count;
};

namespace zorv::recdisk {

// A place in the opened list: recording, GOP and 'x' entry.
struct DiskPoint {
  int32_t recording;
  int32_t gop;
  int32_t entry;
  bool operator==(const DiskPoint&) const = default;
};

// A GOP or entry index that stands for the last one of the recording or GOP.
constexpr int32_t kFromEnd = INT32_MAX;
// Bounds that admit every payload offset or time stamp (the backward restart).
constexpr int64_t kNoOffsetBound = INT64_MAX;
constexpr uint32_t kNoTimeBound = 0xFFFFFFFFu;

}  // namespace zorv::recdisk

struct ZORV_FM_PLAYER {
  int32_t id;               // the player index that owns the slot
  uint32_t currentTime;     // last video time stamp delivered, a seek's target, or a restart's bound
  uint8_t loop;
  uint8_t forward;          // 1 forwards (initial), 0 backwards
  uint8_t keyOnly;
  int64_t lastEnd;          // run-relative payload offset that bounds the next record
  uint8_t seekPending;      // cleared by the first video record taken at the target
  int32_t gopIndex;         // where the next read resumes
  int32_t entryIndex;
  uint32_t position;        // time stamp of the last video record delivered
  uint8_t previousForward;  // the direction of the previous SendFrameData
  ZORV_FILE_INFO span;
  ZORV_DEV_OPEN_LIST list;
  uint32_t firstTimes[zorv::recdisk::kMaxOpenNames];
  uint32_t lastTimes[zorv::recdisk::kMaxOpenNames];
  uint8_t opened[zorv::recdisk::kMaxOpenNames];  // found by the open; reading passes over the rest
  int32_t currentRecording;  // -1 before the first, count past the last
  zorv::recdisk::DiskPoint stop;    // first entry of the last frame delivered outside a reverse step
  zorv::recdisk::DiskPoint target;  // first entry of the frame the running reverse step ends with
  uint8_t targetSet;
  uint8_t reverseMode;      // a reverse step is under way
  uint8_t seekFresh;        // a seek that no read has started from yet
};

namespace zorv::recdisk {

// The slot of player index p, or null (p outside 0-127).
ZORV_FM_PLAYER* SlotOf(int32_t playerIndex);
// The slot's frame buffer (kFrameBufferSize bytes); allocated on first need,
// null when that fails.
uint8_t* FrameBufferOf(int32_t playerIndex);
// Takes the first free mark under the global lock: the player index, or -1
// when all 128 are taken (nothing is touched then).
int32_t ClaimPlayerIndex();
// Which marks are taken (for tests).
bool MarkTaken(int32_t playerIndex);

}  // namespace zorv::recdisk

int ZORV_FM_PLAY_SearchPlayerByFd(int32_t playerIndex);
int ZORV_FM_PLAY_GetPlayerIndex(int32_t playerIndex);
int ZORV_FM_PLAY_InitPlayer(int32_t playerIndex);
const ZORV_FILE_INFO* ZORV_FM_PLAY_GetFileInfo(int32_t playerIndex);
int64_t ZORV_FM_PLAY_GetTimePosition(int32_t playerIndex);
int ZORV_FM_PLAY_SetTimePosition(int32_t playerIndex, uint32_t ms);
int ZORV_FM_PLAY_SetSeek(int32_t playerIndex, float fraction);
int ZORV_FM_PLAY_SetReadKeyFrame(int32_t playerIndex, uint8_t keyOnly);
int ZORV_FM_PLAY_SetReadOrder(int32_t playerIndex, uint8_t forward);
int ZORV_FM_PLAY_SetLoop(int32_t playerIndex, uint8_t loop);
