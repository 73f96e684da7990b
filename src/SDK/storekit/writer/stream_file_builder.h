// One stream file as it is written: the NAL payloads of the frames handed to
// it, the 'x' block of each second after the payloads it indexes, the mid-file
// 'w' checkpoints, and at Finish the last block, the 'y' and 'w' chunks and the
// 88-byte tail. No threads and no locks: ZORVRecordFile serialises the calls.
//
// Block rule. Block c holds the records of second c after the file's base time
// T0 (the time stamp of its first non-MV record): second 0 is [0, 1000] ms,
// second c > 0 is (c × 1000, (c + 1) × 1000]. Before each frame that is not an
// MV frame (audio included) the open block is closed when the frame belongs to
// a later second, so a frame's records never straddle a block and a key group
// stays whole. A gap of up to kMaxFilledGapSeconds is filled with empty blocks,
// keeping block c = second c; a longer jump forwards, or one more than
// kBackwardSlackSeconds backwards, starts the next block at the frame's second.
// A block also closes early when it would pass 340 entries (a frozen clock);
// the following blocks then run one behind the seconds.
//
// Checkpoint rule. Once per minute of stream time (the sum of the forward steps
// between the time stamps of consecutive frames), when events were added since
// the last one, the 'w' head and all event entries so far are written between
// the payloads, so the rebuild of an unclosed file finds all but its last
// minute of events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "SDK/storekit/format/stream_format.h"
#include "platform/win32/files.h"

namespace zorv::writer {

struct FileLimits {
  uint64_t maxFileBytes = 0xFFFFFFFFu;  // offsets are u32
  uint32_t maxBlocks = 0x10000;         // block numbers are u16
};

constexpr uint32_t kMaxFilledGapSeconds = 600;
constexpr uint32_t kBackwardSlackSeconds = 10;
constexpr uint64_t kCheckpointIntervalMs = 60000;

// The saved rule frames (first record 0x51, 0x52, 0x53) that open a file.
using SavedRuleFrames = std::vector<std::vector<uint8_t>>;

class StreamFileBuilder {
 public:
  enum class Result {
    kWritten,
    kDropped,  // nothing to write (a non-key frame before the file started)
    kFull,     // the frame would take the file past its limits; nothing written
    kIoError,  // a write failed; nothing more goes into this file
  };

  // Creates or truncates the file; null when it cannot be created.
  static std::unique_ptr<StreamFileBuilder> Create(const char* path, FileLimits limits = {});

  bool Empty() const { return !started_; }
  bool Failed() const { return failed_; }
  uint32_t BytesWritten() const { return static_cast<uint32_t>(bytesWritten_); }
  // True while the saved rule frames still have to be written ahead of the next frame.
  bool NeedsRules() const { return !rulesWritten_; }

  // Writes the records of one checked frame (size = header + body length).
  Result WriteFrame(const uint8_t* frame, size_t size, const SavedRuleFrames& rules);
  // Writes the closing chunks (nothing into an empty file or one whose writes
  // failed), flushes and closes. False when a write failed at any time.
  bool Finish();

 private:
  struct Record {
    uint8_t type;
    const uint8_t* payload;
    uint32_t length;
  };
  struct BlockPlan {
    bool close = false;
    uint32_t fillers = 0;
    bool reanchor = false;
    bool early = false;  // closed at 340 entries within one second
    int64_t second = 0;  // of the block the frame goes into
  };

  StreamFileBuilder(std::unique_ptr<plat::File> file, FileLimits limits);

  BlockPlan PlanBlocks(uint32_t timeStamp, size_t recordCount) const;
  bool Fits(const BlockPlan& plan, uint64_t payloadBytes, size_t recordCount) const;
  void StartFile();
  void WriteSavedRules(const SavedRuleFrames& rules);
  void WriteMvRecord(const Record& rec, uint32_t timeStamp, uint32_t value);
  void WriteIndexedRecord(const Record& rec, uint16_t kind, uint32_t timeStamp);
  void CloseBlock();
  void AdvanceStreamTime(uint32_t timeStamp);
  void WriteCheckpoint();
  void WriteChunk(uint8_t tag, const std::vector<ZORV_SECOND_ENTRY>* seconds,
                  const std::vector<ZORV_EVENT_ENTRY>* events);
  void Append(const void* data, size_t n);
  void FlushToSystem();

  std::unique_ptr<plat::File> file_;
  const FileLimits limits_;
  uint64_t bytesWritten_ = 0;
  bool failed_ = false;
  bool started_ = false;
  bool full_ = false;
  bool rulesWritten_ = false;

  // The open block and the grid that maps blocks to seconds.
  bool blockOpen_ = false;
  uint32_t baseTime_ = 0;  // T0
  int64_t gridShift_ = 0;  // blocks closed − second of the open block
  uint32_t previousLength_ = 0;
  uint32_t previousOffset_ = 0;
  uint32_t keyPictures_ = 0;
  uint32_t nonKeyRun_ = 0;
  std::vector<ZORV_BLOCK_ENTRY> entries_;
  std::vector<ZORV_SECOND_ENTRY> seconds_;
  std::vector<ZORV_EVENT_ENTRY> events_;
  ZORV_FILE_TAIL tail_ = format::MakeEmptyTail();

  // Stream time for the checkpoints.
  uint32_t previousTimeStamp_ = 0;
  uint64_t streamTimeMs_ = 0;
  uint64_t lastCheckpointMs_ = 0;
  size_t eventsAtCheckpoint_ = 0;

  std::vector<Record> records_;   // of the frame being written
  std::vector<uint8_t> scratch_;  // one chunk serialised for a single write
};

}  // namespace zorv::writer
