// Frames rebuilt from the index: forwards, key frames only, backwards with
// lead-in frames, backwards by key frames; positioning; raw reading.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "file_segment.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace fmt = zorv::format;
using zorv::reader::FrameBuffer;

namespace {

uint16_t KindOf(uint8_t type) {
  switch (type) {
    case ZORV_REC_KEY_PICTURE:
    case ZORV_REC_LEAD0:
    case ZORV_REC_LEAD1:
      return ZORV_KIND_VIDEO_KEY;
    case ZORV_REC_PICTURE:
    case ZORV_REC_PICTURE_ALT:
      return ZORV_KIND_VIDEO_NONKEY;
    case ZORV_REC_THIRD_PICTURE:
      return ZORV_KIND_VIDEO_THIRD;
    default:
      return zorv::IsAudioRecord(type) ? ZORV_KIND_AUDIO : 0;
  }
}

bool IsLeadRecord(uint8_t type) { return type == ZORV_REC_LEAD0 || type == ZORV_REC_LEAD1; }

bool IsPictureRecord(uint8_t type) {
  return type == ZORV_REC_KEY_PICTURE || type == ZORV_REC_PICTURE ||
         type == ZORV_REC_PICTURE_ALT || type == ZORV_REC_THIRD_PICTURE;
}

}  // namespace

// The block the cursor stands in, read again when the buffer was lent to
// another segment meanwhile (or the first block, before any).
int ZORVFileSegment::ReloadBlock() {
  if (!s_.needBlock) return ZORV_OK;
  if (s_.nextBlock == 0) return ReadNextBlock();
  const int entry = s_.entryCursor;
  const int rc = SeatBlock(s_.nextBlock - 1);
  if (rc != ZORV_OK) return rc;
  s_.entryCursor = std::min(entry, s_.blockEntries);
  return ZORV_OK;
}

// Makes the entry at the cursor one of the block in the buffer: the block is
// read again when the buffer was lent meanwhile, and reading goes on into the
// next block (empty ones passed over) when the cursor has passed its end.
int ZORVFileSegment::SeatCursor() {
  int rc = ReloadBlock();
  while (rc == ZORV_OK && s_.entryCursor >= s_.blockEntries) rc = ReadNextBlock();
  return rc;
}

int ZORVFileSegment::TakeEntry(ZORV_BLOCK_ENTRY* entry) {
  const int rc = SeatCursor();
  if (rc != ZORV_OK) return rc;
  *entry = EntryAt(s_.entryCursor++);
  return ZORV_OK;
}

int ZORVFileSegment::SkipAudio() {
  while (true) {
    const int rc = SeatCursor();
    if (rc != ZORV_OK) return rc;
    if (!zorv::IsAudioRecord(TypeAt(s_.entryCursor))) return ZORV_OK;
    ++s_.entryCursor;
  }
}

// A frame is one record, or the records of a key group (0xA0, 0xA1 and the
// record after them, across a block boundary where a block split the group).
int ZORVFileSegment::ReadFrameForward(FrameOut& out) {
  ZORV_BLOCK_ENTRY group[kMaxInPlaceRecords];
  size_t n = 0;
  bool lead = false;
  do {
    const int rc = TakeEntry(&group[n]);
    if (rc != ZORV_OK) return rc;
    if (!LiesInFile(group[n].offset, fmt::PayloadLength(group[n].nalWord))) return ZORV_ERR_READ;
    lead = IsLeadRecord(fmt::RecordType(group[n].nalWord));
    ++n;
  } while (lead && n < kMaxInPlaceRecords);
  // Backwards the same group of pictures is read again at every step, so the
  // window is kept whole and frames are copied out of it instead.
  if (!lead && s_.forward && BuildInPlace(group, n, out)) return ZORV_OK;
  return JoinRecords(group, n, out);
}

