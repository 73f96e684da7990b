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

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZORV_StoreKit.h"
#include "storekit_reader/support/stream_script.h"
#include "storekit_writer/stream_file_parse.h"
#include "support/frames.h"
#include "zorv_frame_walk.h"

namespace zorv::test {

struct ExpectedEvent {
  Bytes frame;  // the MV frame of one record that the entry stands for
  uint32_t value;
};

struct ExpectedFile {
  std::vector<bool> written;         // per frame handed over: the writer writes it
  std::vector<ScriptFrame> frames;   // non-MV frames as they read back, in file order
  std::vector<size_t> frameRecords;  // the records each of them was written as
  std::vector<ExpectedEvent> events;
  size_t eventsAtLastCheckpoint = 0; // the entries of the last mid-file 'w' chunk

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
  uint64_t lastCheckpoint = 0;
  size_t eventsAtCheckpoint = 0;
  for (const Bytes& f : added) {
    const uint16_t kind = LoadLE16(f.data() + 4);
    const uint32_t ts = LoadLE32(f.data() + 12);
    const bool first = kind >= 0x21 && kind <= 0x23, second = kind >= 0x31 && kind <= 0x33;
    const bool nonKey = kind == ZORV_KIND_VIDEO_NONKEY || kind == ZORV_KIND_VIDEO2_NONKEY;
    const bool kept = (first && streamFlag != 0) || (second && streamFlag == 0) || (!first && !second);
    const bool writes = kept && (started || !nonKey);
    e.written.push_back(writes);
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
  return e;
}

// One writer recording one file. Each frame that the writer writes is waited
// for, so that the file holds exactly the frames handed over so far (and the
// saved rule frames are those added before).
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
    open_ = handle_ != nullptr && ZORV_Record_OpenFile(handle_, path.c_str(), 0) == 0;
    return open_;
  }

  // False when the writer refused the frame or did not write it within 10 s.
  bool Add(const Bytes& frame, bool written) {
    uint32_t before = 0;
    ZORV_Record_GetFileSize(handle_, &before);
    if (ZORV_Record_AddStream(handle_, frame.data(), static_cast<uint32_t>(frame.size()), 0) != 0) {
      return false;
    }
    if (!written) return true;
    // A short spin first: the writer thread is usually done within microseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      uint32_t size = 0;
      ZORV_Record_GetFileSize(handle_, &size);
      if (size > before) return true;
      if (i < 200) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    return false;
  }

  bool AddAll(const std::vector<Bytes>& frames, const ExpectedFile& expected) {
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!Add(frames[i], expected.written[i])) return false;
    }
    return true;
  }

  int Close() {
    open_ = false;
    return ZORV_Record_CloseFile(handle_);
  }

 private:
  void* handle_ = nullptr;
  bool open_ = false;
};

}  // namespace zorv::test
