// The reader interface behind the ZORV_Read_* exports: a list of stream files
// (ZORVReadFile) or a recorder disk (ZORVReadDevFile). The exports forward to
// the slot of the same number; the order of the virtual operations is the slot
// order. The first twelve have no default; the last five answer 0 and leave
// their outputs untouched unless a reader provides them. ReadRun, after the
// slots, has no export.
#ifndef ZORV_STOREKIT_READER_READ_FILE_H
#define ZORV_STOREKIT_READER_READ_FILE_H

#include <cstdint>

#include "zorv_types.h"

namespace zorv::reader {

// Takes the frames of a run of reads (ZORV_ReadFile::ReadRun) one at a time:
// each read's result with its frame, size and position as GetNextFrame gives
// them (null and 0 without a frame). False ends the run.
class FrameRun {
 public:
  virtual bool Take(int result, uint8_t* frame, uint32_t size, uint32_t ms) = 0;

 protected:
  ~FrameRun() = default;
};

}  // namespace zorv::reader

class ZORV_ReadFile {
 public:
  virtual ~ZORV_ReadFile() = default;  // destroys the whole reader

  /* 0 */ virtual int OpenFile(const char* const* paths, int32_t count, ZORV_FILE_INFO* info) = 0;
  /* 1 */ virtual int CloseFile() = 0;
  /* 2 */ virtual int GetFileInfo(ZORV_FILE_INFO* info) = 0;
  /* 3 */ virtual int GetPosition(uint32_t* ms) = 0;
  /* 4 */ virtual int SetPosition(uint32_t ms) = 0;
  /* 5 */ virtual int Seek(float fraction) = 0;
  /* 6 */ virtual int SetLoop(uint8_t loop) = 0;
  /* 7 */ virtual int SetReadOrder(uint8_t forward) = 0;
  /* 8 */ virtual int SetReadKeyFrame(uint8_t keyFramesOnly) = 0;
  /* 9 */ virtual int GetNextFrame(uint8_t** frame, uint32_t* size, uint32_t* ms) = 0;
  /* 10 */ virtual int BlockSeek(uint32_t offset) = 0;
  /* 11 */ virtual int ReadBlock(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) = 0;

  /* 12 */ virtual int GetFirstRule(uint8_t** /*frame*/, uint32_t* /*size*/) { return 0; }
  /* 13 */ virtual int GetNextRule(uint8_t** /*frame*/, uint32_t* /*size*/) { return 0; }
  /* 14 */ virtual int SetRule(const uint8_t* /*ruleFrame*/, uint32_t /*size*/) { return 0; }
  /* 15 */ virtual int SetFastSearch(int32_t /*flag*/, const ZORV_FAST_SEARCH* /*filter*/,
                                     int32_t /*spare*/) {
    return 0;
  }
  /* 16 */ virtual int GetTimeLine(ZORV_TIME_SEG** /*segments*/, uint32_t* /*bytes*/) { return 0; }

  // No export's slot: for the player in the same build, which reads a run of
  // frames for each of its pumps. Reads on, handing each read to run, until
  // run answers false; the last read's result. A reader may hold its lock
  // for the whole run, so run must not wait for a thread that calls the reader.
  virtual int ReadRun(zorv::reader::FrameRun& run) {
    for (;;) {
      uint8_t* frame = nullptr;
      uint32_t size = 0, ms = 0;
      const int result = GetNextFrame(&frame, &size, &ms);
      if (!run.Take(result, frame, size, ms)) return result;
    }
  }

 protected:
  ZORV_ReadFile() = default;
  ZORV_ReadFile(const ZORV_ReadFile&) = delete;
  ZORV_ReadFile& operator=(const ZORV_ReadFile&) = delete;
};

#endif
