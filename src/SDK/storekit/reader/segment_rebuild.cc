// Indexing a stream file again from its end: the last complete 'x' block and
// its back links rebuild the second index; the last whole 'w' chunk gives the
// event index. Used when a recording never closed (no tail) or when a tail
// names chunks that are not there.
#include <algorithm>
#include <memory>
#include <new>

#include "file_segment.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace fmt = zorv::format;

namespace {

enum class Verdict { kNext, kStop };

}  // namespace

// Reads the file backwards in windows of kScanWindow bytes, each next window
// ending kScanOverlap bytes after the start of the one before, and hands every
// position that begins with a whole head of the tag to the candidate, from the
// last such position to the first, with the end of the file's data: one past
// its last byte that is not zero (a crash can leave a file zeroed from some
// byte on). The candidate answers kStop with the result in *rc, or kNext to go
// on. Without any stop the result is -1.
template <class Candidate>
int ZORVFileSegment::ScanBackward(uint8_t tag, size_t headSize, Candidate&& candidate) {
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kScanWindow]);
  if (!window) return ZORV_ERR_NOT_FOUND;
  uint64_t end = s_.fileSize;
  uint64_t untried = s_.fileSize;  // positions at or beyond this were tried already
  uint64_t dataEnd = 0;            // 0 until a byte that is not zero was met
  while (true) {
    const uint64_t start = end > kScanWindow ? end - kScanWindow : 0;
    const size_t n = static_cast<size_t>(end - start);
    if (ReadAt(start, window.get(), n) != ZORV_OK) return ZORV_ERR_READ;
    for (size_t i = n; dataEnd == 0 && i-- > 0;) {
      if (window[i] != 0) dataEnd = start + i + 1;
    }
    if (n >= headSize) {
      uint64_t p = std::min<uint64_t>(end - headSize, untried == 0 ? 0 : untried - 1);
      for (; p >= start && p < untried; --p) {
        const uint8_t* at = window.get() + (p - start);
        if (at[3] == 0x01 && at[4] == tag && fmt::IsChunkHead(at, headSize, tag)) {
          int rc = ZORV_ERR_GENERAL;
          if (candidate(static_cast<uint32_t>(p), at, dataEnd, &rc) == Verdict::kStop) {
            return rc;
          }
        }
        if (p == start) break;
      }
    }
    if (start == 0) return ZORV_ERR_GENERAL;
    untried = start;
    end = start + kScanOverlap;
  }
}

int ZORVFileSegment::ScanBlocks() {
  // A chance 00 00 00 01 78 inside a payload, or a real block whose chain is
  // broken, fails the walk; the earlier candidates are tried before giving up.
  int firstFailure = ZORV_OK;
  const int rc = ScanBackward(
      fmt::kTagBlock, fmt::kBlockHeaderSize,
      [&](uint32_t offset, const uint8_t* head, uint64_t dataEnd, int* result) {
        const uint64_t length = fmt::BlockLength(zorv::LoadLE16(head + 14));
        if (!LiesInFile(offset, length)) return Verdict::kNext;  // cut by the end of the file
        // A block that ends among the zeros at the end of the file may have
        // lost bytes that were not zero.
        const int walked = RebuildFromBlock(offset, static_cast<uint32_t>(length),
                                            offset + length > dataEnd);
        if (walked == ZORV_OK || walked == ZORV_ERR_READ || walked == ZORV_ERR_NOT_FOUND) {
          *result = walked;
          return Verdict::kStop;
        }
        if (firstFailure == ZORV_OK) firstFailure = walked;
        return Verdict::kNext;
      });
  if (rc == ZORV_ERR_GENERAL && firstFailure != ZORV_OK) return firstFailure;
  return rc;
}

