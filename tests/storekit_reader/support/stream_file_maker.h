// A test-side stream file writer: lays out frames exactly as the recorder does
// (payloads, an 'x' block after each closed second, mid-file 'w' chunks, and at
// close the last block, the 'y' chunk, the 'w' chunk and the 88-byte tail), in
// memory, so that reader tests can cut, damage and vary the files. Two block
// rules: the recorder's own (a block closes after the record that crosses the
// second, so a key group may be split between two blocks) and that of writers
// that keep each frame within one block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "SDK/storekit/format/stream_format.h"
#include "support/frames.h"
#include "zorv_frame_walk.h"

namespace zorv::test {

enum class BlockRule { kSplitAtRecord, kWholeFrames };

struct WrittenBlock {
  uint32_t offset;
  uint32_t length;
  uint16_t keyPictures;
};

class StreamFileMaker {
 public:
  explicit StreamFileMaker(BlockRule rule = BlockRule::kSplitAtRecord) : rule_(rule) {}

  // Takes one well-formed container frame.
  void AddFrame(const Bytes& frame) {
    ZORV_FRAME_HEADER h{};
    LoadFrameHeader(frame.data(), frame.size(), h);
    const bool mv = h.kind == ZORV_KIND_MV;
    const bool audio = h.kind == ZORV_KIND_AUDIO;
    const bool nonKey = h.kind == ZORV_KIND_VIDEO_NONKEY || h.kind == ZORV_KIND_VIDEO2_NONKEY;
    if (file_.empty() && nonKey) return;  // a file never starts with a non-key frame
    if (!file_.empty() && !audio && !mv) tail_.lastTimeStamp = h.timeStamp;
    if (rule_ == BlockRule::kWholeFrames && blockOpen_ && !audio && !mv && PastSecond(h.timeStamp)) {
      CloseBlock();
    }
    const uint32_t value = mv ? MvValue(frame) : 0;
    WalkRecords(frame.data(), frame.size(), [&](const NalRecord& r) {
      WriteRecord(r, h, mv, audio, nonKey, value);
      return true;
    });
    if (!mv) ++frames_;
  }

  // Closes the open block now, even with no entries: writers that keep block c
  // for second c leave empty blocks where the time stamps skip seconds.
  void CloseBlockNow() {
    if (blockOpen_) CloseBlock();
  }

  // The bytes written so far: what a recorder that died now leaves behind.
  const Bytes& Unclosed() const { return file_; }

  // Closes the file: last block, 'y', 'w', tail. An empty file stays empty.
  Bytes Finish() {
    if (file_.empty()) return file_;
    if (blockOpen_) CloseBlock();
    tail_.secondOffset = Size();
    Bytes y(format::SecondIndexLength(blocks_.size()));
    format::StoreChunkHeader(y.data(), format::MakeChunkHeader(format::kTagSecond,
                                                                static_cast<uint32_t>(blocks_.size())));
    for (size_t i = 0; i < blocks_.size(); ++i) {
      format::StoreSecondEntry(y.data() + 8 + 8 * i,
                               ZORV_SECOND_ENTRY{blocks_[i].offset,
                                                 static_cast<uint16_t>(blocks_[i].length),
                                                 blocks_[i].keyPictures});
    }
    Append(y);
    secondChunk_ = {tail_.secondOffset, static_cast<uint32_t>(y.size())};
    tail_.tagWord = format::MakeTagWord(format::kTagTail, static_cast<uint32_t>(y.size()));
    tail_.eventOffset = Size();
    const Bytes w = EventChunk();
    Append(w);
    tail_.eventLength = static_cast<uint32_t>(w.size());
    eventChunk_ = {tail_.eventOffset, tail_.eventLength};
    Bytes t(format::kFileTailSize);
    format::StoreFileTail(t.data(), tail_);
    Append(t);
    return file_;
  }

  const std::vector<WrittenBlock>& Blocks() const { return blocks_; }
  // Offset and length of the closing 'y' and 'w' chunks (after Finish).
  std::pair<uint32_t, uint32_t> SecondChunk() const { return secondChunk_; }
  std::pair<uint32_t, uint32_t> EventChunkSpan() const { return eventChunk_; }
  uint32_t FirstTimeStamp() const { return tail_.firstTimeStamp; }
  const std::vector<ZORV_EVENT_ENTRY>& Events() const { return events_; }
  // For each non-MV frame taken, the number of the last block holding one of
  // its records: the frame reads back once that block is complete.
  const std::vector<uint32_t>& FrameLastBlock() const { return frameLastBlock_; }

