// The block in the buffer, the blocks around it, positions in the file and
// the searches over them: key groups, and the block that holds a time.
//
// A key group is the three entries 0xA0, 0xA1, 0xB1. A writer may split it
// between blocks, up to one record a block (0xA0 ends one block, 0xA1 alone
// in the next, 0xB1 opening the third, as after a gap in the time stamps), so
// positions step across block edges, passing over empty blocks, and the
// blocks a search looks into are read aside into a small cache without
// disturbing the block buffer.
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
  // A block read ahead with the payloads before it is copied from the window;
  // only a miss works out how far the next fill should reach.
  const bool read =
      LiesInFile(e.blockOffset, e.blockLength) &&
      (file_.Holds(e.blockOffset, e.blockLength)
           ? file_.ReadExact(e.blockOffset, blockBuffer_->data(), e.blockLength)
           : file_.ReadBlockAhead(e.blockOffset, blockBuffer_->data(), e.blockLength,
                                  PayloadsStart(s_.nextBlock), ReadAheadEnd(s_.nextBlock)));
  if (!read) return ZORV_ERR_READ;
  ZORV_BLOCK_HEADER head{};
  if (!fmt::ParseBlock(blockBuffer_->data(), e.blockLength, head)) return ZORV_ERR_NOT_OPEN;
  s_.blockEntries = head.entryCount;
  DecodeEntries();
  ++s_.nextBlock;
  s_.entryCursor = 0;
  s_.needBlock = false;
  // Payloads read next lie before the block's end.
  file_.SetReadAheadEnd(uint64_t{e.blockOffset} + e.blockLength);
  return ZORV_OK;
}