// Records whose payloads follow one another in the file (as the writer
// stores a frame) are built into a frame where they lie in the read-ahead
// window: each payload moves back to make room for the NAL heads before it.
bool ZORVFileSegment::BuildInPlace(const ZORV_BLOCK_ENTRY* group, size_t n, FrameOut& out) {
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && uint64_t{group[i - 1].offset} + fmt::PayloadLength(group[i - 1].nalWord) !=
                     group[i].offset) {
      return false;
    }
    total += fmt::PayloadLength(group[i].nalWord);
  }
  uint8_t* payloads = file_.InPlace(group[0].offset, static_cast<size_t>(total));
  if (payloads == nullptr) return false;
  uint8_t* frame = payloads - ZORV_FRAME_HEADER_SIZE - ZORV_NAL_HEADER_SIZE * n;
  uint8_t* to = frame + ZORV_FRAME_HEADER_SIZE;
  const uint8_t* from = payloads;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t length = fmt::PayloadLength(group[i].nalWord);
    // Moving down, in file order: no payload is overwritten before it moves.
    if (to + ZORV_NAL_HEADER_SIZE != from) std::memmove(to + ZORV_NAL_HEADER_SIZE, from, length);
    zorv::StoreLE32(to, group[i].nalWord);
    to += ZORV_NAL_HEADER_SIZE + length;
    from += length;
  }
  Deliver(frame, fmt::RecordType(group[n - 1].nalWord),
          static_cast<uint32_t>(ZORV_NAL_HEADER_SIZE * n + total), group[n - 1].timeStamp, out);
  return true;
}

// The frame joined in the frame buffer, from the entries taken so far and, while
// they are lead records, the entries after them.
int ZORVFileSegment::JoinRecords(const ZORV_BLOCK_ENTRY* taken, size_t n, FrameOut& out) {
  FrameBuffer& frame = out.buffer;
  uint64_t body = 0;
  uint64_t payloads = 0;
  ZORV_BLOCK_ENTRY e{};
  for (size_t i = 0;; ++i) {
    if (i < n) {
      e = taken[i];
    } else {
      const int rc = TakeEntry(&e);
      if (rc != ZORV_OK) return rc;
    }
    const uint32_t length = fmt::PayloadLength(e.nalWord);
    if (!LiesInFile(e.offset, length)) return ZORV_ERR_READ;
    // Joined records cannot hold more bytes than the file: a longer run of
    // lead records is a damaged index, not a frame.
    payloads += length;
    if (payloads > s_.fileSize) return ZORV_ERR_NOT_OPEN;
    const uint64_t at = ZORV_FRAME_HEADER_SIZE + body;
    const uint64_t need = at + ZORV_NAL_HEADER_SIZE + length;
    if (need > frame.capacity() && !frame.Reserve(need, at)) return ZORV_ERR_NOT_FOUND;
    zorv::StoreLE32(frame.data() + at, e.nalWord);
    if (!file_.ReadAhead(e.offset, frame.data() + at + ZORV_NAL_HEADER_SIZE, length)) {
      return ZORV_ERR_READ;
    }
    body += ZORV_NAL_HEADER_SIZE + length;
    if (i + 1 >= n && !IsLeadRecord(fmt::RecordType(e.nalWord))) break;
  }
  if (body > UINT32_MAX - ZORV_FRAME_HEADER_SIZE) return ZORV_ERR_NOT_OPEN;
  Deliver(frame.data(), fmt::RecordType(e.nalWord), static_cast<uint32_t>(body), e.timeStamp, out);
  return ZORV_OK;
}

// Inlined: the fast path's frames all end here.
inline void ZORVFileSegment::Deliver(uint8_t* frame, uint8_t lastType, uint32_t body,
                                     uint32_t timeStamp, FrameOut& out) {
  zorv::StoreFrameHeader(frame, zorv::MakeFrameHeader(KindOf(lastType), body, timeStamp));
  if (IsPictureRecord(lastType)) s_.currentVideoTimeStamp = timeStamp;
  *out.frame = frame;
  *out.size = ZORV_FRAME_HEADER_SIZE + body;
  *out.ms = timeStamp - s_.firstTimeStamp;
}

// Reading forwards, every frame, no rule selected: a frame of one record of
// the block in the buffer whose payload is in the read-ahead window already is
// built where it lies. Everything else (a key group, the end of a block, a
// window to fill, a payload outside the file) takes the path below.
inline bool ZORVFileSegment::ReadFrameFast(FrameOut& out) {
  if (!s_.forward || s_.keyFramesOnly || s_.ruleSelected || s_.needBlock || !s_.entriesInFile ||
      s_.entryCursor >= s_.blockEntries) {
    return false;
  }
  // Copies in registers: the header bytes written below might alias the
  // entries (and a copy of the whole entry would go through the stack).
  const ZORV_BLOCK_ENTRY& e = entries_[static_cast<size_t>(s_.entryCursor)];
  const uint32_t nalWord = e.nalWord, offset = e.offset, timeStamp = e.timeStamp;
  const uint8_t type = fmt::RecordType(nalWord);
  if (IsLeadRecord(type)) return false;
  const uint32_t length = fmt::PayloadLength(nalWord);
  uint8_t* payload = file_.InPlaceIfThere(offset, length);
  if (payload == nullptr) return false;
  ++s_.entryCursor;
  s_.reverseStep = false;
  s_.showGroupAtCursor = false;
  uint8_t* frame = payload - ZORV_FRAME_HEADER_SIZE - ZORV_NAL_HEADER_SIZE;
  zorv::StoreLE32(frame + ZORV_FRAME_HEADER_SIZE, nalWord);
  Deliver(frame, type, ZORV_NAL_HEADER_SIZE + length, timeStamp, out);
  return true;
}

