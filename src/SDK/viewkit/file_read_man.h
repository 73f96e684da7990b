// FileReadMan: the file side of a player. Until the player can read files it
// has no reader, so every operation that needs one gives -998; closing the
// files gives 0 all the same, and the status callback can be registered.
#pragma once

#include <cstdint>

#include "zorv_types.h"

class PlayMan;

// The application's play-status callback: (status, position ms, user1, user2).
using ZORV_PlayStatusMsgCB = void (*)(int32_t status, uint32_t position, uint32_t user1, uint32_t user2);

class FileReadMan {
 public:
  FileReadMan() = default;
  ~FileReadMan() { Close(); }
  FileReadMan(const FileReadMan&) = delete;
  FileReadMan& operator=(const FileReadMan&) = delete;

  void SetOwner(PlayMan* owner) { owner_ = owner; }
  int32_t RegPlayStatusMsg(ZORV_PlayStatusMsgCB callback, uint32_t user1, uint32_t user2);

  int32_t OpenFile(const char* const* paths, int32_t count, uint32_t* durationMs, uint8_t kind);
  int32_t Resume();
  int32_t Pause();
  int32_t Play();
  int32_t FastPlay(int32_t mode);
  int32_t FastPlayBack();
  int32_t FrameBack();
  int32_t FrameGO();
  int32_t Stop();
  int32_t Seek(float fraction);
  int32_t SetPosition(uint32_t positionMs);
  int32_t GetPosition(uint32_t* positionMs);
  int32_t SetLoop(uint8_t loop);
  int32_t GetFileInfo(uint32_t* durationMs, uint32_t* totalBytes);
  int32_t CloseFile();
  int32_t SetRule(const uint8_t* ruleFrame, uint32_t size);
  int32_t GetFirstRule(uint8_t** frame, uint32_t* size);
  int32_t GetNextRule(uint8_t** frame, uint32_t* size);
  int32_t GetTimeLine(ZORV_TIME_SEG** segments, uint32_t* bytes);
  int32_t SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* area, int32_t spare);
  // Ends the read thread and releases the reader; nothing to do without one.
  void Close() {}

 private:
  PlayMan* owner_ = nullptr;
  ZORV_PlayStatusMsgCB callback_ = nullptr;
  uint32_t user1_ = 0;
  uint32_t user2_ = 0;
};
