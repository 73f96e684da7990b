// The block in the buffer and the key groups around it. A key group is the
// three entries 0xA0, 0xA1, 0xB1; a writer may split it between two blocks
// (0xA0 ends one, 0xA1 and 0xB1 open the next), so the searches look across
// the edges of the block into its neighbours, which are read aside without
// disturbing the block buffer. Entry positions are signed: no cursor
// arithmetic can wrap.
#include <algorithm>

#include "file_segment.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace fmt = zorv::format;

int ZORVFileSegment::ReadNextBlock() {
  if (s_.secondIndexNotLoaded || blockBuffer_ == nullptr) return ZORV_ERR_NOT_OPEN;
  if (s_.nextBlock >= s_.blockCount) return ZORV_ERR_END;
  const ZORV_SECOND_ENTRY e = SecondEntry(s_.nextBlock);
  if (e.blockLength > fmt::kMaxBlockSize || e.blockLength < fmt::kBlockHeaderSize) {
    return ZORV_ERR_NOT_OPEN;
  }
  // Until the block is whole in the buffer it holds no entries of ours.
  s_.blockEntries = 0;
  s_.needBlock = true;
  if (!LiesInFile(e.blockOffset, e.blockLength) ||
      !file_.ReadBlockAhead(e.blockOffset, blockBuffer_->data(), e.blockLength,
                            PayloadsStart(s_.nextBlock), ReadAheadEnd(s_.nextBlock))) {
    return ZORV_ERR_READ;
  }
  ZORV_BLOCK_HEADER head{};
  if (!fmt::ParseBlock(blockBuffer_->data(), e.blockLength, head)) return ZORV_ERR_NOT_OPEN;
  s_.blockEntries = head.entryCount;
  ++s_.nextBlock;
  s_.entryCursor = 0;
  s_.needBlock = false;
  return ZORV_OK;
}

// The payloads of a block lie between the block before it and the block.
uint64_t ZORVFileSegment::PayloadsStart(uint32_t block) const {
  if (block == 0) return 0;
  const ZORV_SECOND_ENTRY before = SecondEntry(block - 1);
  return uint64_t{before.blockOffset} + before.blockLength;
}

// Where a read-ahead for block b should end: after the last of the next few
// blocks that fit in one window with their payloads, so that the next
// read-ahead starts where a block's payloads begin.
uint64_t ZORVFileSegment::ReadAheadEnd(uint32_t block) const {
  constexpr uint32_t kMostBlocksAhead = 64;
  const uint64_t limit = PayloadsStart(block) + zorv::reader::SegmentFile::kWindowSize;
  const ZORV_SECOND_ENTRY first = SecondEntry(block);
  uint64_t end = uint64_t{first.blockOffset} + first.blockLength;
  for (uint32_t b = block + 1; b < s_.blockCount && b <= block + kMostBlocksAhead; ++b) {
    const ZORV_SECOND_ENTRY next = SecondEntry(b);
    const uint64_t nextEnd = uint64_t{next.blockOffset} + next.blockLength;
    if (nextEnd > limit || next.blockOffset < end) break;
    end = nextEnd;
  }
  return end;
}

// Makes block b the one in the buffer, with the cursor at its entry 0.
int ZORVFileSegment::SeatBlock(uint32_t block) {
  if (!s_.needBlock && s_.nextBlock >= 1 && s_.nextBlock - 1 == block) {
    s_.entryCursor = 0;
    return ZORV_OK;
  }
  s_.nextBlock = block;
  return ReadNextBlock();
}

// Puts the cursor on a group's 0xA0 entry, which may end the previous block.
int ZORVFileSegment::SeatGroup(int entry) {
  if (entry >= 0) {
    s_.entryCursor = std::min(entry, s_.blockEntries);
    return ZORV_OK;
  }
  if (s_.nextBlock < 2) return ZORV_ERR_NOT_OPEN;
  const int rc = SeatBlock(s_.nextBlock - 2);
  if (rc != ZORV_OK) return rc;
  if (s_.blockEntries + entry < 0) return ZORV_ERR_NOT_OPEN;
  s_.entryCursor = s_.blockEntries + entry;
  return ZORV_OK;
}

int ZORVFileSegment::Restore(const Cursor& c) {
  if (c.nextBlock == 0) {
    s_.nextBlock = 0;
    s_.entryCursor = 0;
    s_.needBlock = true;
    return ZORV_OK;
  }
  const int rc = SeatBlock(c.nextBlock - 1);
  if (rc != ZORV_OK) return rc;
  s_.entryCursor = std::clamp(c.entry, 0, s_.blockEntries);
  return ZORV_OK;
}