// The entries of the block just put in the buffer, decoded once for every
// read of them, and whether all their payloads lie in the file (else each is
// checked where it is read, and the first outside gives the error).
void ZORVFileSegment::DecodeEntries() {
  bool inFile = true;
  for (int i = 0; i < s_.blockEntries; ++i) {
    const ZORV_BLOCK_ENTRY e = fmt::BlockEntryAt(blockBuffer_->data(), static_cast<size_t>(i));
    entries_[static_cast<size_t>(i)] = e;
    inFile = inFile && LiesInFile(e.offset, fmt::PayloadLength(e.nalWord));
  }
  s_.entriesInFile = inFile;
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

// Makes block b the one in the buffer, with the cursor at its entry 0. A
// block read aside already is taken from there.
int ZORVFileSegment::SeatBlock(uint32_t block) {
  if (BlockInBuffer(block)) {
    s_.entryCursor = 0;
    return ZORV_OK;
  }
  const CachedBlock* cached = nullptr;
  for (const CachedBlock& c : cache_) {
    if (c.block == block) cached = &c;
  }
  if (cached != nullptr && blockBuffer_ != nullptr && !s_.secondIndexNotLoaded) {
    std::copy_n(cached->bytes.begin(), cached->length, blockBuffer_->begin());
    s_.blockEntries = cached->entries;
    DecodeEntries();
    s_.nextBlock = block + 1;
    s_.entryCursor = 0;
    s_.needBlock = false;
    const ZORV_SECOND_ENTRY e = SecondEntry(block);
    file_.SetReadAheadEnd(uint64_t{e.blockOffset} + e.blockLength);
    return ZORV_OK;
  }
  s_.nextBlock = block;
  return ReadNextBlock();
}

int ZORVFileSegment::SeatAt(Pos p) {
  const int rc = SeatBlock(p.block);
  if (rc != ZORV_OK) return rc;
  s_.entryCursor = std::clamp(p.entry, 0, s_.blockEntries);
  return ZORV_OK;
}

void ZORVFileSegment::ForgetCachedBlocks() {
  for (CachedBlock& c : cache_) c.block = UINT32_MAX;
}

// Block b read aside (or found there); null when it cannot be read or is not
// a block.
const ZORVFileSegment::CachedBlock* ZORVFileSegment::Cached(uint32_t block) {
  for (CachedBlock& c : cache_) {
    if (c.block == block) {
      c.lastUse = ++cacheUses_;
      return &c;
    }
  }
  const ZORV_SECOND_ENTRY e = SecondEntry(block);
  if (block >= s_.blockCount || e.blockLength > fmt::kMaxBlockSize ||
      e.blockLength < fmt::kBlockHeaderSize || !LiesInFile(e.blockOffset, e.blockLength)) {
    return nullptr;
  }
  CachedBlock& slot = *std::min_element(
      cache_.begin(), cache_.end(), [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
  slot.block = UINT32_MAX;
  ZORV_BLOCK_HEADER head{};
  if (ReadAt(e.blockOffset, slot.bytes.data(), e.blockLength) != ZORV_OK ||
      !fmt::ParseBlock(slot.bytes.data(), e.blockLength, head)) {
    return nullptr;
  }
  slot.block = block;
  slot.entries = head.entryCount;
  slot.length = e.blockLength;
  slot.lastUse = ++cacheUses_;
  return &slot;
}

bool ZORVFileSegment::View(uint32_t block, BlockView& out) {
  if (BlockInBuffer(block) && blockBuffer_ != nullptr) {
    out = BlockView{blockBuffer_->data(), s_.blockEntries};
    return true;
  }
  if (block < s_.blockCount && IsEmptyBlock(block)) {
    out = BlockView{nullptr, 0};
    return true;
  }
  const CachedBlock* c = Cached(block);
  if (c == nullptr) {
    viewFailed_ = true;
    return false;
  }
  out = BlockView{c->bytes.data(), c->entries};
  return true;
}

// The record type at p; -1 where there is no such entry.
int ZORVFileSegment::TypeAtPos(Pos p) {
  BlockView v;
  if (p.entry < 0 || !View(p.block, v) || p.entry >= v.entries) return -1;
  return v.Type(p.entry);
}

// The entry after p, across block edges; false at the end of the file.
bool ZORVFileSegment::Next(Pos& p) {
  BlockView v;
  if (View(p.block, v) && p.entry + 1 < v.entries) {
    ++p.entry;
    return true;
  }
  for (uint32_t b = p.block + 1; b < s_.blockCount; ++b) {
    if (IsEmptyBlock(b)) continue;
    if (!View(b, v)) return false;
    if (v.entries > 0) {
      p = Pos{b, 0};
      return true;
    }
  }
  return false;
}

// The entry before p, across block edges; false at the start of the file.
bool ZORVFileSegment::Prev(Pos& p) {
  if (p.entry > 0) {
    BlockView v;
    if (!View(p.block, v)) return false;
    p.entry = std::min(p.entry, v.entries) - 1;
    if (p.entry >= 0) return true;
  }
  for (uint32_t b = p.block; b-- > 0;) {
    if (IsEmptyBlock(b)) continue;
    BlockView v;
    if (!View(b, v)) return false;
    if (v.entries > 0) {
      p = Pos{b, v.entries - 1};
      return true;
    }
  }
  return false;
}

// True when the 0xB1 entry at `picture` closes a key group; *lead is the
// group's 0xA0 entry.
bool ZORVFileSegment::GroupEndingAt(Pos picture, Pos* lead) {
  if (TypeAtPos(picture) != ZORV_REC_KEY_PICTURE) return false;
  Pos p = picture;
  if (!Prev(p) || TypeAtPos(p) != ZORV_REC_LEAD1) return false;
  if (!Prev(p) || TypeAtPos(p) != ZORV_REC_LEAD0) return false;
  *lead = p;
  return true;
}

namespace {
bool Before(uint32_t blockA, int entryA, uint32_t blockB, int entryB) {
  return blockA < blockB || (blockA == blockB && entryA < entryB);
}
}  // namespace

// The first key group whose 0xA0 entry lies at or after `from`: 0 and *lead,
// -1189 when there is none, -1195 when a block that counts key pictures
// holds no whole group.
int ZORVFileSegment::FindKeyGroupForward(Pos from, Pos* lead) {
  // Groups that open in from's block: its 0xA0 entries from `from` on.
  BlockView v;
  if (View(from.block, v)) {
    for (int a = std::max(from.entry, 0); a < v.entries; ++a) {
      if (v.Type(a) != ZORV_REC_LEAD0) continue;
      Pos p{from.block, a};
      if (Next(p) && TypeAtPos(p) == ZORV_REC_LEAD1 && Next(p) &&
          TypeAtPos(p) == ZORV_REC_KEY_PICTURE) {
        *lead = Pos{from.block, a};
        return ZORV_OK;
      }
    }
  }
  // Later groups, found by their key picture: the blocks that count one.
  for (uint32_t b = from.block + 1; b < s_.blockCount; ++b) {
    if (KeyPictures(b) == 0) continue;
    if (!View(b, v)) return ZORV_ERR_READ;
    bool whole = false;
    for (int i = 0; i < v.entries; ++i) {
      Pos found{};
      if (v.Type(i) != ZORV_REC_KEY_PICTURE || !GroupEndingAt(Pos{b, i}, &found)) continue;
      whole = true;
      if (!Before(found.block, found.entry, from.block, from.entry)) {
        *lead = found;
        return ZORV_OK;
      }
    }
    if (!whole) return ZORV_ERR_NOT_FOUND;
  }
  return ZORV_ERR_END;
}

// The latest key group whose 0xB1 entry lies before `limit`: 0 and *lead,
// -1190 when there is none, -1195 when the nearest block before that counts
// key pictures holds no whole group.
int ZORVFileSegment::FindKeyGroupBackward(Pos limit, Pos* lead) {
  BlockView v;
  if (View(limit.block, v)) {
    for (int i = std::min(limit.entry, v.entries) - 1; i >= 0; --i) {
      if (v.Type(i) == ZORV_REC_KEY_PICTURE && GroupEndingAt(Pos{limit.block, i}, lead)) {
        return ZORV_OK;
      }
    }
  }
  for (uint32_t b = limit.block; b-- > 0;) {
    if (KeyPictures(b) == 0) continue;
    if (!View(b, v)) return ZORV_ERR_READ;
    for (int i = v.entries - 1; i >= 0; --i) {
      if (v.Type(i) == ZORV_REC_KEY_PICTURE && GroupEndingAt(Pos{b, i}, lead)) return ZORV_OK;
    }
    return ZORV_ERR_NOT_FOUND;
  }
  return ZORV_ERR_START;
}

// Puts the cursor on the key group whose 0xB1 entry lies at least two entries
// before the cursor: after a key frame was delivered, the group before it.
int ZORVFileSegment::StepBackKeyGroup() {
  Pos limit = Cursor();
  if (s_.nextBlock == 0 || !Prev(limit)) return ZORV_ERR_START;
  Pos lead{};
  const int rc = FindKeyGroupBackward(limit, &lead);
  if (rc != ZORV_OK) return rc;
  return SeatAt(lead);
}

// The time stamps of a block's first and last entries that are not audio (of
// its first and last entries where it holds audio only). False for an empty
// block or one that cannot be read.
bool ZORVFileSegment::BlockTimes(uint32_t block, uint32_t* first, uint32_t* last) {
  BlockView v;
  if (!View(block, v) || v.entries == 0) return false;
  int a = 0, z = v.entries - 1;
  while (a < v.entries && zorv::IsAudioRecord(v.Type(a))) ++a;
  while (z >= 0 && zorv::IsAudioRecord(v.Type(z))) --z;
  if (a == v.entries) {
    a = 0;
    z = v.entries - 1;
  }
  *first = v.Entry(a).timeStamp - s_.firstTimeStamp;
  *last = v.Entry(z).timeStamp - s_.firstTimeStamp;
  return true;
}

// The last block whose first time stamp (pictures first: audio may keep
// another clock) lies at or before ms: a binary search over the blocks'
// time stamps, which first tries the block that one second a block gives.
// Empty blocks have no time and are passed over.
int ZORVFileSegment::FindBlockForTime(uint32_t ms, uint32_t* block) {
  uint32_t lo = 0, hi = s_.blockCount;  // block lo is at or before ms; hi is after
  uint32_t guess = std::min(ms / 1000, hi - 1);
  bool first = true;
  while (hi - lo > 1) {
    uint32_t mid = first && guess > lo ? guess : lo + (hi - lo) / 2;
    first = false;
    uint32_t m = mid;
    while (m > lo && IsEmptyBlock(m)) --m;
    if (m == lo) {
      m = mid + 1;
      while (m < hi && IsEmptyBlock(m)) ++m;
      if (m == hi) break;  // nothing but empty blocks after lo
    }
    uint32_t begins = 0, ends = 0;
    if (!BlockTimes(m, &begins, &ends)) return ZORV_ERR_READ;
    if (begins > ms) {
      hi = m;
      continue;
    }
    // Blocks between mid and m are empty: lo may stand on one.
    lo = m > mid ? m : mid;
    // The time lies before the block's last picture: no later block begins
    // at or before it (time stamps that go on forwards), so the search ends
    // here. (A later block may begin at the last picture's own time: a frame
    // split between blocks, or a clock that stands still.)
    if (ms < ends) {
      lo = m;
      hi = m + 1;
    }
  }
  *block = lo;
  return ZORV_OK;
}
