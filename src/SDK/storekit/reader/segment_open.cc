// Opening a stream file segment, reading its tail and loading its 'y' and 'w'
// chunks.
#include <algorithm>
#include <cstring>
#include <new>

#include "file_segment.h"
#include "zorv_errors.h"

namespace fmt = zorv::format;

namespace {

// What opening reads from the end of a file in one call: the tail and, for
// files of up to about an hour, the 'y' and 'w' chunks before it, which the
// index loads then take from memory. The bytes are read into the second
// index's own buffer, where the 'y' chunk stays.
constexpr size_t kEndRead = 32 * 1024;

// An index buffer replaced by a zeroed one of capacity + 4 bytes; false when
// memory runs out (the old buffer is kept).
bool ReplaceZeroed(std::vector<uint8_t>& buffer, size_t capacity) {
  try {
    std::vector<uint8_t> fresh(capacity + 4, 0);
    buffer.swap(fresh);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool GrowKeeping(std::vector<uint8_t>& buffer, size_t size, size_t used) {
  if (buffer.size() >= size + 4) return true;
  try {
    std::vector<uint8_t> grown(size + 4, 0);
    std::copy_n(buffer.begin(), std::min(used, buffer.size()), grown.begin());
    buffer.swap(grown);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

ZORVFileSegment::ZORVFileSegment() : path_{}, s_{} {}

ZORVFileSegment::~ZORVFileSegment() { Close(); }

int ZORVFileSegment::SetPath(const char* path) {
  if (path == nullptr) return ZORV_ERR_INVALID_ARG;
  const size_t n = strnlen(path, kPathCapacity);
  // A longer path would be cut and name another file.
  if (n < 4 || n >= kPathCapacity) return ZORV_ERR_INVALID_ARG;
  Close();
  std::memcpy(path_, path, n + 1);
  return ZORV_OK;
}

int ZORVFileSegment::Close() {
  file_.Close();
  std::vector<uint8_t>().swap(secondIndex_);
  std::vector<uint8_t>().swap(eventIndex_);
  s_ = State{};
  endStart_ = 0;
  endLength_ = 0;
  std::memset(path_, 0, sizeof path_);
  blockBuffer_ = nullptr;
  ForgetCachedBlocks();
  return ZORV_OK;
}

int ZORVFileSegment::SetBlockBuffer(BlockBuffer* buffer) {
  blockBuffer_ = buffer;
  s_.needBlock = true;
  return ZORV_OK;
}

int ZORVFileSegment::Open() {
  if (file_.IsOpen()) return ZORV_OK;
  uint64_t size = 0;
  // Offsets in a stream file are u32: a file of 4 GiB or more cannot be one,
  // and its tail would be read at the wrong offset.
  if (path_[0] == '\0' || !file_.Open(path_) || !file_.Size(&size) || size > UINT32_MAX ||
      size < fmt::kFileTailSize) {
    Close();
    return ZORV_ERR_OPEN;
  }
  s_.fileSize = static_cast<uint32_t>(size);
  const int rc = ReadTail();
  if (rc != ZORV_OK) {
    Close();
    return rc;
  }
  s_.forward = 1;
  s_.open = true;
  s_.ruleSelected = false;
  return ZORV_OK;
}

int ZORVFileSegment::OpenPicture() {
  if (file_.IsOpen()) return ZORV_OK;
  uint64_t size = 0;
  if (path_[0] == '\0' || !file_.Open(path_) || !file_.Size(&size) || size > UINT32_MAX) {
    Close();
    return ZORV_ERR_OPEN;
  }
  s_.fileSize = static_cast<uint32_t>(size);
  s_.forward = 1;
  return ZORV_OK;
}

int ZORVFileSegment::ReadAt(uint64_t offset, void* data, size_t n) {
  return file_.ReadExact(offset, data, n) ? ZORV_OK : ZORV_ERR_READ;
}

int ZORVFileSegment::ReadTail() {
  const size_t n = std::min<size_t>(s_.fileSize, kEndRead);
  if (!ReserveSecondIndex(std::max(n, kMinIndexCapacity))) return ZORV_ERR_NOT_FOUND;
  if (ReadAt(s_.fileSize - n, secondIndex_.data(), n) != ZORV_OK) return ZORV_ERR_READ;
  endStart_ = s_.fileSize - n;
  endLength_ = n;
  // The 88-byte form, else the short form in the last 36 bytes.
  const fmt::TailForm form = fmt::FindTail(secondIndex_.data() + n, fmt::kFileTailSize, s_.tail);
  if (form == fmt::TailForm::kNone) s_.tail = ZORV_FILE_TAIL{};
  s_.secondIndexNotLoaded = true;
  s_.eventIndexNotLoaded = true;
  if (form != fmt::TailForm::kNone) {
    s_.firstTimeStamp = s_.tail.firstTimeStamp;
    s_.lastTimeStamp = s_.tail.lastTimeStamp;
    s_.largestPayload = s_.tail.largestPayload;
    s_.largestBlock = s_.tail.largestBlock;
    s_.longestRun = s_.tail.longestRun;
    s_.duration = s_.lastTimeStamp - s_.firstTimeStamp;
    // No payload is larger than the file; the owner sizes its frame buffer from it.
    if (s_.largestPayload > s_.fileSize) return ZORV_ERR_NOT_OPEN;
  } else {
    const int rc = ScanBlocks();
    if (rc != ZORV_OK) return rc;
  }
  if (s_.largestBlock > fmt::kMaxBlockSize) return ZORV_ERR_NOT_OPEN;
  s_.needBlock = true;
  s_.nextBlock = 0;
  s_.entryCursor = 0;
  s_.ruleCursor = 0;
  s_.lastEventTimeStamp = 0;
  return ZORV_OK;
}

// ---- Index buffers ------------------------------------------------------------

bool ZORVFileSegment::ReserveSecondIndex(size_t capacity) {
  endLength_ = 0;
  if (!ReplaceZeroed(secondIndex_, capacity)) return false;
  s_.secondUsed = 0;
  s_.blockCount = 0;
  return true;
}

bool ZORVFileSegment::ReserveEventIndex(size_t capacity) {
  if (!ReplaceZeroed(eventIndex_, capacity)) return false;
  s_.eventUsed = 0;
  s_.eventCount = 0;
  s_.eventCursor = 0;
  s_.lastEventTimeStamp = 0;
  s_.currentVideoTimeStamp = 0;
  return true;
}

bool ZORVFileSegment::GrowSecondIndex(size_t size) {
  endLength_ = 0;
  return GrowKeeping(secondIndex_, size, s_.secondUsed);
}

// The n bytes at offset copied from the end of the file read at open, while
// that is still held; false when they are not there.
bool ZORVFileSegment::TakeFromEnd(uint64_t offset, size_t n, uint8_t* out) {
  if (endLength_ == 0 || offset < endStart_ || offset - endStart_ > endLength_ ||
      n > endLength_ - (offset - endStart_)) {
    return false;
  }
  std::memmove(out, secondIndex_.data() + (offset - endStart_), n);
  return true;
}

bool ZORVFileSegment::GrowEventIndex(size_t size) {
  return GrowKeeping(eventIndex_, size, s_.eventUsed);
}

// The used length of an index buffer is accepted only when its head's count of
// entries lies within it.
bool ZORVFileSegment::SetSecondIndexUsed(size_t used) {
  uint32_t count = 0;
  if (used > secondIndex_.size() ||
      !fmt::ParseChunk(secondIndex_.data(), used, fmt::kTagSecond, &count)) {
    return false;
  }
  s_.secondUsed = used;
  s_.blockCount = count;
  ForgetCachedBlocks();
  return true;
}

bool ZORVFileSegment::SetEventIndexUsed(size_t used) {
  uint32_t count = 0;
  if (used > eventIndex_.size() ||
      !fmt::ParseChunk(eventIndex_.data(), used, fmt::kTagEvent, &count)) {
    return false;
  }
  s_.eventUsed = used;
  s_.eventCount = count;
  return true;
}

ZORV_SECOND_ENTRY ZORVFileSegment::SecondEntry(uint32_t i) const {
  if (i >= s_.blockCount) return ZORV_SECOND_ENTRY{};
  return fmt::SecondEntryAt(secondIndex_.data(), i);
}

ZORV_EVENT_ENTRY ZORVFileSegment::EventEntry(uint32_t i) const {
  if (i >= s_.eventCount) return ZORV_EVENT_ENTRY{};
  return fmt::EventEntryAt(eventIndex_.data(), i);
}

// ---- Loading on first need ------------------------------------------------------

// A failed load leaves the index not loaded: the next need tries again, so
// that a file mended or completed since is read.
int ZORVFileSegment::LoadSecondIndex() {
  if (!s_.secondIndexNotLoaded) return ZORV_OK;
  return LoadSecondIndexOnce();
}

int ZORVFileSegment::LoadSecondIndexOnce() {
  const uint32_t length = fmt::TagNumber(s_.tail.tagWord);
  const uint32_t offset = s_.tail.secondOffset;
  // Fields that do not name bytes of this file are damaged: index it again.
  const bool named = length >= fmt::kChunkHeaderSize && LiesInFile(offset, length);
  if (named && TakeFromEnd(offset, length, secondIndex_.data())) {
    // Read at open: moved to the front of its buffer, the rest zeroed.
    endLength_ = 0;
    if (!GrowKeeping(secondIndex_, std::max<size_t>(length, kMinIndexCapacity), length)) {
      return ZORV_ERR_NOT_FOUND;
    }
    std::fill(secondIndex_.begin() + length, secondIndex_.end(), 0);
    s_.secondUsed = 0;
    s_.blockCount = 0;
  } else {
    if (!ReserveSecondIndex(named ? std::max<size_t>(length, kMinIndexCapacity) : kMinIndexCapacity)) {
      return ZORV_ERR_NOT_FOUND;
    }
    if (!named) return ScanBlocks();
    if (ReadAt(offset, secondIndex_.data(), length) != ZORV_OK) return ZORV_ERR_READ;
  }
  if (SetSecondIndexUsed(length)) {
    s_.secondIndexNotLoaded = false;
    return ZORV_OK;
  }
  // A short tail may name an 'x' block instead, as on a recorder disk.
  if (fmt::IsChunkHead(secondIndex_.data(), length, fmt::kTagBlock)) {
    return RebuildFromBlock(offset, length);
  }
  return ScanBlocks();
}

int ZORVFileSegment::LoadEventIndex() {
  if (!s_.eventIndexNotLoaded) return ZORV_OK;
  const int rc = LoadEventIndexOnce();
  // Frame reading leaves a failed load to the next query or selection.
  s_.eventIndexFailed = rc != ZORV_OK;
  if (rc != ZORV_OK) return rc;
  s_.lastEventTimeStamp = 0;
  s_.currentVideoTimeStamp = 0;
  return ZORV_OK;
}

int ZORVFileSegment::LoadEventIndexOnce() {
  const uint32_t length = s_.tail.eventLength;
  const uint32_t offset = s_.tail.eventOffset;
  const bool named = length >= fmt::kChunkHeaderSize && LiesInFile(offset, length);
  if (!ReserveEventIndex(named ? std::max<size_t>(length, kMinIndexCapacity)
                               : kMinIndexCapacity)) {
    return ZORV_ERR_NOT_FOUND;
  }
  if (!named) return ScanEventIndex();
  if (!TakeFromEnd(offset, length, eventIndex_.data()) &&
      ReadAt(offset, eventIndex_.data(), length) != ZORV_OK) {
    return ZORV_ERR_READ;
  }
  if (SetEventIndexUsed(length)) {
    s_.eventIndexNotLoaded = false;
    return ZORV_OK;
  }
  return ScanEventIndex();
}
