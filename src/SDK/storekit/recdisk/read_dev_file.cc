/*
 * Implements the ZORV_ReadFile interface for recorder-disk playback by forwarding each call to the
 * ZORV_FM_PLAY_* routines for this reader's player index. OpenFile claims an index on its first
 * call and keeps it for all later calls. It checks and copies the names into a fixed open list,
 * then opens that list into the slot. Every other call needs the index and otherwise returns
 * ZORV_ERR_GENERAL. GetNextFrame turns the frame header in the slot's buffer into a total size and
 * a time relative to the list's first time stamp.
 */
#include "read_dev_file.h"

#include <cstring>
#include <new>

#include "disk_log.h"
#include "frame_read.h"
#include "play_open.h"
#include "player_slots.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace {
constexpr const char kOpen[] = "ZORV_FM_PLAY_Open";
}  // namespace

int ZORVReadDevFile::OpenFile(const char* const* names, int32_t count, ZORV_FILE_INFO* info) {
  // A null names array is accepted only with count 0, which opens an empty list.
  if (count < 0 || (names == nullptr && count > 0)) return ZORV_ERR_INVALID_ARG;
  if (playerIndex_ < 0) {
    // Only the first OpenFile claims an index; a reopen reuses the same index and slot.
    playerIndex_ = zorv::recdisk::ClaimPlayerIndex();
    if (playerIndex_ < 0) {  // every mark is taken: no slot is touched
      if (info != nullptr) *info = ZORV_FILE_INFO{};
      ZORV_DISK_FAIL_LINE(kOpen);
      return ZORV_ERR_OPEN;
    }
  }
  ZORV_DEV_OPEN_LIST list{};
  list.count = count;
  // More than kMaxOpenNames names is refused before anything is copied, because the list holds no
  // more than that.
  bool refused = count > zorv::recdisk::kMaxOpenNames;
  for (int32_t i = 0; i < count && !refused; ++i) {
    // A null name, or one that does not fit its 260-character field.
    if (names[i] == nullptr || strnlen(names[i], zorv::recdisk::kNameCapacity) >= zorv::recdisk::kNameCapacity) {
      refused = true;
      break;
    }
    // strnlen already bounded the length below kNameCapacity, so the name and its terminator fit
    // the field.
    std::strcpy(list.names[i], names[i]);
  }
  if (refused) {
    // Resetting the slot drops the previous open, so a refused reopen leaves no old list or span
    // behind.
    ZORV_FM_PLAY_InitPlayer(playerIndex_);
    if (info != nullptr) *info = ZORV_FILE_INFO{};
    ZORV_DISK_FAIL_LINE(kOpen);
    return ZORV_ERR_OPEN;
  }
  ZORV_FILE_INFO local{};
  int result;
  try {
    // Open writes into local even when it fails partway through the list, so info then carries
    // what was summed up to that point.
    result = ZORV_FM_PLAY_Open(playerIndex_, list, &local);
  } catch (const std::bad_alloc&) {
    // An allocation failure while opening is reported as an open error.
    result = ZORV_ERR_OPEN;
  }
  if (info != nullptr) *info = local;
  return result;
}

int ZORVReadDevFile::CloseFile() { return ZORV_OK; }  // nothing is held open between calls

int ZORVReadDevFile::GetFileInfo(ZORV_FILE_INFO* info) {
  if (playerIndex_ < 0) return ZORV_ERR_GENERAL;
  if (info == nullptr) return ZORV_ERR_INVALID_ARG;
  const ZORV_FILE_INFO* span = ZORV_FM_PLAY_GetFileInfo(playerIndex_);
  *info = span != nullptr ? *span : ZORV_FILE_INFO{};
  return ZORV_OK;
}

int ZORVReadDevFile::GetPosition(uint32_t* ms) {
  if (playerIndex_ < 0) return ZORV_ERR_GENERAL;
  if (ms == nullptr) return ZORV_ERR_INVALID_ARG;
  *ms = static_cast<uint32_t>(ZORV_FM_PLAY_GetTimePosition(playerIndex_));
  return ZORV_OK;
}

int ZORVReadDevFile::SetPosition(uint32_t ms) {
  if (playerIndex_ < 0) return ZORV_ERR_GENERAL;
  return ZORV_FM_PLAY_SetTimePosition(playerIndex_, ms);
}

int ZORVReadDevFile::Seek(float fraction) {
  if (playerIndex_ < 0) return ZORV_ERR_GENERAL;
  return ZORV_FM_PLAY_SetSeek(playerIndex_, fraction);
}

int ZORVReadDevFile::SetLoop(uint8_t loop) {
  if (playerIndex_ < 0) return ZORV_ERR_GENERAL;
  // Any nonzero flag is stored as 1, here and in the two setters below.
  return ZORV_FM_PLAY_SetLoop(playerIndex_, loop != 0 ? 1 : 0);
}

int ZORVReadDevFile::SetReadOrder(uint8_t forward) {
  if (playerIndex_ < 0) return ZORV_ERR_GENERAL;
  return ZORV_FM_PLAY_SetReadOrder(playerIndex_, forward != 0 ? 1 : 0);
}

int ZORVReadDevFile::SetReadKeyFrame(uint8_t keyFramesOnly) {
  if (playerIndex_ < 0) return ZORV_ERR_GENERAL;
  return ZORV_FM_PLAY_SetReadKeyFrame(playerIndex_, keyFramesOnly != 0 ? 1 : 0);
}

int ZORVReadDevFile::GetNextFrame(uint8_t** frame, uint32_t* size, uint32_t* ms) {
  if (playerIndex_ < 0) return ZORV_ERR_GENERAL;
  if (frame == nullptr || size == nullptr || ms == nullptr) return ZORV_ERR_INVALID_ARG;
  int result;
  try {
    result = ZORV_FM_PLAY_GetNextFrame(playerIndex_, frame);
  } catch (const std::bad_alloc&) {
    // An allocation failure while reading is reported as a read error.
    result = ZORV_ERR_READ;
  }
  ZORV_FRAME_HEADER h{};
  // The header is decoded from whatever *frame points at, whatever result says, so size and ms
  // describe the buffer's current contents.
  if (*frame != nullptr) zorv::LoadFrameHeader(*frame, ZORV_FRAME_HEADER_SIZE, h);
  const ZORV_FILE_INFO* span = zorv::recdisk::SlotOf(playerIndex_) != nullptr
                                   ? &zorv::recdisk::SlotOf(playerIndex_)->span
                                   : nullptr;
  *size = *frame != nullptr ? h.bodyLength + ZORV_FRAME_HEADER_SIZE : 0;
  *ms = *frame != nullptr ? h.timeStamp - (span != nullptr ? span->firstTimeStamp : 0) : 0;
  return result;
}

// This reader offers no block access; both calls always return ZORV_ERR_GENERAL.
int ZORVReadDevFile::BlockSeek(uint32_t) { return ZORV_ERR_GENERAL; }
int ZORVReadDevFile::ReadBlock(uint8_t*, uint32_t, uint32_t*) { return ZORV_ERR_GENERAL; }

// Nothrow new, so a failed allocation yields null instead of throwing.
ZORV_ReadFile* CreateDevFileReader() { return new (std::nothrow) ZORVReadDevFile(); }
