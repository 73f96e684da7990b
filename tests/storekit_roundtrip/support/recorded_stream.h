// Recording through the real writer (ZORV_Record_*) for the round-trip tests,
// and what a reader must give back, derived from the frames handed to the
// writer: the frames the writer keeps, in order, as a reader rebuilds them
// (video with the kinds 0x21-0x23, codec and spare 0, a key group joined into
// one key frame), the records each of them was written as, and the rule and
// event records of the event index as MV frames of one record each. Nothing
// here knows the writer's block rule: what a file cut short gives back is
// told from the file's own blocks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZORV_StoreKit.h"
#include "storekit_reader/support/stream_script.h"
#include "storekit_writer/stream_file_parse.h"
#include "support/h264_fixture.h"
#include "support/frames.h"
#include "zorv_frame_walk.h"

namespace zorv::test {

struct ExpectedEvent {
  Bytes frame;  // the MV frame of one record that the entry stands for
  uint32_t value;
};

struct ExpectedFile {
  std::vector<ScriptFrame> frames;   // non-MV frames as they read back, in file order
  std::vector<size_t> frameRecords;  // the records each of them was written as
  std::vector<ExpectedEvent> events;
  size_t eventsAtLastCheckpoint = 0; // the entries of the last mid-file 'w' chunk
  // Per frame handed over: the block entries of the frames handed over up to
  // it, itself included. When the file's complete blocks hold E entries, the
  // writer has taken every frame before the first one whose count passes E.
  std::vector<size_t> entriesThrough;
  // The frame handed over that enters the last second of the clock the blocks
  // follow (the pictures', or the audio's when there are none): a block closes
  // before it, so once the writer has come to it the file's complete blocks
  // hold every frame handed over before it.
  size_t lastSecondFrom = 0;

