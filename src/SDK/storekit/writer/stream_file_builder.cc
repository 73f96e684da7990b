#include "SDK/storekit/writer/stream_file_builder.h"

#include <algorithm>

#include "ZORV_MediaKit.h"
#include "zorv_frame_walk.h"

namespace zorv::writer {

using namespace zorv::format;

namespace {

bool IsNonKeyVideo(uint16_t kind) {
  return kind == ZORV_KIND_VIDEO_NONKEY || kind == ZORV_KIND_VIDEO2_NONKEY;
}

// The value of an MV frame's event entries: bytes 4-7 of its MV data (the
// alarm mask of an event, the event window of a rule); 0 when there is none.
uint32_t MvValue(const uint8_t* frame, size_t size) {
  ZORV_MV_INFO info{};
  if (size > UINT32_MAX || ZORV_PickMV(frame, static_cast<uint32_t>(size), &info) != 0) return 0;
  return MvDataWord(info, 4);
}

// The second (after T0) that a relative time belongs to: [0, 1000] is second
// 0, (c × 1000, (c + 1) × 1000] is second c.
int64_t SecondOf(uint32_t relative) { return relative == 0 ? 0 : (int64_t{relative} - 1) / 1000; }

}  // namespace

std::unique_ptr<StreamFileBuilder> StreamFileBuilder::Create(const char* path, FileLimits limits) {
  std::unique_ptr<plat::File> file = plat::File::Create(path);
  if (!file) return nullptr;
  return std::unique_ptr<StreamFileBuilder>(new StreamFileBuilder(std::move(file), limits));
}

StreamFileBuilder::StreamFileBuilder(std::unique_ptr<plat::File> file, FileLimits limits)
    : file_(std::move(file)), limits_(limits) {}

StreamFileBuilder::Result StreamFileBuilder::WriteFrame(const uint8_t* frame, size_t size,
                                                        const SavedRuleFrames& rules) {
  if (failed_ || !file_) return Result::kIoError;
  ZORV_FRAME_HEADER header{};
  if (!LoadFrameHeader(frame, size, header)) return Result::kDropped;
  const uint16_t kind = header.kind;
  const uint32_t timeStamp = header.timeStamp;
  const bool mv = kind == ZORV_KIND_MV;

  std::vector<Record>& records = records_;
  records.clear();
  uint64_t payloadBytes = 0;
  WalkRecords(frame, size, [&](const NalRecord& rec) {
    records.push_back({rec.type, rec.payload, rec.length});
    payloadBytes += rec.length;
    return true;
  });
  if (records.empty()) return Result::kDropped;
  // A file never starts with a non-key picture: it could not be decoded.
  if (!started_ && IsNonKeyVideo(kind)) return Result::kDropped;

  if (!rulesWritten_) {
    for (const std::vector<uint8_t>& rule : rules) payloadBytes += rule.size();
  }
  const BlockPlan plan = mv ? BlockPlan{} : PlanBlocks(timeStamp, records.size());
  // Once a frame is refused, so is every later one: the file does not go on
  // with pictures whose references are missing.
  if (full_ || !Fits(plan, payloadBytes, records.size() + (rulesWritten_ ? 0 : rules.size()))) {
    full_ = true;
    return Result::kFull;
  }

  if (!started_) {
    started_ = true;
    previousTimeStamp_ = timeStamp;
  }
  AdvanceStreamTime(timeStamp);
  if (!rulesWritten_) WriteSavedRules(rules);

  if (mv) {
    const uint32_t value = MvValue(frame, size);
    for (const Record& rec : records) WriteMvRecord(rec, timeStamp, value);
  } else {
    if (plan.close) {
      CloseBlock();
      for (uint32_t i = 0; i < plan.fillers; ++i) CloseBlock();
      if (plan.reanchor) {
        gridShift_ = static_cast<int64_t>(seconds_.size()) - plan.second;
      } else if (plan.early) {
        gridShift_ += 1;  // the new block goes on with the same second
      }
    }
    for (const Record& rec : records) WriteIndexedRecord(rec, kind, timeStamp);
    if (kind != ZORV_KIND_AUDIO) tail_.lastTimeStamp = timeStamp;
  }
  return failed_ ? Result::kIoError : Result::kWritten;
}

StreamFileBuilder::BlockPlan StreamFileBuilder::PlanBlocks(uint32_t timeStamp,
                                                           size_t recordCount) const {
  BlockPlan plan;
  if (!blockOpen_) return plan;  // the frame opens block 0
  const int64_t current = static_cast<int64_t>(seconds_.size()) - gridShift_;
  const int64_t second = SecondOf(timeStamp - baseTime_);
  plan.second = current;
  if (second > current) {
    plan.close = true;
    plan.second = second;
    const int64_t gap = second - current - 1;
    if (gap <= kMaxFilledGapSeconds) {
      plan.fillers = static_cast<uint32_t>(gap);
    } else {
      plan.reanchor = true;
    }
  } else if (second + kBackwardSlackSeconds < current) {
    plan.close = plan.reanchor = true;
    plan.second = second;
  } else if (!entries_.empty() && entries_.size() + recordCount > kMaxBlockEntries) {
    plan.close = plan.early = true;  // a frozen clock
  }
  return plan;
}

bool StreamFileBuilder::Fits(const BlockPlan& plan, uint64_t payloadBytes,
                             size_t recordCount) const {
  const uint64_t innerCloses = recordCount / kMaxBlockEntries;
  const uint64_t blocksAfter =
      seconds_.size() + (plan.close ? 1 + plan.fillers : 0) + innerCloses + 1;
  if (blocksAfter > limits_.maxBlocks) return false;
  const uint64_t eventsAfter = events_.size() + recordCount;
  if (eventsAfter > kMaxTagNumber) return false;
  // Room for this frame and, after it, for closing the file at once: the last
  // block, the 'y' and 'w' chunks and the tail. Generous: counts every block
  // head and entry twice and a checkpoint besides.
  const uint64_t entriesBound = entries_.size() + recordCount;
  const uint64_t need = bytesWritten_ + payloadBytes +
                        kBlockHeaderSize * (plan.fillers + 3 + innerCloses) +
                        2 * kBlockEntrySize * entriesBound + SecondIndexLength(blocksAfter) +
                        2 * EventIndexLength(eventsAfter) + kFileTailSize;
  return need <= limits_.maxFileBytes;
}

void StreamFileBuilder::WriteSavedRules(const SavedRuleFrames& rules) {
  for (const std::vector<uint8_t>& rule : rules) {
    ZORV_FRAME_HEADER header{};
    if (!LoadFrameHeader(rule.data(), rule.size(), header)) continue;
    WalkRecords(rule.data(), rule.size(), [&](const NalRecord& rec) {
      rulesWritten_ = true;
      WriteMvRecord({rec.type, rec.payload, rec.length}, header.timeStamp,
                    MvValue(rule.data(), rule.size()));
      return false;  // only the first record
    });
  }
}

void StreamFileBuilder::WriteMvRecord(const Record& rec, uint32_t timeStamp, uint32_t value) {
  const uint32_t offset = static_cast<uint32_t>(bytesWritten_);
  Append(rec.payload, rec.length);
  events_.push_back({MakeNalWord(rec.type, rec.length), offset, timeStamp, value});
  tail_.largestPayload = std::max(tail_.largestPayload, rec.length);
  if (rec.type >= 0x51 && rec.type <= 0x53) rulesWritten_ = true;
}

void StreamFileBuilder::WriteIndexedRecord(const Record& rec, uint16_t kind, uint32_t timeStamp) {
  if (entries_.size() == kMaxBlockEntries) {
    CloseBlock();  // one frame of more than 340 records
    gridShift_ += 1;
  }
  if (!blockOpen_) {
    blockOpen_ = true;
    baseTime_ = timeStamp;
    tail_.firstTimeStamp = tail_.lastTimeStamp = timeStamp;
  }
  const uint32_t offset = static_cast<uint32_t>(bytesWritten_);
  Append(rec.payload, rec.length);
  entries_.push_back({MakeNalWord(rec.type, rec.length), offset, timeStamp});
  tail_.recordCount += 1;
  tail_.largestPayload = std::max(tail_.largestPayload, rec.length);
  if (IsNonKeyVideo(kind)) {
    nonKeyRun_ += 1;
  } else if (rec.type == ZORV_REC_KEY_PICTURE) {
    keyPictures_ += 1;
    tail_.longestRun = std::max(tail_.longestRun, nonKeyRun_);
    nonKeyRun_ = 0;
  }
}

void StreamFileBuilder::CloseBlock() {
  const uint32_t offset = static_cast<uint32_t>(bytesWritten_);
  const uint32_t length = static_cast<uint32_t>(BlockLength(entries_.size()));
  scratch_.resize(length);
  StoreBlockHeader(scratch_.data(),
                   MakeBlockHeader(previousLength_, previousOffset_,
                                   static_cast<uint16_t>(seconds_.size()),
                                   static_cast<uint16_t>(entries_.size())));
  for (size_t i = 0; i < entries_.size(); ++i) {
    StoreBlockEntry(scratch_.data() + kBlockHeaderSize + kBlockEntrySize * i, entries_[i]);
  }
  Append(scratch_.data(), scratch_.size());
  seconds_.push_back({offset, static_cast<uint16_t>(length), static_cast<uint16_t>(keyPictures_)});
  tail_.largestBlock = std::max(tail_.largestBlock, length);
  previousLength_ = length;
  previousOffset_ = offset;
  entries_.clear();
  keyPictures_ = 0;
  // Each completed block reaches the system, so that a recorder that dies
  // leaves every second up to this one for the rebuild of the index.
  FlushToSystem();
}

void StreamFileBuilder::AdvanceStreamTime(uint32_t timeStamp) {
  const uint32_t step = timeStamp - previousTimeStamp_;
  if (step < 0x80000000u) {
    streamTimeMs_ += step;
    previousTimeStamp_ = timeStamp;
  } else if (previousTimeStamp_ - timeStamp > kBackwardSlackSeconds * 1000) {
    previousTimeStamp_ = timeStamp;  // the clock went back: count on from here
  }
  if (streamTimeMs_ - lastCheckpointMs_ < kCheckpointIntervalMs) return;
  lastCheckpointMs_ = streamTimeMs_;
  if (events_.size() > eventsAtCheckpoint_) WriteCheckpoint();
}

void StreamFileBuilder::WriteCheckpoint() {
  WriteChunk(kTagEvent, nullptr, &events_);
  eventsAtCheckpoint_ = events_.size();
  FlushToSystem();
}

void StreamFileBuilder::WriteChunk(uint8_t tag, const std::vector<ZORV_SECOND_ENTRY>* seconds,
                                   const std::vector<ZORV_EVENT_ENTRY>* events) {
  const size_t count = seconds != nullptr ? seconds->size() : events->size();
  const size_t length = static_cast<size_t>(seconds != nullptr ? SecondIndexLength(count)
                                                                : EventIndexLength(count));
  scratch_.resize(length);
  StoreChunkHeader(scratch_.data(), MakeChunkHeader(tag, static_cast<uint32_t>(count)));
  uint8_t* p = scratch_.data() + kChunkHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    if (seconds != nullptr) {
      StoreSecondEntry(p + kSecondEntrySize * i, (*seconds)[i]);
    } else {
      StoreEventEntry(p + kEventEntrySize * i, (*events)[i]);
    }
  }
  Append(scratch_.data(), scratch_.size());
}

bool StreamFileBuilder::Finish() {
  if (!file_) return !failed_;
  if (started_ && !failed_) {
    if (blockOpen_) CloseBlock();
    tail_.secondOffset = static_cast<uint32_t>(bytesWritten_);
    tail_.tagWord = MakeTagWord(kTagTail, static_cast<uint32_t>(SecondIndexLength(seconds_.size())));
    WriteChunk(kTagSecond, &seconds_, nullptr);
    tail_.eventOffset = static_cast<uint32_t>(bytesWritten_);
    tail_.eventLength = static_cast<uint32_t>(EventIndexLength(events_.size()));
    WriteChunk(kTagEvent, nullptr, &events_);
    uint8_t tail[kFileTailSize];
    StoreFileTail(tail, tail_);
    Append(tail, sizeof tail);
  }
  if (!file_->Close()) failed_ = true;
  file_.reset();
  return !failed_;
}

void StreamFileBuilder::Append(const void* data, size_t n) {
  if (failed_) return;
  if (!file_->Write(data, n)) failed_ = true;
  bytesWritten_ += n;
}

void StreamFileBuilder::FlushToSystem() {
  if (!failed_ && !file_->Flush()) failed_ = true;
}

}  // namespace zorv::writer
