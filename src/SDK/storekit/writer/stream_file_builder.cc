#include "SDK/storekit/writer/stream_file_builder.h"

#include <algorithm>

#include "SDK/storekit/writer/frame_fields.h"
#include "ZORV_MediaKit.h"
#include "zorv_frame_walk.h"

namespace zorv::writer {

using namespace zorv::format;

namespace {

// Pieces gathered before a write goes out even without a block closing: what
// the system takes in one call.
constexpr size_t kMaxPendingPieces = 1024;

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

StreamFileBuilder::Result StreamFileBuilder::WriteFrame(const uint8_t* frame, size_t size) {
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
    if (rec.length > 0) records.push_back({rec.type, rec.payload, rec.length});
    payloadBytes += rec.length;
    return true;
  });
  if (records.empty()) return Result::kDropped;
  // A file never starts with a non-key picture: it could not be decoded.
  if (!started_ && IsNonKeyVideo(kind)) return Result::kDropped;

  size_t recordCount = records.size();
  if (!started_) {
    for (const std::vector<uint8_t>& rule : openingRules_) payloadBytes += rule.size();
    recordCount += openingRules_.size();
  }
  const BlockPlan plan = mv ? BlockPlan{} : Clock().Plan(kind, timeStamp, records.size());
  // Once a frame is refused, so is every later one: the file does not go on
  // with pictures whose references are missing.
  if (full_ || !Fits(plan, payloadBytes, recordCount)) {
    full_ = true;
    return Result::kFull;
  }

  if (!started_) {
    started_ = true;
    previousTimeStamp_ = timeStamp;
    WriteOpeningRules();
  }
  AdvanceStreamTime(timeStamp);

  if (mv) {
    const uint32_t value = MvValue(frame, size);
    for (const Record& rec : records) WriteMvRecord(rec, timeStamp, value);
  } else {
    if (plan.close) CloseBlock();
    if (clock_.open) clock_.second = plan.second;
    for (const Record& rec : records) WriteIndexedRecord(rec, kind, timeStamp);
    if (kind != ZORV_KIND_AUDIO) {
      tail_.lastTimeStamp = timeStamp;
      clock_.carriesVideo = true;
    }
  }
  if (pending_.size() >= kMaxPendingPieces) Emit();
  return failed_ ? Result::kIoError : Result::kWritten;
}

BlockPlan BlockClock::Plan(uint16_t kind, uint32_t timeStamp, size_t recordCount) const {
  BlockPlan plan;
  if (!open) return plan;  // the frame opens block 0
  plan.second = second;
  const bool audio = kind == ZORV_KIND_AUDIO;
  if (!audio || !carriesVideo) {
    const int64_t frameSecond = SecondOf(timeStamp - base);
    if (!audio && !carriesVideo) {
      // The first picture after audio alone: the grid goes on from the
      // picture's second, whatever clock the audio kept.
      plan.close = frameSecond != second;
      plan.second = frameSecond;
    } else if (frameSecond > second) {
      plan.close = true;
      plan.second = frameSecond;
    } else if (frameSecond + kBackwardSlackSeconds < second) {
      plan.close = true;
      plan.second = frameSecond;
    }
  }
  // A frozen clock: the block closes before the frame that would take it past
  // 340 entries, and the next one goes on with the same second.
  if (!plan.close && entries > 0 && entries + recordCount > kMaxBlockEntries) plan.close = true;
  return plan;
}

bool StreamFileBuilder::Fits(const BlockPlan& plan, uint64_t payloadBytes,
                             size_t recordCount) const {
  const uint64_t innerCloses = recordCount / kMaxBlockEntries;
  const uint64_t blocksAfter =
      seconds_.size() + (plan.close ? 1 : 0) + innerCloses + 1;
  if (blocksAfter > limits_.maxBlocks) return false;
  const uint64_t eventsAfter = events_.size() + recordCount;
  if (eventsAfter > kMaxTagNumber) return false;
  // Room for this frame and, after it, for closing the file at once: the last
  // block, the 'y' and 'w' chunks and the tail. Generous: counts every block
  // head and entry twice and a checkpoint besides.
  const uint64_t entriesBound = entries_.size() + recordCount;
  const uint64_t need = bytesWritten_ + payloadBytes +
                        kBlockHeaderSize * (3 + innerCloses) +
                        2 * kBlockEntrySize * entriesBound + SecondIndexLength(blocksAfter) +
                        2 * EventIndexLength(eventsAfter) + kFileTailSize;
  return need <= limits_.maxFileBytes;
}

void StreamFileBuilder::WriteOpeningRules() {
  for (const std::vector<uint8_t>& rule : openingRules_) {
    ZORV_FRAME_HEADER header{};
    if (!LoadFrameHeader(rule.data(), rule.size(), header)) continue;
    WalkRecords(rule.data(), rule.size(), [&](const NalRecord& rec) {
      if (rec.length > 0) {
        WriteMvRecord({rec.type, rec.payload, rec.length}, header.timeStamp,
                      MvValue(rule.data(), rule.size()));
      }
      return false;  // only the first record
    });
  }
}

