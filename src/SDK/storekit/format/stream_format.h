// The records of the stream file format: the 'x' index block (ZORV_BLOCK_HEADER
// and its ZORV_BLOCK_ENTRY records), the 'y' second index and the 'w' event
// index (ZORV_CHUNK_HEADER with ZORV_SECOND_ENTRY or ZORV_EVENT_ENTRY records),
// and the 'z' tail (ZORV_FILE_TAIL, 88 bytes, or its first 36 bytes as the short
// tail). The writer, the readers and the recorder-disk code all build and parse
// them here.
//
// A stream file has no header: NAL payloads follow one another, each closed
// second of them followed by the 'x' block that indexes it; at close the last
// 'x' block, the 'y' chunk, the 'w' chunk and the tail. Every chunk starts with
// 00 00 00 01, and its second u32 holds the tag letter in bits 0-7 and a 24-bit
// number in bits 8-31. A chunk is recognised by the start code and tag byte
// alone. All offsets are absolute u32 file offsets; every field is
// little-endian and goes through zorv_le.h.
//
// Blocks: readers accept at most 4096 bytes (340 entries). Only a file's last
// block may hold no entries. A gap in the time stamps leaves no block for the
// seconds it spans: blocks are found by their entries' time stamps, not by
// their numbers. Files written by earlier versions of the writer may hold
// empty blocks in the middle, standing for such seconds; readers pass over them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorv_le.h"

namespace zorv::format {

constexpr uint32_t kStartCode = 0x01000000u;  // bytes 00 00 00 01

enum Tag : uint8_t {
  kTagEvent = 0x77,   // 'w': event index
  kTagBlock = 0x78,   // 'x': index block
  kTagSecond = 0x79,  // 'y': second index
  kTagTail = 0x7A,    // 'z': tail
};

constexpr size_t kBlockHeaderSize = 16;
constexpr size_t kBlockEntrySize = 12;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kSecondEntrySize = 8;
constexpr size_t kEventEntrySize = 16;
constexpr size_t kFileTailSize = 88;
constexpr size_t kShortTailSize = 36;

constexpr uint32_t kMaxBlockSize = 4096;
constexpr uint32_t kMaxBlockEntries = (kMaxBlockSize - kBlockHeaderSize) / kBlockEntrySize;  // 340
constexpr uint32_t kTailConstant = 512;  // the u32 at tail offset 36
constexpr uint32_t kMaxTagNumber = 0xFFFFFFu;

}  // namespace zorv::format

#pragma pack(push, 1)

// Head of an 'x' block; 12-byte entries follow it.
struct ZORV_BLOCK_HEADER {
  uint32_t startCode;
  uint32_t tagWord;         // 0x78 | previous block's total length << 8 (0 for block 0)
  uint32_t previousOffset;  // file offset of the previous block's head (0 for block 0)
  uint16_t blockNumber;     // 0, 1, 2, ... within the file
  uint16_t entryCount;
};

// One indexed record: what its NAL head carried, where its payload lies, and
// the time stamp of its frame.
struct ZORV_BLOCK_ENTRY {
  uint32_t nalWord;  // record type | payload length << 8
  uint32_t offset;   // file offset of the payload
  uint32_t timeStamp;
};

// Head of the 'y' and 'w' chunks; the entries follow it.
struct ZORV_CHUNK_HEADER {
  uint32_t startCode;
  uint32_t tagWord;  // 0x79 or 0x77 | entry count << 8
};

// Entry i of the 'y' chunk describes block i.
struct ZORV_SECOND_ENTRY {
  uint32_t blockOffset;
  uint16_t blockLength;  // total length, head included
  uint16_t keyPictures;  // records of type 0xB1 in the block
};

// One record of an MV frame (rule definition or rule event).
struct ZORV_EVENT_ENTRY {
  uint32_t nalWord;
  uint32_t offset;
  uint32_t timeStamp;
  uint32_t value;  // bytes 4-7 of the frame's MV data: alarm mask or event window
};

