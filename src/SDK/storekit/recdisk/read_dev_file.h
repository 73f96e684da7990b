// ZORVReadDevFile: the reader of a recorder disk behind a non-zero reader
// kind. It holds only a player index, taken for good by its first OpenFile
// (at most 128 readers of a process ever open a list); all reading state lies
// in the player slot of that index. It reads with the root directory and the
// geometry of the last successful ZORV_SearchDevFile_Search and loads neither.
#pragma once

#include "SDK/storekit/reader/read_file.h"

class ZORVReadDevFile final : public ZORV_ReadFile {
 public:
  ZORVReadDevFile() = default;

  int OpenFile(const char* const* names, int32_t count, ZORV_FILE_INFO* info) override;
  int CloseFile() override;
  int GetFileInfo(ZORV_FILE_INFO* info) override;
  int GetPosition(uint32_t* ms) override;
  int SetPosition(uint32_t ms) override;
  int Seek(float fraction) override;
  int SetLoop(uint8_t loop) override;
  int SetReadOrder(uint8_t forward) override;
  int SetReadKeyFrame(uint8_t keyFramesOnly) override;
  int GetNextFrame(uint8_t** frame, uint32_t* size, uint32_t* ms) override;
  int BlockSeek(uint32_t offset) override;
  int ReadBlock(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) override;

  int32_t PlayerIndex() const { return playerIndex_; }

 private:
  int32_t playerIndex_ = -1;
};

// A new recorder-disk reader, or null when it cannot be created.
ZORV_ReadFile* CreateDevFileReader();
