// One stream file as it is written: the NAL payloads of the frames handed to
// it, the 'x' block of each second after the payloads it indexes, the mid-file
// 'w' checkpoints, and at Finish the last block, the 'y' and 'w' chunks and the
// 88-byte tail. No threads and no locks: ZORVRecordFile serialises the calls.
//
// Output is gathered, not copied: a frame's payloads are taken where they lie
// and handed to the file with the index bytes around them in one gathered
// write when the owner calls Emit, which it must do before the bytes of a
// frame it handed in change and as soon as a block has closed (ZORVRecordFile
// does after each run of frames, so a second, its 'x' block and the frame
// that closed it normally reach the file in one call); also at a checkpoint,
// at Finish, and when many pieces are waiting.
//
// Block rule (the grid follows the video clock). Block c holds the records of
// one second of the grid: second 0 after the file's base time T0 (the time
// stamp of its first record that is not MV) is [0, 1000] ms, second c > 0 is
// (c × 1000, (c + 1) × 1000]. A frame that is neither audio nor MV and belongs
// to a later second closes the open block before its records, so a frame's
// records never straddle a block and a key group stays whole. Audio closes
// blocks only while the file has carried no picture; once it has, audio goes
// into the open block whatever its time stamp, and the first picture after
// audio alone starts the grid on its own second. A jump forwards, or one of
// more than kBackwardSlackSeconds backwards, goes on at the frame's second:
// the blocks are numbered on, and no empty block stands for the seconds
// between (readers find blocks by their time stamps; only a file's last block
// may be empty). A block also
// closes early rather than pass 340 entries (a frozen clock); the block after
// it goes on with the same second, so the later seconds keep their blocks'
// boundaries.
//
// Checkpoint rule. Once per minute of stream time (the sum of the forward steps
// between the time stamps of consecutive frames), when events were added since
// the last one, the 'w' head and all event entries so far are written between
// the payloads, so the rebuild of an unclosed file finds all but its last
// minute of events.
//
// Records without payload are not written: every index entry names at least
// one byte, which is what the rebuild of an unclosed file checks.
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

constexpr uint32_t kBackwardSlackSeconds = 10;
constexpr uint64_t kCheckpointIntervalMs = 60000;

// The saved rule frames (first record 0x51, 0x52, 0x53) that open a file.
using SavedRuleFrames = std::vector<std::vector<uint8_t>>;

// Where a frame that is not MV goes on the grid of blocks.
struct BlockPlan {
  bool close = false;  // the open block closes before the frame's records
  int64_t second = 0;  // of the block the frame goes into
};

// The open block on the grid of seconds (the block rule above). A copy of it
// tells whether a frame would close the block, without the builder: the
// writer's owner wakes its thread only for such a frame.
struct BlockClock {
  bool open = false;
  bool carriesVideo = false;  // a frame that is neither audio nor MV was written
  uint32_t base = 0;          // T0
  int64_t second = 0;         // the grid second of the open block
  size_t entries = 0;         // in the open block

  // For a frame (not MV) of recordCount records; with the block not open the
  // frame opens block 0 and closes nothing.
  BlockPlan Plan(uint16_t kind, uint32_t timeStamp, size_t recordCount) const;
};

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
  // The rule frames whose first records are written ahead of the file's first
  // frame; set before that frame.
  void SetOpeningRules(SavedRuleFrames rules) {
    if (!started_) openingRules_ = std::move(rules);
  }

  bool Empty() const { return !started_; }
  BlockClock Clock() const {
    BlockClock c = clock_;
    c.entries = entries_.size();
    return c;
  }
  bool Failed() const { return failed_; }
  // The offset the next byte gets: what the file holds once Emit has run.
  uint32_t BytesWritten() const { return static_cast<uint32_t>(bytesWritten_); }

  // Takes the records of one checked frame (size = header + body length). The
  // frame's bytes must stay unchanged until the next Emit.
  Result WriteFrame(const uint8_t* frame, size_t size);
  // Hands everything taken so far to the file. False when a write failed.
  bool Emit();
  // Writes the closing chunks (nothing into an empty file or one whose writes
  // failed) and closes. False when a write failed at any time.
  bool Finish();

 private:
  struct Record {
    uint8_t type;
    const uint8_t* payload;
    uint32_t length;
  };
  // Bytes waiting for the next Emit: the caller's (payloads) or our own.
  struct Piece {
    const uint8_t* external;  // null: ownBytes_ from ownOffset
    size_t ownOffset;
    size_t size;
  };

  StreamFileBuilder(std::unique_ptr<plat::File> file, FileLimits limits);

  bool Fits(const BlockPlan& plan, uint64_t payloadBytes, size_t recordCount) const;
  void WriteOpeningRules();
  void WriteMvRecord(const Record& rec, uint32_t timeStamp, uint32_t value);
  void WriteIndexedRecord(const Record& rec, uint16_t kind, uint32_t timeStamp);
  void CloseBlock();
  void AdvanceStreamTime(uint32_t timeStamp);
  void WriteCheckpoint();
  void AppendChunk(uint8_t tag, const std::vector<ZORV_SECOND_ENTRY>* seconds,
                   const std::vector<ZORV_EVENT_ENTRY>* events);
  void AppendExternal(const uint8_t* data, size_t n);
  uint8_t* AppendOwn(size_t n);

  std::unique_ptr<plat::File> file_;
  const FileLimits limits_;
  SavedRuleFrames openingRules_;
  uint64_t bytesWritten_ = 0;
  bool failed_ = false;
  bool started_ = false;
  bool full_ = false;

  // The open block and the grid of seconds it lies on.
  BlockClock clock_;  // its entries count is entries_'s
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

  std::vector<Record> records_;  // of the frame being written
  std::vector<Piece> pending_;
  std::vector<uint8_t> ownBytes_;
  std::vector<plat::File::Piece> gather_;
};

}  // namespace zorv::writer