// The 'z' tail. The short tail is its first 36 bytes (through longestRun).
struct ZORV_FILE_TAIL {
  uint32_t startCode;
  uint32_t tagWord;         // 0x7A | length of the 'y' chunk << 8
  uint32_t secondOffset;    // file offset of the 'y' chunk
  uint32_t recordCount;     // records indexed in 'x' blocks
  uint32_t firstTimeStamp;  // T0: the time stamp of the record that opened block 0
  // Of the last frame that is neither audio nor MV; T0 until such a frame
  // follows the file's first frame. (A writer that left it unset by the first
  // frame would give a one-picture or audio-only file a duration of (0 - T0)
  // mod 2^32; ours gives 0, which readers take as it stands.)
  uint32_t lastTimeStamp;
  uint32_t largestPayload;
  uint32_t largestBlock;    // largest total length of an 'x' block
  uint32_t longestRun;      // most non-key records between two key pictures
  uint32_t constant512;
  uint32_t eventLength;     // length of the 'w' chunk
  uint32_t eventOffset;     // file offset of the 'w' chunk
  uint8_t zero[40];
};

#pragma pack(pop)

static_assert(sizeof(ZORV_BLOCK_HEADER) == zorv::format::kBlockHeaderSize);
static_assert(offsetof(ZORV_BLOCK_HEADER, tagWord) == 4);
static_assert(offsetof(ZORV_BLOCK_HEADER, previousOffset) == 8);
static_assert(offsetof(ZORV_BLOCK_HEADER, blockNumber) == 12);
static_assert(offsetof(ZORV_BLOCK_HEADER, entryCount) == 14);
static_assert(sizeof(ZORV_BLOCK_ENTRY) == zorv::format::kBlockEntrySize);
static_assert(offsetof(ZORV_BLOCK_ENTRY, offset) == 4);
static_assert(offsetof(ZORV_BLOCK_ENTRY, timeStamp) == 8);
static_assert(sizeof(ZORV_CHUNK_HEADER) == zorv::format::kChunkHeaderSize);
static_assert(offsetof(ZORV_CHUNK_HEADER, tagWord) == 4);
static_assert(sizeof(ZORV_SECOND_ENTRY) == zorv::format::kSecondEntrySize);
static_assert(offsetof(ZORV_SECOND_ENTRY, blockLength) == 4);
static_assert(offsetof(ZORV_SECOND_ENTRY, keyPictures) == 6);
static_assert(sizeof(ZORV_EVENT_ENTRY) == zorv::format::kEventEntrySize);
static_assert(offsetof(ZORV_EVENT_ENTRY, offset) == 4);
static_assert(offsetof(ZORV_EVENT_ENTRY, timeStamp) == 8);
static_assert(offsetof(ZORV_EVENT_ENTRY, value) == 12);
static_assert(sizeof(ZORV_FILE_TAIL) == zorv::format::kFileTailSize);
static_assert(offsetof(ZORV_FILE_TAIL, tagWord) == 4);
static_assert(offsetof(ZORV_FILE_TAIL, secondOffset) == 8);
static_assert(offsetof(ZORV_FILE_TAIL, recordCount) == 12);
static_assert(offsetof(ZORV_FILE_TAIL, firstTimeStamp) == 16);
static_assert(offsetof(ZORV_FILE_TAIL, lastTimeStamp) == 20);
static_assert(offsetof(ZORV_FILE_TAIL, largestPayload) == 24);
static_assert(offsetof(ZORV_FILE_TAIL, largestBlock) == 28);
static_assert(offsetof(ZORV_FILE_TAIL, longestRun) == 32);
static_assert(offsetof(ZORV_FILE_TAIL, constant512) == zorv::format::kShortTailSize);
static_assert(offsetof(ZORV_FILE_TAIL, eventLength) == 40);
static_assert(offsetof(ZORV_FILE_TAIL, eventOffset) == 44);
static_assert(offsetof(ZORV_FILE_TAIL, zero) == 48);