int ZORVFileSegment::GetNextFrame(FrameBuffer& buffer, uint8_t** frame, uint32_t* size,
                                  uint32_t* ms) {
  // The fast path's outputs stay in registers: only the general path below
  // hands them on.
  if (frame != nullptr && size != nullptr && ms != nullptr) {
    FrameOut out{buffer, frame, size, ms};
    if (ReadFrameFast(out)) return ZORV_OK;
  }
  return GetNextFrameGeneral(buffer, frame, size, ms);
}

int ZORVFileSegment::GetNextFrameGeneral(FrameBuffer& buffer, uint8_t** frame, uint32_t* size,
                                         uint32_t* ms) {
  uint8_t* ignoredFrame = nullptr;
  uint32_t ignoredSize = 0, ignoredMs = 0;
  FrameOut out{buffer, frame != nullptr ? frame : &ignoredFrame,
               size != nullptr ? size : &ignoredSize, ms != nullptr ? ms : &ignoredMs};
  if (ReadFrameFast(out)) return ZORV_OK;
  *out.frame = nullptr;
  *out.size = 0;
  *out.ms = 0;
  if (!s_.open) return ZORV_ERR_NOT_OPEN;
  if (s_.secondIndexNotLoaded) {
    const int loaded = LoadSecondIndex();
    if (loaded != ZORV_OK) return loaded;
  }
  if (s_.ruleSelected && NextEventFrame(buffer, out.size, out.ms) == ZORV_OK) {
    *out.frame = buffer.data();
    return ZORV_OK;
  }
  const bool groupAtCursor = s_.showGroupAtCursor;
  s_.showGroupAtCursor = false;
  const int rc = ReloadBlock();
  if (rc != ZORV_OK) return rc;
  if (!s_.forward) {
    if (!s_.keyFramesOnly) return ReadFrameBackward(out);
    return groupAtCursor ? ReadFrameForward(out) : ReadKeyFrameBackward(out);
  }
  if (s_.keyFramesOnly) return ReadKeyFrameForward(out);
  s_.reverseStep = false;
  return ReadFrameForward(out);
}

// A search that could not read a block reports that, not the end of the file.
int ZORVFileSegment::SearchResult(int rc) {
  if (viewFailed_ && rc != ZORV_OK) rc = ZORV_ERR_READ;
  viewFailed_ = false;
  return rc;
}

int ZORVFileSegment::ReadKeyFrameForward(FrameOut& out) {
  Pos lead{};
  viewFailed_ = false;
  int rc = SearchResult(FindKeyGroupForward(Cursor(), &lead));
  if (rc == ZORV_OK) rc = SeatAt(lead);
  if (rc != ZORV_OK) return rc;
  s_.reverseStep = false;
  return ReadFrameForward(out);
}

int ZORVFileSegment::ReadKeyFrameBackward(FrameOut& out) {
  viewFailed_ = false;
  const int rc = SearchResult(StepBackKeyGroup());
  if (rc != ZORV_OK) return rc;
  s_.reverseStep = false;
  return ReadFrameForward(out);
}