  // The frames that a file cut short gives back, whatever its block layout:
  // those whose records all lie in its complete blocks (in file order, as the
  // file's own index or the rebuild from its back links finds them). Empty
  // when the blocks do not hold the frames' records in order.
  std::vector<ScriptFrame> FramesIn(const std::vector<ParsedBlock>& blocks) const {
    std::vector<ZORV_BLOCK_ENTRY> entries;
    for (const ParsedBlock& b : blocks) entries.insert(entries.end(), b.entries.begin(), b.entries.end());
    std::vector<ScriptFrame> out;
    size_t at = 0;
    for (size_t i = 0; i < frames.size() && at + frameRecords[i] <= entries.size(); ++i) {
      for (size_t r = at; r < at + frameRecords[i]; ++r) {
        if (entries[r].timeStamp != frames[i].timeStamp) return {};
      }
      at += frameRecords[i];
      out.push_back(frames[i]);
    }
    return out;
  }
};

// The blocks of a closed file that lie whole within its first `size` bytes.
inline std::vector<ParsedBlock> BlocksWithin(const ParsedFile& closed, uint64_t size) {
  std::vector<ParsedBlock> out;
  for (size_t i = 0; i < closed.blocks.size(); ++i) {
    if (closed.blocks[i].offset + uint64_t{closed.seconds[i].blockLength} > size) break;
    out.push_back(closed.blocks[i]);
  }
  return out;
}

inline bool IsLead(uint8_t type) { return type == ZORV_REC_LEAD0 || type == ZORV_REC_LEAD1; }

inline uint16_t ReadBackKind(uint8_t lastType) {
  switch (lastType) {
    case ZORV_REC_KEY_PICTURE:
      return ZORV_KIND_VIDEO_KEY;
    case ZORV_REC_PICTURE:
      return ZORV_KIND_VIDEO_NONKEY;
    case ZORV_REC_THIRD_PICTURE:
      return ZORV_KIND_VIDEO_THIRD;
    default:
      return ZORV_KIND_AUDIO;
  }
}

inline uint32_t MvValueOf(const Bytes& frame) {
  // Data bytes 4-7 of the first record: 24 + 4 + 6 (unit prefix) + 4.
  return frame.size() >= 42 ? LoadLE32(frame.data() + 38) : 0;
}

// What a stream file written from `added` (one recording, one file opened
// before the first frame, the writer of streamFlag) holds. No rule was saved
// when the file opened, so every rule frame comes in once, as itself.
inline ExpectedFile Expect(const std::vector<Bytes>& added, uint8_t streamFlag) {
  ExpectedFile e;
  bool started = false;
  uint32_t firstTime = 0;
  bool indexed = false;    // a frame with block entries was written
  uint32_t blockBase = 0;  // its time: second 0 of the blocks begins there
  uint64_t lastCheckpoint = 0;
  size_t eventsAtCheckpoint = 0;
  size_t entries = 0;
  // Where a second of each clock was last entered: (frame handed over, second).
  struct SecondMark {
    bool seen = false;
    int64_t second = 0;
    size_t from = 0;
  } videoSecond, audioSecond;
  for (size_t index = 0; index < added.size(); ++index) {
    const Bytes& f = added[index];
    const uint16_t kind = LoadLE16(f.data() + 4);
    const uint32_t ts = LoadLE32(f.data() + 12);
    const bool first = kind >= 0x21 && kind <= 0x23, second = kind >= 0x31 && kind <= 0x33;
    const bool nonKey = kind == ZORV_KIND_VIDEO_NONKEY || kind == ZORV_KIND_VIDEO2_NONKEY;
    const bool kept = (first && streamFlag != 0) || (second && streamFlag == 0) || (!first && !second);
    const bool writes = kept && (started || !nonKey);
    if (writes && kind != ZORV_KIND_MV) {
      if (!indexed) blockBase = ts;
      indexed = true;
      SecondMark& mark = first || second ? videoSecond : audioSecond;
      const int64_t s = (int64_t{ts} - int64_t{blockBase}) / 1000;
      if (!mark.seen || s > mark.second) mark = {true, s, index};
      WalkRecords(f.data(), f.size(), [&](const NalRecord&) { return ++entries, true; });
    }
    e.entriesThrough.push_back(entries);
    if (!writes) continue;
    if (!started) firstTime = ts;
    started = true;
    // A 'w' checkpoint once per minute of stream time, ahead of the frame.
    if (ts - firstTime - lastCheckpoint >= 60000) {
      lastCheckpoint = ts - firstTime;
      if (e.events.size() > eventsAtCheckpoint) eventsAtCheckpoint = e.eventsAtLastCheckpoint = e.events.size();
    }
    if (kind == ZORV_KIND_MV) {
      WalkRecords(f.data(), f.size(), [&](const NalRecord& r) {
        e.events.push_back({MakeFrame(ZORV_KIND_MV, ts, {{r.type, Bytes(r.payload, r.payload + r.length)}}),
                            MvValueOf(f)});
        return true;
      });
      continue;
    }
    std::vector<Record> group;
    WalkRecords(f.data(), f.size(), [&](const NalRecord& r) {
      group.push_back({r.type, Bytes(r.payload, r.payload + r.length)});
      if (IsLead(r.type)) return true;
      const bool key = group.size() == 3 && group[0].type == ZORV_REC_LEAD0 &&
                       group[1].type == ZORV_REC_LEAD1 && r.type == ZORV_REC_KEY_PICTURE;
      const bool video = !IsAudioRecord(r.type);
      e.frames.push_back({MakeFrame(ReadBackKind(r.type), ts, group), ts, video, key, false});
      e.frameRecords.push_back(group.size());
      group.clear();
      return true;
    });
  }
  e.lastSecondFrom = (videoSecond.seen ? videoSecond : audioSecond).from;
  return e;
}

// One writer recording one file. The writer thread writes at its own pace
// (at each second's close, and when frames pile up); the live ring drops the
// oldest frames when a producer runs that far ahead of it. So the recording
// never lets the frames that the file's complete blocks do not yet show as
// taken pass a third of the live ring, and before a copy of the unclosed file
// is taken it waits until the blocks hold every second but the last.
class Recording {
 public:
  explicit Recording(uint8_t streamFlag) { ZORV_Record_Init(&handle_, streamFlag); }
  ~Recording() {
    if (open_) ZORV_Record_CloseFile(handle_);
    ZORV_Record_Release(handle_);
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool Open(const std::string& path) {
    path_ = path;
    open_ = handle_ != nullptr && ZORV_Record_OpenFile(handle_, path.c_str(), 0) == 0;
    return open_;
  }

  // `expected` is Expect(frames, the stream flag). False when the writer
  // refused a frame, or its file stood still for 10 s while it was behind.
  bool AddAll(const std::vector<Bytes>& frames, const ExpectedFile& expected) {
    constexpr uint64_t kAhead = 0x100000;
    std::vector<uint64_t> bytesBefore{0};  // of each frame handed over, and of them all
    // The bytes handed over since the first frame not known to be taken.
    auto ahead = [&] { return bytesBefore.back() - bytesBefore[std::min(taken_, bytesBefore.size() - 1)]; };
    for (const Bytes& f : frames) {
      if (ZORV_Record_AddStream(handle_, f.data(), static_cast<uint32_t>(f.size()), 0) != 0) return false;
      bytesBefore.push_back(bytesBefore.back() + f.size());
      // Then down to half of it, so that the file is not read back for each frame.
      if (ahead() > kAhead && !WaitUntil(expected, [&] { return ahead() <= kAhead / 2; })) return false;
    }
    return true;
  }

  // False when the file stood still for 10 s before the writer came to the
  // stream's last second.
  bool WaitForWriter(const ExpectedFile& expected) {
    return WaitUntil(expected, [&] { return taken_ >= expected.lastSecondFrom; });
  }

  int Close() {
    open_ = false;
    return ZORV_Record_CloseFile(handle_);
  }

 private:
  // Reads the file back whenever it grows, until `done` (false when it has
  // not grown for 10 s).
  template <class Done>
  bool WaitUntil(const ExpectedFile& expected, Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t readAt = UINT32_MAX;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const uint32_t size = Size();
      if (size == readAt) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      readAt = size;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      std::vector<ParsedBlock> blocks;
      RebuildBlocks(ReadWholeFile(path_), blocks);  // none yet: no entries
      size_t entries = 0;
      for (const ParsedBlock& b : blocks) entries += b.entries.size();
      const auto& through = expected.entriesThrough;
      taken_ = static_cast<size_t>(std::upper_bound(through.begin(), through.end(), entries) - through.begin());
    }
    return true;
  }