// Every block of the chain must look like one a writer wrote: its entries
// name payloads of at least one byte, one after the other, between the end of
// the block before it and its own head; only block 0 has no back link, and an
// empty block 0 stands at the start of the file. A block that a crash zeroed
// from some byte on (same size) fails these tests, except where only the high
// bytes of its last time stamp were lost: when that may be so, the last entry
// must not lie before the entry before it of its kind (audio or not).
int ZORVFileSegment::RebuildFromBlock(uint32_t offset, uint32_t length, bool tailMayBeZeroed) {
  uint8_t block[fmt::kMaxBlockSize];
  bool first = true;
  uint32_t expected = 0;
  uint32_t run = 0;
  uint32_t longestRun = s_.longestRun;
  uint32_t largestPayload = s_.largestPayload;
  uint32_t largestBlock = s_.largestBlock;
  bool haveLast = false, haveEarliest = false;
  uint32_t lastTimeStamp = 0, earliestEntry = 0;
  uint32_t count = 0;
  bool checkLastTime = false, lastIsAudio = false;
  uint32_t lastEntryTime = 0;
  while (true) {
    if (length > fmt::kMaxBlockSize || length < fmt::kBlockHeaderSize) return ZORV_ERR_NOT_OPEN;
    if (!LiesInFile(offset, length)) return ZORV_ERR_READ;
    if (ReadAt(offset, block, length) != ZORV_OK) return ZORV_ERR_READ;
    ZORV_BLOCK_HEADER head{};
    uint32_t blockLength = 0;
    if (!fmt::ParseBlock(block, length, head, &blockLength)) return ZORV_ERR_NOT_OPEN;
    // A back link names the whole block; a length that disagrees is no link.
    if (!first && blockLength != length) return ZORV_ERR_NOT_OPEN;
    const uint32_t previousLength = fmt::TagNumber(head.tagWord);
    if (previousLength == 0 || head.blockNumber == 0) {
      // Block 0, and only block 0, has no previous block.
      if (previousLength != 0 || head.blockNumber != 0) return ZORV_ERR_NOT_OPEN;
      if (head.entryCount == 0 && offset > 0) return ZORV_ERR_NOT_OPEN;
    } else if (uint64_t{head.previousOffset} + previousLength > offset) {
      return ZORV_ERR_NOT_OPEN;  // the previous block lies wholly before this one
    }
    if (first) {
      count = uint32_t{head.blockNumber} + 1;
      const size_t used = fmt::SecondIndexLength(count);
      if (!GrowSecondIndex(used)) return ZORV_ERR_NOT_FOUND;
      std::fill(secondIndex_.begin(), secondIndex_.end(), 0);
      fmt::StoreChunkHeader(secondIndex_.data(), fmt::MakeChunkHeader(fmt::kTagSecond, count));
      expected = head.blockNumber;
    }
    if (head.blockNumber != expected) return ZORV_ERR_NOT_OPEN;
    ZORV_SECOND_ENTRY second{offset, static_cast<uint16_t>(length), 0};
    const uint64_t payloadsFrom =
        previousLength == 0 ? 0 : uint64_t{head.previousOffset} + previousLength;
    uint64_t payloadsTo = offset;  // each payload ends at or before the next one
    for (int i = head.entryCount - 1; i >= 0; --i) {
      const ZORV_BLOCK_ENTRY e = fmt::BlockEntryAt(block, static_cast<size_t>(i));
      const uint32_t payload = fmt::PayloadLength(e.nalWord);
      if (payload == 0 || e.offset < payloadsFrom || uint64_t{e.offset} + payload > payloadsTo) {
        return ZORV_ERR_NOT_OPEN;
      }
      payloadsTo = e.offset;
      const uint8_t type = fmt::RecordType(e.nalWord);
      const bool audio = zorv::IsAudioRecord(type);
      if (first && tailMayBeZeroed && i == head.entryCount - 1) {
        checkLastTime = true;
        lastIsAudio = audio;
        lastEntryTime = e.timeStamp;
      } else if (checkLastTime && audio == lastIsAudio) {
        if (static_cast<int32_t>(lastEntryTime - e.timeStamp) < 0) return ZORV_ERR_NOT_OPEN;
        checkLastTime = false;
      }
      if (!haveLast && type < ZORV_REC_AUDIO_FIRST) {  // the last record that is not audio
        lastTimeStamp = e.timeStamp;
        haveLast = true;
      }
      if (type == ZORV_REC_KEY_PICTURE) {
        ++second.keyPictures;
        longestRun = std::max(longestRun, run);
        run = 0;
      }
      ++run;
      largestPayload = std::max(largestPayload, payload);
      earliestEntry = e.timeStamp;
      haveEarliest = true;
    }
    first = false;
    fmt::StoreSecondEntry(
        secondIndex_.data() + fmt::kChunkHeaderSize + fmt::kSecondEntrySize * head.blockNumber,
        second);
    largestBlock = std::max(largestBlock, length);
    if (previousLength == 0) break;
    offset = head.previousOffset;
    length = previousLength;
    --expected;
  }
  if (!SetSecondIndexUsed(fmt::SecondIndexLength(count))) return ZORV_ERR_NOT_OPEN;
  // The file's first record is that of block 0's first entry, as the tail of
  // a closed file has it; a file without video ends where it starts.
  s_.firstTimeStamp = haveEarliest ? earliestEntry : 0;
  s_.lastTimeStamp = haveLast ? lastTimeStamp : s_.firstTimeStamp;
  s_.duration = s_.lastTimeStamp - s_.firstTimeStamp;
  s_.largestPayload = largestPayload;
  s_.largestBlock = largestBlock;
  s_.longestRun = longestRun;
  s_.secondIndexNotLoaded = false;
  return ZORV_OK;
}

int ZORVFileSegment::ScanEventIndex() {
  return ScanBackward(
      fmt::kTagEvent, fmt::kChunkHeaderSize,
      [&](uint32_t offset, const uint8_t* head, uint64_t, int* result) {
        const uint64_t length = fmt::EventIndexLength(fmt::TagNumber(zorv::LoadLE32(head + 4)));
        if (!LiesInFile(offset, length)) return Verdict::kNext;
        const int rc = ReadEventChunk(offset, static_cast<uint32_t>(length));
        if (rc != ZORV_OK) {
          *result = rc;
          return Verdict::kStop;
        }
        // The writer appends a 'w' chunk after the payloads it indexes, one
        // after the other, none empty; a chance 00 00 00 01 77 in a payload,
        // or a chunk that a crash zeroed, names entries elsewhere.
        uint64_t payloadsFrom = 0;
        for (uint32_t i = 0; i < s_.eventCount; ++i) {
          const ZORV_EVENT_ENTRY e = EventEntry(i);
          const uint64_t end = uint64_t{e.offset} + fmt::PayloadLength(e.nalWord);
          const bool named =
              fmt::PayloadLength(e.nalWord) > 0 && e.offset >= payloadsFrom && end <= offset;
          payloadsFrom = end;
          if (!named) {
            s_.eventIndexNotLoaded = true;
            s_.eventCount = 0;
            s_.eventUsed = 0;
            return Verdict::kNext;
          }
        }
        *result = ZORV_OK;
        return Verdict::kStop;
      });
}

int ZORVFileSegment::ReadEventChunk(uint32_t offset, uint32_t length) {
  if (!GrowEventIndex(length)) return ZORV_ERR_NOT_FOUND;
  if (!LiesInFile(offset, length) || ReadAt(offset, eventIndex_.data(), length) != ZORV_OK) {
    return ZORV_ERR_READ;
  }
  if (!SetEventIndexUsed(length)) return ZORV_ERR_NOT_OPEN;
  s_.eventIndexNotLoaded = false;
  return ZORV_OK;
}
