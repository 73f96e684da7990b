// FileReadMan's positioning, file information, rule and time-line operations:
// each runs one reader call under the file reader lock and passes its result on.
#include "file_read_man.h"
#include "zorv_errors.h"

// The file reader lock is taken before reader_ is loaded, so Close or a kind change in OpenFile
// cannot release the reader while call runs. Without a reader the result is ZORV_ERR_NO_READER and
// call never runs; otherwise call's own result is returned unchanged.
template <typename Call>
int32_t FileReadMan::WithReader(Call call) {
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.load();
  if (reader == nullptr) return ZORV_ERR_NO_READER;
  return call(reader);
}

// Seek and SetPosition both empty the player's rings and forget the last video stamp before the
// reader moves. Frames read from the old place are then never shown after the jump, and a later
// FrameBack does not compare against a stale stamp.
int32_t FileReadMan::Seek(float fraction) {
  return WithReader([&](void* reader) {
    owner_->ClearCache();
    lastVideoTs_.reset();
    return ops_.seek(reader, fraction);
  });
}

int32_t FileReadMan::SetPosition(uint32_t positionMs) {
  return WithReader([&](void* reader) {
    owner_->ClearCache();
    lastVideoTs_.reset();
    return ops_.setPosition(reader, positionMs);
  });
}

int32_t FileReadMan::GetPosition(uint32_t* positionMs) {
  return WithReader([&](void* reader) { return ops_.getPosition(reader, positionMs); });
}

int32_t FileReadMan::SetLoop(uint8_t loop) {
  return WithReader([&](void* reader) { return ops_.setLoop(reader, loop); });
}

// Outputs are written only when the reader succeeds, and null pointers are skipped. On any failure
// the caller's values stay as they were.
int32_t FileReadMan::GetFileInfo(uint32_t* durationMs, uint32_t* totalBytes) {
  return WithReader([&](void* reader) {
    ZORV_FILE_INFO info{};
    const int result = ops_.getFileInfo(reader, &info);
    if (result == ZORV_OK) {
      if (durationMs != nullptr) *durationMs = info.duration;
      if (totalBytes != nullptr) *totalBytes = info.totalBytes;
    }
    return result;
  });
}

// Only the file is closed, and the reader stays made for the next OpenFile. So unlike the other
// operations, a missing reader still gives ZORV_OK, and the reader's own close result is not
// passed on.
int32_t FileReadMan::CloseFile() {
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.load();
  if (reader != nullptr) ops_.closeFile(reader);
  return ZORV_OK;
}

int32_t FileReadMan::SetRule(const uint8_t* ruleFrame, uint32_t size) {
  return WithReader([&](void* reader) { return ops_.setRule(reader, ruleFrame, size); });
}

int32_t FileReadMan::GetFirstRule(uint8_t** frame, uint32_t* size) {
  return WithReader([&](void* reader) { return ops_.getFirstRule(reader, frame, size); });
}

int32_t FileReadMan::GetNextRule(uint8_t** frame, uint32_t* size) {
  return WithReader([&](void* reader) { return ops_.getNextRule(reader, frame, size); });
}

int32_t FileReadMan::GetTimeLine(ZORV_TIME_SEG** segments, uint32_t* bytes) {
  return WithReader([&](void* reader) { return ops_.getTimeLine(reader, segments, bytes); });
}

int32_t FileReadMan::SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* area, int32_t spare) {
  return WithReader([&](void* reader) { return ops_.setFastSearch(reader, flag, area, spare); });
}