namespace zorv::format {

// ---- Tag words and NAL words ------------------------------------------------

inline uint32_t MakeTagWord(uint8_t tag, uint32_t number) {
  return (number << 8) | tag;
}
inline uint8_t TagOf(uint32_t tagWord) { return static_cast<uint8_t>(tagWord & 0xFF); }
inline uint32_t TagNumber(uint32_t tagWord) { return tagWord >> 8; }

inline uint32_t MakeNalWord(uint8_t type, uint32_t payloadLength) {
  return (payloadLength << 8) | type;
}
inline uint8_t RecordType(uint32_t nalWord) { return static_cast<uint8_t>(nalWord & 0xFF); }
inline uint32_t PayloadLength(uint32_t nalWord) { return nalWord >> 8; }

// True when the bytes at p begin with a chunk head of the given tag: the start
// code and the tag byte (the 24-bit number is not part of the test). Reads
// nothing unless the eight bytes are there.
inline bool IsChunkHead(const uint8_t* p, size_t available, uint8_t tag) {
  return p != nullptr && available >= kChunkHeaderSize && LoadLE32(p) == kStartCode &&
         p[4] == tag;
}

// Total lengths, in 64 bits so that no count can wrap them.
inline uint64_t BlockLength(uint64_t entryCount) {
  return kBlockHeaderSize + kBlockEntrySize * entryCount;
}
inline uint64_t SecondIndexLength(uint64_t blockCount) {
  return kChunkHeaderSize + kSecondEntrySize * blockCount;
}
inline uint64_t EventIndexLength(uint64_t eventCount) {
  return kChunkHeaderSize + kEventEntrySize * eventCount;
}

// ---- Builders (each writes exactly the record's size at p) ----------------

inline ZORV_BLOCK_HEADER MakeBlockHeader(uint32_t previousLength, uint32_t previousOffset,
                                         uint16_t blockNumber, uint16_t entryCount) {
  return ZORV_BLOCK_HEADER{kStartCode, MakeTagWord(kTagBlock, previousLength), previousOffset,
                           blockNumber, entryCount};
}

inline ZORV_CHUNK_HEADER MakeChunkHeader(uint8_t tag, uint32_t entryCount) {
  return ZORV_CHUNK_HEADER{kStartCode, MakeTagWord(tag, entryCount)};
}

// A tail of an empty file: start code, tag, the constant 512, all else zero.
inline ZORV_FILE_TAIL MakeEmptyTail() {
  ZORV_FILE_TAIL t{};
  t.startCode = kStartCode;
  t.tagWord = MakeTagWord(kTagTail, 0);
  t.constant512 = kTailConstant;
  return t;
}

inline void StoreBlockHeader(uint8_t* p, const ZORV_BLOCK_HEADER& h) {
  StoreLE32(p, h.startCode);
  StoreLE32(p + 4, h.tagWord);
  StoreLE32(p + 8, h.previousOffset);
  StoreLE16(p + 12, h.blockNumber);
  StoreLE16(p + 14, h.entryCount);
}

inline void StoreBlockEntry(uint8_t* p, const ZORV_BLOCK_ENTRY& e) {
  StoreLE32(p, e.nalWord);
  StoreLE32(p + 4, e.offset);
  StoreLE32(p + 8, e.timeStamp);
}

inline void StoreChunkHeader(uint8_t* p, const ZORV_CHUNK_HEADER& h) {
  StoreLE32(p, h.startCode);
  StoreLE32(p + 4, h.tagWord);
}

inline void StoreSecondEntry(uint8_t* p, const ZORV_SECOND_ENTRY& e) {
  StoreLE32(p, e.blockOffset);
  StoreLE16(p + 4, e.blockLength);
  StoreLE16(p + 6, e.keyPictures);
}

inline void StoreEventEntry(uint8_t* p, const ZORV_EVENT_ENTRY& e) {
  StoreLE32(p, e.nalWord);
  StoreLE32(p + 4, e.offset);
  StoreLE32(p + 8, e.timeStamp);
  StoreLE32(p + 12, e.value);
}

// Writes the first 36 bytes (the short tail).
inline void StoreShortTail(uint8_t* p, const ZORV_FILE_TAIL& t) {
  StoreLE32(p, t.startCode);
  StoreLE32(p + 4, t.tagWord);
  StoreLE32(p + 8, t.secondOffset);
  StoreLE32(p + 12, t.recordCount);
  StoreLE32(p + 16, t.firstTimeStamp);
  StoreLE32(p + 20, t.lastTimeStamp);
  StoreLE32(p + 24, t.largestPayload);
  StoreLE32(p + 28, t.largestBlock);
  StoreLE32(p + 32, t.longestRun);
}

// Writes all 88 bytes.
inline void StoreFileTail(uint8_t* p, const ZORV_FILE_TAIL& t) {
  StoreShortTail(p, t);
  StoreLE32(p + 36, t.constant512);
  StoreLE32(p + 40, t.eventLength);
  StoreLE32(p + 44, t.eventOffset);
  for (size_t i = 0; i < sizeof t.zero; ++i) p[48 + i] = t.zero[i];
}

// ---- Parsers (false, and nothing read, when fewer bytes are available) ----

inline bool LoadBlockHeader(const uint8_t* p, size_t available, ZORV_BLOCK_HEADER& h) {
  if (p == nullptr || available < kBlockHeaderSize) return false;
  h.startCode = LoadLE32(p);
  h.tagWord = LoadLE32(p + 4);
  h.previousOffset = LoadLE32(p + 8);
  h.blockNumber = LoadLE16(p + 12);
  h.entryCount = LoadLE16(p + 14);
  return true;
}

inline bool LoadBlockEntry(const uint8_t* p, size_t available, ZORV_BLOCK_ENTRY& e) {
  if (p == nullptr || available < kBlockEntrySize) return false;
  e.nalWord = LoadLE32(p);
  e.offset = LoadLE32(p + 4);
  e.timeStamp = LoadLE32(p + 8);
  return true;
}

inline bool LoadChunkHeader(const uint8_t* p, size_t available, ZORV_CHUNK_HEADER& h) {
  if (p == nullptr || available < kChunkHeaderSize) return false;
  h.startCode = LoadLE32(p);
  h.tagWord = LoadLE32(p + 4);
  return true;
}

inline bool LoadSecondEntry(const uint8_t* p, size_t available, ZORV_SECOND_ENTRY& e) {
  if (p == nullptr || available < kSecondEntrySize) return false;
  e.blockOffset = LoadLE32(p);
  e.blockLength = LoadLE16(p + 4);
  e.keyPictures = LoadLE16(p + 6);
  return true;
}

inline bool LoadEventEntry(const uint8_t* p, size_t available, ZORV_EVENT_ENTRY& e) {
  if (p == nullptr || available < kEventEntrySize) return false;
  e.nalWord = LoadLE32(p);
  e.offset = LoadLE32(p + 4);
  e.timeStamp = LoadLE32(p + 8);
  e.value = LoadLE32(p + 12);
  return true;
}

// Reads the first 36 bytes; the rest of the tail is zeroed.
inline bool LoadShortTail(const uint8_t* p, size_t available, ZORV_FILE_TAIL& t) {
  if (p == nullptr || available < kShortTailSize) return false;
  t = ZORV_FILE_TAIL{};
  t.startCode = LoadLE32(p);
  t.tagWord = LoadLE32(p + 4);
  t.secondOffset = LoadLE32(p + 8);
  t.recordCount = LoadLE32(p + 12);
  t.firstTimeStamp = LoadLE32(p + 16);
  t.lastTimeStamp = LoadLE32(p + 20);
  t.largestPayload = LoadLE32(p + 24);
  t.largestBlock = LoadLE32(p + 28);
  t.longestRun = LoadLE32(p + 32);
  return true;
}

inline bool LoadFileTail(const uint8_t* p, size_t available, ZORV_FILE_TAIL& t) {
  if (p == nullptr || available < kFileTailSize) return false;
  LoadShortTail(p, available, t);
  t.constant512 = LoadLE32(p + 36);
  t.eventLength = LoadLE32(p + 40);
  t.eventOffset = LoadLE32(p + 44);
  for (size_t i = 0; i < sizeof t.zero; ++i) t.zero[i] = p[48 + i];
  return true;
}

// ---- Whole-chunk checks ----------------------------------------------------

// An 'x' block lying wholly within [p, p + available): an 'x' head, and the
// total length 16 + 12 × n within both the bytes given and what readers accept.
// On success the head is loaded and *length holds the block's total length.
inline bool ParseBlock(const uint8_t* p, size_t available, ZORV_BLOCK_HEADER& h,
                       uint32_t* length = nullptr) {
  if (!IsChunkHead(p, available, kTagBlock) || !LoadBlockHeader(p, available, h)) return false;
  const uint64_t total = BlockLength(h.entryCount);
  if (total > kMaxBlockSize || total > available) return false;
  if (length != nullptr) *length = static_cast<uint32_t>(total);
  return true;
}

// Entry i of a block already checked with ParseBlock.
inline ZORV_BLOCK_ENTRY BlockEntryAt(const uint8_t* block, size_t i) {
  ZORV_BLOCK_ENTRY e{};
  LoadBlockEntry(block + kBlockHeaderSize + kBlockEntrySize * i, kBlockEntrySize, e);
  return e;
}

// A 'y' or 'w' chunk lying wholly within [p, p + available); *count is its
// entry count.
inline bool ParseChunk(const uint8_t* p, size_t available, uint8_t tag, uint32_t* count) {
  if (!IsChunkHead(p, available, tag)) return false;
  const uint32_t n = TagNumber(LoadLE32(p + 4));
  const uint64_t entrySize = tag == kTagEvent ? kEventEntrySize : kSecondEntrySize;
  if (kChunkHeaderSize + entrySize * n > available) return false;
  if (count != nullptr) *count = n;
  return true;
}

inline ZORV_SECOND_ENTRY SecondEntryAt(const uint8_t* chunk, size_t i) {
  ZORV_SECOND_ENTRY e{};
  LoadSecondEntry(chunk + kChunkHeaderSize + kSecondEntrySize * i, kSecondEntrySize, e);
  return e;
}

inline ZORV_EVENT_ENTRY EventEntryAt(const uint8_t* chunk, size_t i) {
  ZORV_EVENT_ENTRY e{};
  LoadEventEntry(chunk + kChunkHeaderSize + kEventEntrySize * i, kEventEntrySize, e);
  return e;
}

// The tail at the end of a file: the 88-byte form when the last 88 bytes begin
// with a 'z' head, else the short form when the last 36 do. `end` points one
// past the file's last byte and `available` bytes before it are readable.
enum class TailForm { kNone, kFull, kShort };

inline TailForm FindTail(const uint8_t* end, size_t available, ZORV_FILE_TAIL& t) {
  if (end == nullptr) return TailForm::kNone;
  if (available >= kFileTailSize && IsChunkHead(end - kFileTailSize, kFileTailSize, kTagTail)) {
    LoadFileTail(end - kFileTailSize, kFileTailSize, t);
    return TailForm::kFull;
  }
  if (available >= kShortTailSize && IsChunkHead(end - kShortTailSize, kShortTailSize, kTagTail)) {
    LoadShortTail(end - kShortTailSize, kShortTailSize, t);
    return TailForm::kShort;
  }
  return TailForm::kNone;
}

}  // namespace zorv::format