int ZORVFileSegment::ReadFrameBackward(FrameOut& out) {
  if (!s_.reverseStep) {
    // The frame to show: the second picture record met going back from the
    // cursor (the first belongs to the frame delivered last).
    viewFailed_ = false;
    if (s_.nextBlock == 0) return ZORV_ERR_START;
    Pos stop = Cursor();
    int pictures = 0;
    while (pictures < 2) {
      if (!Prev(stop)) return SearchResult(ZORV_ERR_START);
      if (IsPictureRecord(static_cast<uint8_t>(TypeAtPos(stop)))) ++pictures;
    }
    // The key group before the frame to show: a key frame is reached from the
    // group before its own, so the first key frame of a file is never shown.
    Pos lead{};
    int rc = SearchResult(FindKeyGroupBackward(stop, &lead));
    if (rc == ZORV_OK) rc = SeatAt(lead);
    if (rc != ZORV_OK) return rc;
    s_.stopBlock = stop.block;
    s_.stopEntry = stop.entry;
    s_.reverseStep = true;
  }
  int rc = SkipAudio();
  if (rc != ZORV_OK) return rc;
  rc = ReadFrameForward(out);
  if (rc != ZORV_OK) return rc;
  const uint32_t inBuffer = s_.nextBlock - 1;
  if (inBuffer > s_.stopBlock || (inBuffer == s_.stopBlock && s_.entryCursor - 1 >= s_.stopEntry)) {
    s_.reverseStep = false;
    return ZORV_OK;
  }
  return ZORV_ERR_LEAD_IN;
}

// The block for the time is found by the blocks' time stamps, so that gaps,
// jumps of the clock and blocks closed early do not move the position; the
// cursor goes to the latest key group at or before the time.
int ZORVFileSegment::SetPosition(uint32_t ms) {
  if (!s_.open) return ZORV_ERR_NOT_OPEN;
  const int loaded = LoadSecondIndex();
  if (loaded != ZORV_OK) return loaded;
  if (s_.blockCount == 0) return ZORV_ERR_END;
  s_.reverseStep = false;
  s_.showGroupAtCursor = false;
  viewFailed_ = false;
  int rc = ZORV_OK;
  if (ms < 1000) {
    rc = SeatBlock(0);  // within the first second: the file's first entry
  } else {
    uint32_t b = 0;
    rc = SearchResult(FindBlockForTime(ms, &b));
    if (rc != ZORV_OK) return rc;
    // The latest group of block b whose picture lies at or before the time;
    // else the latest group of the nearest earlier block with a key picture;
    // else the file's start.
    Pos lead{};
    BlockView v;
    bool found = false;
    if (View(b, v)) {
      for (int i = v.entries - 1; i >= 0 && !found; --i) {
        found = v.Type(i) == ZORV_REC_KEY_PICTURE &&
                v.Entry(i).timeStamp - s_.firstTimeStamp <= ms && GroupEndingAt(Pos{b, i}, &lead);
      }
    }
    if (!found) {
      rc = SearchResult(FindKeyGroupBackward(Pos{b, 0}, &lead));
      if (rc == ZORV_ERR_START) {
        lead = Pos{0, 0};
        rc = ZORV_OK;
      }
    }
    if (rc == ZORV_OK) rc = SeatAt(lead);
  }
  if (rc != ZORV_OK) return rc;
  s_.eventCursor = 0;
  s_.lastEventTimeStamp = 0;
  s_.eventDelivered = false;
  s_.eventIndexFailed = false;  // frame reading may try the event index again
  s_.currentVideoTimeStamp = s_.firstTimeStamp + ms;
  return ZORV_OK;
}

int ZORVFileSegment::EnterFromTheEnd() {
  const int rc = SetPosition(s_.duration);
  s_.showGroupAtCursor = rc == ZORV_OK;
  return rc;
}

int ZORVFileSegment::SetReadOrder(uint8_t forward) {
  if (!s_.open) return ZORV_ERR_NOT_OPEN;
  s_.forward = forward;
  return ZORV_OK;
}

int ZORVFileSegment::SetReadKeyFrame(uint8_t keyFramesOnly) {
  if (!s_.open) return ZORV_ERR_NOT_OPEN;
  s_.keyFramesOnly = keyFramesOnly;
  return ZORV_OK;
}

int ZORVFileSegment::BlockSeek(uint32_t offset) {
  s_.rawOffset = offset;
  return ZORV_OK;
}

int ZORVFileSegment::ReadBlock(void* buffer, uint32_t length, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (!file_.IsOpen()) return ZORV_ERR_READ;
  if (buffer == nullptr && length > 0) return ZORV_ERR_INVALID_ARG;
  // The raw offset is u32: reading stops where it would wrap.
  const size_t n = std::min<uint64_t>(length, UINT32_MAX - s_.rawOffset);
  size_t got = 0;
  if (!file_.ReadSome(s_.rawOffset, buffer, n, &got)) return ZORV_ERR_READ;
  s_.rawOffset += static_cast<uint32_t>(got);
  if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(got);
  return ZORV_OK;
}
