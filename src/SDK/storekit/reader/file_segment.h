// ZORVFileSegment: one opened stream file of a reader's list. It opens the file
// read-only (a recorder may still be writing it), reads its tail, loads the
// second index ('y') and the event index ('w') when they are first needed, and
// indexes the file again from its 'x' blocks when the tail or a chunk is
// missing or damaged. Frame reading turns the index back into container
// frames: forwards, key frames only, backwards with lead-in frames, backwards
// by key frames, from a position in milliseconds. Picture files are opened as
// segments too, for raw reading only.
//
// Every count and length taken from the file is checked against the bytes
// really read and against the file's size before it is used; a malformed file
// gives an error code, never a read outside a buffer. The file's size is taken
// once at open: an index only ever names bytes that were there then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SDK/storekit/format/stream_format.h"
#include "frame_buffer.h"
#include "segment_file.h"
#include "zorv_frame.h"
#include "zorv_types.h"

class ZORVFileSegment {
 public:
  // The owner's block buffer, lent to all its segments; one segment reads at a time.
  using BlockBuffer = std::array<uint8_t, zorv::format::kMaxBlockSize>;

  static constexpr size_t kPathCapacity = 256;        // 255 characters and the terminator
  static constexpr size_t kMinIndexCapacity = 30720;  // so that most files need one allocation
  static constexpr size_t kScanWindow = 10240;        // backward scan of a rebuild
  static constexpr size_t kScanOverlap = 16;          // a head cut by a window edge lies whole in the next

  ZORVFileSegment();
  ~ZORVFileSegment();
  ZORVFileSegment(const ZORVFileSegment&) = delete;
  ZORVFileSegment& operator=(const ZORVFileSegment&) = delete;

  // ---- Opening -------------------------------------------------------------
  int SetPath(const char* path);
  int Open();
  int OpenPicture();
  int SetBlockBuffer(BlockBuffer* buffer);
  int Close();

  // Each call tries again after a failed load; frame reading does not retry
  // a failed event index load (a scan of the file for every frame), the next
  // rule or time-line query, SetRule or SetPosition does.
  int LoadSecondIndex();
  int LoadEventIndex();

  // ---- Frame reading ---------------------------------------------------------
  // The next frame in the current order. *frame points to it: into the frame
  // buffer, or, for a frame of one small record, into the segment's read-ahead
  // window; either stays valid until the next call on the segment.
  int GetNextFrame(zorv::reader::FrameBuffer& buffer, uint8_t** frame, uint32_t* size,
                   uint32_t* ms);
  int SetPosition(uint32_t ms);
  // Positions at the last key group, as reading backwards enters a file from
  // the one after it; by key frames that group is the first one shown.
  int EnterFromTheEnd();
  int SetReadOrder(uint8_t forward);
  int SetReadKeyFrame(uint8_t keyFramesOnly);
  int BlockSeek(uint32_t offset);
  int ReadBlock(void* buffer, uint32_t length, uint32_t* bytesRead);