void StreamFileBuilder::WriteMvRecord(const Record& rec, uint32_t timeStamp, uint32_t value) {
  const uint32_t offset = static_cast<uint32_t>(bytesWritten_);
  AppendExternal(rec.payload, rec.length);
  events_.push_back({MakeNalWord(rec.type, rec.length), offset, timeStamp, value});
  tail_.largestPayload = std::max(tail_.largestPayload, rec.length);
}

void StreamFileBuilder::WriteIndexedRecord(const Record& rec, uint16_t kind, uint32_t timeStamp) {
  if (entries_.size() == kMaxBlockEntries) CloseBlock();  // one frame of more than 340 records
  if (!clock_.open) {
    clock_.open = true;
    clock_.base = timeStamp;
    clock_.second = 0;
    tail_.firstTimeStamp = tail_.lastTimeStamp = timeStamp;
  }
  const uint32_t offset = static_cast<uint32_t>(bytesWritten_);
  AppendExternal(rec.payload, rec.length);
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

// Appends the open block, which goes out at the owner's next Emit (each
// completed block reaches the system at once, so that a recorder that dies
// leaves every second up to this one for the rebuild of the index).
void StreamFileBuilder::CloseBlock() {
  const uint32_t offset = static_cast<uint32_t>(bytesWritten_);
  const uint32_t length = static_cast<uint32_t>(BlockLength(entries_.size()));
  uint8_t* out = AppendOwn(length);
  StoreBlockHeader(out, MakeBlockHeader(previousLength_, previousOffset_,
                                        static_cast<uint16_t>(seconds_.size()),
                                        static_cast<uint16_t>(entries_.size())));
  for (size_t i = 0; i < entries_.size(); ++i) {
    StoreBlockEntry(out + kBlockHeaderSize + kBlockEntrySize * i, entries_[i]);
  }
  seconds_.push_back({offset, static_cast<uint16_t>(length), static_cast<uint16_t>(keyPictures_)});
  tail_.largestBlock = std::max(tail_.largestBlock, length);
  previousLength_ = length;
  previousOffset_ = offset;
  entries_.clear();
  keyPictures_ = 0;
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
  AppendChunk(kTagEvent, nullptr, &events_);
  eventsAtCheckpoint_ = events_.size();
  Emit();
}

void StreamFileBuilder::AppendChunk(uint8_t tag, const std::vector<ZORV_SECOND_ENTRY>* seconds,
                                    const std::vector<ZORV_EVENT_ENTRY>* events) {
  const size_t count = seconds != nullptr ? seconds->size() : events->size();
  const size_t length = static_cast<size_t>(seconds != nullptr ? SecondIndexLength(count)
                                                                : EventIndexLength(count));
  uint8_t* out = AppendOwn(length);
  StoreChunkHeader(out, MakeChunkHeader(tag, static_cast<uint32_t>(count)));
  uint8_t* p = out + kChunkHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    if (seconds != nullptr) {
      StoreSecondEntry(p + kSecondEntrySize * i, (*seconds)[i]);
    } else {
      StoreEventEntry(p + kEventEntrySize * i, (*events)[i]);
    }
  }
}

bool StreamFileBuilder::Finish() {
  if (!file_) return !failed_;
  if (started_ && !failed_) {
    if (clock_.open) CloseBlock();
    tail_.secondOffset = static_cast<uint32_t>(bytesWritten_);
    tail_.tagWord = MakeTagWord(kTagTail, static_cast<uint32_t>(SecondIndexLength(seconds_.size())));
    AppendChunk(kTagSecond, &seconds_, nullptr);
    tail_.eventOffset = static_cast<uint32_t>(bytesWritten_);
    tail_.eventLength = static_cast<uint32_t>(EventIndexLength(events_.size()));
    AppendChunk(kTagEvent, nullptr, &events_);
    StoreFileTail(AppendOwn(kFileTailSize), tail_);
  }
  Emit();
  if (!file_->Close()) failed_ = true;
  file_.reset();
  return !failed_;
}

void StreamFileBuilder::AppendExternal(const uint8_t* data, size_t n) {
  pending_.push_back({data, 0, n});
  bytesWritten_ += n;
}

// n bytes of our own at the end of what is pending, for the caller to fill now.
uint8_t* StreamFileBuilder::AppendOwn(size_t n) {
  const size_t at = ownBytes_.size();
  ownBytes_.resize(at + n);
  if (!pending_.empty() && pending_.back().external == nullptr &&
      pending_.back().ownOffset + pending_.back().size == at) {
    pending_.back().size += n;
  } else {
    pending_.push_back({nullptr, at, n});
  }
  bytesWritten_ += n;
  return ownBytes_.data() + at;
}

// Never throws: it also runs while an error unwinds, before the caller's
// frames go away.
bool StreamFileBuilder::Emit() {
  if (!failed_ && !pending_.empty()) {
    try {
      gather_.clear();
      for (const Piece& p : pending_) {
        gather_.push_back(
            {p.external != nullptr ? p.external : ownBytes_.data() + p.ownOffset, p.size});
      }
      if (!file_ || !file_->WriteGather(gather_.data(), gather_.size())) failed_ = true;
    } catch (...) {
      failed_ = true;
    }
  }
  pending_.clear();
  ownBytes_.clear();
  return !failed_;
}

}  // namespace zorv::writer