bool ZORVFileSegment::Peek(uint32_t block, PeekedBlock& out) {
  for (const PeekedBlock& p : peeked_) {
    if (p.block == block) {
      out = p;
      return true;
    }
  }
  const ZORV_SECOND_ENTRY e = SecondEntry(block);
  if (block >= s_.blockCount || e.blockLength > fmt::kMaxBlockSize ||
      e.blockLength < fmt::kBlockHeaderSize || !LiesInFile(e.blockOffset, e.blockLength)) {
    return false;
  }
  uint8_t bytes[fmt::kMaxBlockSize];
  ZORV_BLOCK_HEADER head{};
  if (ReadAt(e.blockOffset, bytes, e.blockLength) != ZORV_OK ||
      !fmt::ParseBlock(bytes, e.blockLength, head)) {
    return false;
  }
  peekSlot_ ^= 1;
  PeekedBlock& cached = peeked_[peekSlot_];
  cached.block = block;
  cached.entries = head.entryCount;
  for (int i = 0; i < cached.entries; ++i) {
    cached.types[static_cast<size_t>(i)] =
        fmt::RecordType(fmt::BlockEntryAt(bytes, static_cast<size_t>(i)).nalWord);
  }
  out = cached;
  return true;
}

// The record type at entry i of the block in the buffer, where i may run past
// either end into the neighbouring block; -1 where there is no such entry.
int ZORVFileSegment::LogicalType(int i) {
  if (i >= 0 && i < s_.blockEntries) return TypeAt(i);
  if (s_.nextBlock == 0) return -1;
  PeekedBlock neighbour;
  if (i >= s_.blockEntries) {
    if (!Peek(s_.nextBlock, neighbour)) return -1;
    const int j = i - s_.blockEntries;
    return j < neighbour.entries ? neighbour.types[static_cast<size_t>(j)] : -1;
  }
  if (s_.nextBlock < 2 || !Peek(s_.nextBlock - 2, neighbour)) return -1;
  const int j = neighbour.entries + i;
  return j >= 0 ? neighbour.types[static_cast<size_t>(j)] : -1;
}

// Entries a, a + 1 and a + 2 are 0xA0, 0xA1, 0xB1 (the picture first: it is
// the rarest of the three).
bool ZORVFileSegment::IsGroupAt(int a) {
  return LogicalType(a + 2) == ZORV_REC_KEY_PICTURE && LogicalType(a + 1) == ZORV_REC_LEAD1 &&
         LogicalType(a) == ZORV_REC_LEAD0;
}

// The first group whose 0xA0 lies at or after `from` in the block; with
// lookBack also a group that the previous block opens and this one completes.
bool ZORVFileSegment::FindKeyGroupForward(int from, bool lookBack, int* at) {
  if (lookBack) {
    for (int a = -2; a < 0; ++a) {
      if (IsGroupAt(a)) {
        *at = a;
        return true;
      }
    }
  }
  for (int a = std::max(from, 0); a < s_.blockEntries; ++a) {
    if (TypeAt(a) == ZORV_REC_LEAD0 && IsGroupAt(a)) {
      *at = a;
      return true;
    }
  }
  return false;
}

// Going down from `from`, the first 0xB1 entry of the block whose two entries
// before it (in this block or at the end of the previous one) are 0xA1, 0xA0.
bool ZORVFileSegment::FindKeyGroupBackward(int from, int* at) {
  for (int i = std::min(from, s_.blockEntries - 1); i >= 0; --i) {
    if (TypeAt(i) == ZORV_REC_KEY_PICTURE && LogicalType(i - 1) == ZORV_REC_LEAD1 &&
        LogicalType(i - 2) == ZORV_REC_LEAD0) {
      *at = i - 2;
      return true;
    }
  }
  return false;
}

// Puts the cursor on the key group whose 0xB1 entry lies at least two entries
// before the cursor.
int ZORVFileSegment::StepBackKeyGroup() {
  int at = 0;
  if (FindKeyGroupBackward(s_.entryCursor - 2, &at)) return SeatGroup(at);
  if (s_.nextBlock < 2) return ZORV_ERR_START;
  uint32_t b = s_.nextBlock - 2;
  while (KeyPictures(b) == 0) {
    if (b == 0) return ZORV_ERR_START;
    --b;
  }
  const int rc = SeatBlock(b);
  if (rc != ZORV_OK) return rc;
  if (!FindKeyGroupBackward(s_.blockEntries - 1, &at)) return ZORV_ERR_NOT_FOUND;
  return SeatGroup(at);
}