  uint32_t Size() {
    uint32_t size = 0;
    ZORV_Record_GetFileSize(handle_, &size);
    return size;
  }

  void* handle_ = nullptr;
  bool open_ = false;
  std::string path_;
  size_t taken_ = 0;  // the frames handed over that the file's complete blocks show the writer has taken
};

// The events of the last 'w' chunk in a file that was never closed, as the
// rebuild of its event index finds them: the last 'w' head whose entries lie
// whole in the file and name payloads before it. 0 when there is none.
inline size_t CheckpointedEvents(const FileBytes& file) {
  for (size_t pos = file.size() < format::kChunkHeaderSize ? 0 : file.size() - format::kChunkHeaderSize + 1;
       pos-- > 0;) {
    if (!format::IsChunkHead(file.data() + pos, file.size() - pos, format::kTagEvent)) continue;
    const uint32_t count = format::TagNumber(LoadLE32(file.data() + pos + 4));
    if (pos + format::EventIndexLength(count) > file.size()) continue;
    bool named = true;
    for (uint32_t i = 0; i < count && named; ++i) {
      const ZORV_EVENT_ENTRY e = format::EventEntryAt(file.data() + pos, i);
      named = uint64_t{e.offset} + format::PayloadLength(e.nalWord) <= pos;
    }
    if (named) return count;
  }
  return 0;
}

}  // namespace zorv::test