 private:
  static uint32_t MvValue(const Bytes& frame) {
    // The first record's payload: 00 00 00 01 1B type, then the data.
    return frame.size() >= 24 + 4 + 6 + 8 ? LoadLE32(frame.data() + 24 + 4 + 6 + 4) : 0;
  }

  bool PastSecond(uint32_t ts) const {
    return uint32_t(ts - baseTime_) > (static_cast<uint32_t>(blocks_.size()) + 1) * 1000u;
  }

  uint32_t Size() const { return static_cast<uint32_t>(file_.size()); }
  void Append(const Bytes& b) { file_.insert(file_.end(), b.begin(), b.end()); }
  void Append(const uint8_t* p, size_t n) { file_.insert(file_.end(), p, p + n); }

  void WriteRecord(const NalRecord& r, const ZORV_FRAME_HEADER& h, bool mv, bool audio, bool nonKey,
                   uint32_t value) {
    tail_.largestPayload = std::max(tail_.largestPayload, r.length);
    const uint32_t nal = format::MakeNalWord(r.type, r.length);
    const uint32_t at = Size();
    Append(r.payload, r.length);
    if (mv) {
      events_.push_back(ZORV_EVENT_ENTRY{nal, at, h.timeStamp, value});
      return;
    }
    entries_.push_back(ZORV_BLOCK_ENTRY{nal, at, h.timeStamp});
    ++tail_.recordCount;
    if (frameLastBlock_.size() <= frames_) frameLastBlock_.resize(frames_ + 1);
    frameLastBlock_[frames_] = static_cast<uint32_t>(blocks_.size());
    if (nonKey) {
      ++nonKeyRun_;
    } else if (r.type == ZORV_REC_KEY_PICTURE) {
      ++keyPictures_;
      tail_.longestRun = std::max(tail_.longestRun, nonKeyRun_);
      nonKeyRun_ = 0;
    }
    if (!blockOpen_) {
      blockOpen_ = true;
      baseTime_ = h.timeStamp;
      tail_.firstTimeStamp = h.timeStamp;
      return;
    }
    if (rule_ == BlockRule::kSplitAtRecord && !audio && PastSecond(h.timeStamp)) CloseBlock();
    if (uint32_t(h.timeStamp - baseTime_) > (static_cast<uint32_t>(blocks_.size()) + 1) * 60000u) {
      Append(EventChunk());
    }
  }

  void CloseBlock() {
    const uint32_t offset = Size();
    const uint16_t number = static_cast<uint16_t>(blocks_.size());
    Bytes b(format::BlockLength(entries_.size()));
    format::StoreBlockHeader(b.data(), format::MakeBlockHeader(previousLength_, previousOffset_, number,
                                                               static_cast<uint16_t>(entries_.size())));
    for (size_t i = 0; i < entries_.size(); ++i) format::StoreBlockEntry(b.data() + 16 + 12 * i, entries_[i]);
    Append(b);
    blocks_.push_back(WrittenBlock{offset, static_cast<uint32_t>(b.size()), static_cast<uint16_t>(keyPictures_)});
    tail_.largestBlock = std::max<uint32_t>(tail_.largestBlock, static_cast<uint32_t>(b.size()));
    previousLength_ = static_cast<uint32_t>(b.size());
    previousOffset_ = offset;
    entries_.clear();
    keyPictures_ = 0;
  }

  Bytes EventChunk() const {
    Bytes w(format::EventIndexLength(events_.size()));
    format::StoreChunkHeader(w.data(), format::MakeChunkHeader(format::kTagEvent,
                                                                static_cast<uint32_t>(events_.size())));
    for (size_t i = 0; i < events_.size(); ++i) format::StoreEventEntry(w.data() + 8 + 16 * i, events_[i]);
    return w;
  }

  BlockRule rule_;
  Bytes file_;
  bool blockOpen_ = false;
  uint32_t baseTime_ = 0;
  uint32_t previousLength_ = 0, previousOffset_ = 0;
  uint32_t keyPictures_ = 0, nonKeyRun_ = 0;
  size_t frames_ = 0;
  std::vector<ZORV_BLOCK_ENTRY> entries_;
  std::vector<WrittenBlock> blocks_;
  std::vector<ZORV_EVENT_ENTRY> events_;
  std::vector<uint32_t> frameLastBlock_;
  ZORV_FILE_TAIL tail_ = format::MakeEmptyTail();
  std::pair<uint32_t, uint32_t> secondChunk_{0, 0}, eventChunk_{0, 0};
};

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zorv::test
