// ZORVReadFile: a list of stream files read as one stream. Positions count in
// milliseconds from the start of the list (the durations of the files before
// a frame's file, plus its time in that file); reading runs on from one file
// into the next (or the previous one, backwards), and round again when looping.
// Picture files in the list count in its size only. The files share one block
// buffer and one frame buffer, sized at open, so reading allocates nothing.
//
// Every operation runs under the reader's own re-entrant lock, taken innermost
// and once a call: the player reads from its file-read thread while
// application threads position, query and select rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "file_segment.h"
#include "frame_buffer.h"
#include "platform/win32/biased_section.h"
#include "read_file.h"
#include "zorv_types.h"

class ZORVReadFile final : public ZORV_ReadFile {
 public:
  static constexpr size_t kReservedFiles = 20;
  static constexpr size_t kFrameSlack = 1024;          // beyond the largest payload
  static constexpr size_t kRuleFrameCapacity = 2184;   // a rule frame and some room

  ZORVReadFile();
  ~ZORVReadFile() override;

  int OpenFile(const char* const* paths, int32_t count, ZORV_FILE_INFO* info) override;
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

  int GetFirstRule(uint8_t** frame, uint32_t* size) override;
  int GetNextRule(uint8_t** frame, uint32_t* size) override;
  int SetRule(const uint8_t* ruleFrame, uint32_t size) override;
  int SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* filter, int32_t spare) override;
  int GetTimeLine(ZORV_TIME_SEG** segments, uint32_t* bytes) override;
  // Under the lock taken once for the whole run.
  int ReadRun(zorv::reader::FrameRun& run) override;

 private:
  // Positions file i for reading, lending it the block buffer first when
  // another file used it last.
  int PositionFile(size_t i, uint32_t ms);
  // File i for reading, with the block buffer lent to it (inline: every frame
  // read asks).
  ZORVFileSegment& Reading(size_t i) {
    if (blockHolder_ != i) LendBlock(i);
    return *files_[i];
  }
  void LendBlock(size_t i);
  // After the current file's -1189 or -1190: moves on to the file that reading
  // continues in; false when there is none.
  bool NextFileForward();
  bool NextFileBackward();
  void ResetList();
  // GetNextFrame's read, under the lock its caller holds: the frame (got,
  // gotSize) and the result, with position_ set; inline in both callers.
  int NextFrame(uint8_t** got, uint32_t* gotSize);
  // NextFrame after the current file answered rc without a frame: moves
  // on to the files that reading continues in; their answer.
  int MoveOn(int rc, uint8_t** got, uint32_t* gotSize, uint32_t* gotMs);
  // The operations of the same names, under the lock their caller holds: each
  // call takes the lock once.
  void FileInfo(ZORV_FILE_INFO* info) const;
  int PositionList(uint32_t ms);
  int NextRule(uint8_t** frame, uint32_t* size);

  uint8_t loop_ = 0;
  uint8_t forward_ = 1;
  uint8_t keyFramesOnly_ = 0;
  ZORVFileSegment::BlockBuffer block_{};
  std::vector<std::unique_ptr<ZORVFileSegment>> files_;
  std::vector<uint32_t> starts_;  // of each file, in list positions
  size_t current_ = 0;            // files_.size(): past the last file
  size_t raw_ = 0;
  size_t ruleFile_ = 0;
  size_t blockHolder_ = SIZE_MAX;  // the file whose block is in block_
  uint32_t duration_ = 0;
  uint32_t firstTimeStamp_ = 0;
  uint32_t lastTimeStamp_ = 0;
  uint32_t position_ = 0;
  uint64_t totalBytes_ = 0;
  uint32_t longestRun_ = 0;
  zorv::reader::FrameBuffer frame_;
  zorv::reader::FrameBuffer ruleFrame_;
  std::unique_ptr<ZORV_TIME_SEG[]> timeLine_;
  std::vector<bool> withoutEvents_;  // of GetTimeLine: the files it passes over
  size_t timeLineRoom_ = 0;
  // Taken with its Guard (the thread key read once a call); biased to the
  // thread that reads on, which then takes it without a locked instruction.
  plat::BiasedSection lock_;
  int lastFrameResult_ = -1;  // of the last GetNextFrame
  int lastRawResult_ = -1;    // of the last ReadBlock
};