  // ---- Rules, events and time line (segment_rules.cc) ------------------------
  // Rule and event frames are rebuilt from the 'w' entries into `buffer`
  // (grown when a record needs more), one MV frame of one record each.
  int SetRule(const uint8_t* ruleFrame, uint32_t size);
  int SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* filter, int32_t spare);
  // The event of the selected rule due before the next video frame: 0 with
  // the frame at buffer.data(), -1 when none is due, -1197 or -1195 when it
  // cannot be read.
  int NextEventFrame(zorv::reader::FrameBuffer& buffer, uint32_t* size, uint32_t* ms);
  int ReadRuleRecord(const ZORV_EVENT_ENTRY& entry, zorv::reader::FrameBuffer& buffer,
                     uint32_t* size);
  int GetRuleCount(uint32_t* count);
  int ResetRuleCursor(int32_t cursor);
  int GetNextRule(zorv::reader::FrameBuffer& buffer, uint32_t* size);
  // The event intervals of the selected rule, at most `room` of them.
  int GetTimeLine(ZORV_TIME_SEG* segments, size_t room, uint32_t* bytes);

  // ---- What opening and the indexes give ------------------------------------
  const char* Path() const { return path_; }
  bool HasFile() const { return file_.IsOpen(); }
  bool IsOpen() const { return s_.open; }
  uint32_t FirstTimeStamp() const { return s_.firstTimeStamp; }
  uint32_t LastTimeStamp() const { return s_.lastTimeStamp; }
  uint32_t Duration() const { return s_.duration; }
  uint32_t LargestPayload() const { return s_.largestPayload; }
  uint32_t LargestBlock() const { return s_.largestBlock; }
  uint32_t LongestRun() const { return s_.longestRun; }
  uint32_t FileSize() const { return s_.fileSize; }
  const ZORV_FILE_TAIL& Tail() const { return s_.tail; }
  bool SecondIndexLoaded() const { return !s_.secondIndexNotLoaded; }
  bool EventIndexLoaded() const { return !s_.eventIndexNotLoaded; }
  // Entries of the loaded indexes (0 entries before they are loaded).
  uint32_t BlockCount() const { return s_.blockCount; }
  ZORV_SECOND_ENTRY SecondEntry(uint32_t i) const;
  uint32_t EventCount() const { return s_.eventCount; }
  ZORV_EVENT_ENTRY EventEntry(uint32_t i) const;
  uint32_t CurrentVideoTimeStamp() const { return s_.currentVideoTimeStamp; }
  bool RuleSelected() const { return s_.ruleSelected; }
  uint8_t SelectedRuleType() const { return s_.selectedRuleType; }
  uint32_t EventWindow() const { return s_.eventWindow; }
  const ZORV_FAST_SEARCH& AreaFilter() const { return s_.areaFilter; }

 private:
  // An entry of the file: block number and entry index. The cursor of a
  // block in the buffer is {nextBlock - 1, entryCursor}.
  struct Pos {
    uint32_t block;
    int entry;
  };
  // A block's bytes, read aside without disturbing the block buffer: the
  // neighbours that a key group spans, and the blocks a time search probes.
  struct CachedBlock {
    uint32_t block = UINT32_MAX;
    int entries = 0;
    uint32_t length = 0;
    uint64_t lastUse = 0;
    std::array<uint8_t, zorv::format::kMaxBlockSize> bytes{};
  };
  // The entries of one block, wherever they are held.
  struct BlockView {
    const uint8_t* bytes = nullptr;
    int entries = 0;
    ZORV_BLOCK_ENTRY Entry(int i) const {
      return zorv::format::BlockEntryAt(bytes, static_cast<size_t>(i));
    }
    uint8_t Type(int i) const { return zorv::format::RecordType(Entry(i).nalWord); }
  };

  // Opening and index loading (segment_open.cc).
  int ReadTail();
  int LoadSecondIndexOnce();
  int LoadEventIndexOnce();
  bool ReserveSecondIndex(size_t capacity);
  bool ReserveEventIndex(size_t capacity);
  bool GrowSecondIndex(size_t size);
  bool GrowEventIndex(size_t size);
  bool SetSecondIndexUsed(size_t used);
  bool SetEventIndexUsed(size_t used);
  int ReadAt(uint64_t offset, void* data, size_t n);
  bool TakeFromEnd(uint64_t offset, size_t n, uint8_t* out);
  bool LiesInFile(uint64_t offset, uint64_t length) const {
    return offset <= s_.fileSize && length <= s_.fileSize - offset;
  }

  // Rebuild from the 'x' blocks and the last 'w' head (segment_rebuild.cc).
  int ScanBlocks();
  int RebuildFromBlock(uint32_t offset, uint32_t length, bool tailMayBeZeroed = false);
  int ScanEventIndex();
  int ReadEventChunk(uint32_t offset, uint32_t length);
  template <class Candidate>
  int ScanBackward(uint8_t tag, size_t headSize, Candidate&& candidate);

  // Blocks, positions and key groups (segment_blocks.cc).
  int ReadNextBlock();
  int ReloadBlock();
  uint64_t PayloadsStart(uint32_t block) const;
  uint64_t ReadAheadEnd(uint32_t block) const;
  int SeatBlock(uint32_t block);
  int SeatAt(Pos p);
  Pos Cursor() const { return Pos{s_.nextBlock == 0 ? 0 : s_.nextBlock - 1, s_.entryCursor}; }
  bool BlockInBuffer(uint32_t block) const {
    return !s_.needBlock && s_.nextBlock >= 1 && s_.nextBlock - 1 == block;
  }
  uint16_t KeyPictures(uint32_t block) const { return SecondEntry(block).keyPictures; }
  bool IsEmptyBlock(uint32_t block) const {
    return SecondEntry(block).blockLength == zorv::format::kBlockHeaderSize;
  }
  // Entry i of the block in the buffer (an empty entry outside it).
  ZORV_BLOCK_ENTRY EntryAt(int i) const {
    if (i < 0 || i >= s_.blockEntries) return ZORV_BLOCK_ENTRY{};
    return entries_[static_cast<size_t>(i)];
  }
  void DecodeEntries();
  uint8_t TypeAt(int i) const { return zorv::format::RecordType(EntryAt(i).nalWord); }
  bool View(uint32_t block, BlockView& out);
  const CachedBlock* Cached(uint32_t block);
  void ForgetCachedBlocks();
  int TypeAtPos(Pos p);
  bool Next(Pos& p);
  bool Prev(Pos& p);
  bool GroupEndingAt(Pos picture, Pos* lead);
  int FindKeyGroupForward(Pos from, Pos* lead);
  int FindKeyGroupBackward(Pos limit, Pos* lead);
  int StepBackKeyGroup();
  int FindBlockForTime(uint32_t ms, uint32_t* block);
  bool BlockTimes(uint32_t block, uint32_t* first, uint32_t* last);

  // Frames (segment_frames.cc).
  struct FrameOut {
    zorv::reader::FrameBuffer& buffer;
    uint8_t** frame;
    uint32_t* size;
    uint32_t* ms;
  };
  // Records of one frame built in place (24 + 4 × 8 bytes fit the window's headroom).
  static constexpr size_t kMaxInPlaceRecords = 8;
  static_assert(ZORV_FRAME_HEADER_SIZE + ZORV_NAL_HEADER_SIZE * kMaxInPlaceRecords <=
                zorv::reader::SegmentFile::kFrameHeadroom);
  bool BuildInPlace(const ZORV_BLOCK_ENTRY* group, size_t n, FrameOut& out);
  int JoinRecords(const ZORV_BLOCK_ENTRY* taken, size_t n, FrameOut& out);
  void Deliver(uint8_t* frame, uint8_t lastType, uint32_t body, uint32_t timeStamp, FrameOut& out);
  bool ReadFrameFast(FrameOut& out);
  int GetNextFrameGeneral(zorv::reader::FrameBuffer& buffer, uint8_t** frame, uint32_t* size,
                          uint32_t* ms);
  int SeatCursor();
  int TakeEntry(ZORV_BLOCK_ENTRY* entry);
  int SkipAudio();
  int ReadFrameForward(FrameOut& out);
  int ReadFrameBackward(FrameOut& out);
  int ReadKeyFrameForward(FrameOut& out);
  int ReadKeyFrameBackward(FrameOut& out);
  int SearchResult(int rc);

  // Rules and events (segment_rules.cc).
  bool EventClock(uint32_t* now);

  // The plain state, zeroed at construction and at Close.
  struct State {
    uint32_t firstTimeStamp, lastTimeStamp, duration;
    uint32_t largestPayload, largestBlock, longestRun;
    uint32_t fileSize;
    bool open;
    uint8_t forward, keyFramesOnly;
    ZORV_FILE_TAIL tail;
    bool secondIndexNotLoaded, eventIndexNotLoaded;
    bool eventIndexFailed;  // the last load failed: frame reading waits for the next need
    size_t secondUsed, eventUsed;
    uint32_t blockCount, eventCount;        // entries checked to lie in the buffers
    uint32_t eventCursor, lastEventTimeStamp, currentVideoTimeStamp;
    bool eventDelivered;  // since the cursor was last reset: lastEventTimeStamp holds one
    int32_t ruleCursor;
    uint8_t selectedRuleType;
    uint32_t eventWindow;
    bool ruleSelected;
    ZORV_FAST_SEARCH areaFilter;
    uint32_t nextBlock;
    int entryCursor;
    int blockEntries;    // entries of the block in the buffer
    bool entriesInFile;  // all their payloads lie in the file
    bool needBlock, reverseStep;
    bool showGroupAtCursor;  // set by EnterFromTheEnd, until the next frame read
    uint32_t stopBlock;
    int stopEntry;
    uint32_t rawOffset;
  };

  char path_[kPathCapacity];
  State s_;
  zorv::reader::SegmentFile file_;
  BlockBuffer* blockBuffer_ = nullptr;
  // The entries of the block in the buffer, decoded when it is read.
  std::array<ZORV_BLOCK_ENTRY, zorv::format::kMaxBlockEntries> entries_;
  std::vector<uint8_t> secondIndex_;  // 'y' head, then the entries
  uint64_t endStart_ = 0;             // until the 'y' chunk is loaded, secondIndex_
  size_t endLength_ = 0;              // holds this many bytes of the file's end from here
  std::vector<uint8_t> eventIndex_;   // 'w' head, then the entries
  std::array<CachedBlock, 3> cache_;  // blocks read aside
  uint64_t cacheUses_ = 0;
  bool viewFailed_ = false;  // a block read aside could not be read
};
