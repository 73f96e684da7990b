// Step 6: the committed 704x576 frames played three times over (2.4 s), a
// 40 ms G.711 frame of a tone after each picture, a region rule and two of its
// events recorded into a stream file in a temporary folder with the stream
// file writer; the file then read back through its own records (the tail, the
// 'y' index of seconds, the 'x' block of each second, the 'w' index of events)
// and every payload compared with what went in; then read back again as the
// player reads it, through the reader exports (recording_read_back.cc), and
// played back by a player in a window (step_playback.cc).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <thread>

#include "SDK/storekit/format/stream_format.h"
#include "ZORV_MediaKit.h"
#include "ZORV_StoreKit.h"
#include "demo_steps.h"
#include "playback.h"
#include "recording_read_back.h"
#include "support/h264_fixture.h"
#include "zorv_frame_walk.h"

namespace demo {

namespace {

using Bytes = std::vector<uint8_t>;
using namespace zorv::format;

constexpr int kPlays = 3;
constexpr uint32_t kFrameMs = 40;
constexpr uint32_t kRuleWindowMs = 3000;
constexpr size_t kAudioSamples = 320;  // 40 ms at 8000 Hz

struct Event {
  uint32_t timeStamp;
  uint8_t regions;  // alarm mask
};
constexpr Event kEvents[] = {{520, 0x05}, {1840, 0x02}};

// A record as it went in: its type and payload.
struct Sent {
  uint8_t type;
  Bytes payload;
};

// What the demo hands the writer, and the records the file must hold.
struct Recording {
  Bytes rule;                 // given before the file opens: the writer saves it
  std::vector<Bytes> frames;  // in the order they are added
  std::vector<Sent> indexed;  // records of the video and audio frames, in order
  std::vector<Sent> events;   // the rule's first record, then the events' records
};

void AddRecords(const Bytes& frame, std::vector<Sent>& to, bool firstOnly = false) {
  zorv::WalkRecords(frame.data(), frame.size(), [&](const zorv::NalRecord& r) {
    to.push_back({r.type, Bytes(r.payload, r.payload + r.length)});
    return !firstOnly;
  });
}

bool MakeMvFrame(void* builder, uint32_t timeStamp, uint32_t type, Bytes data, Bytes& frame) {
  ZORV_MV_INFO info{timeStamp, type, static_cast<uint32_t>(data.size()), data.data()};
  uint8_t* out = nullptr;
  uint32_t length = 0;
  if (ZORV_CreateMV_Create(builder, &info, &out, &length) != 0) return false;
  frame.assign(out, out + length);
  return true;
}

bool MakeAudioFrame(void* encoder, uint32_t timeStamp, Bytes& frame) {
  Bytes pcm(2 * kAudioSamples);
  for (size_t i = 0; i < kAudioSamples; ++i) {
    const double t = (timeStamp / 1000.0) + static_cast<double>(i) / 8000;
    zorv::StoreLE16(&pcm[2 * i], static_cast<uint16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * t))));
  }
  const ZORV_AUDIO_FRAME input{8000, 1, 16, ZORV_CODEC_G711A, static_cast<uint32_t>(pcm.size()), pcm.data()};
  uint8_t* out = nullptr;
  uint32_t length = 0;
  if (ZORV_AudioEnc_Encode(encoder, &input, timeStamp, &out, &length) != 0) return false;
  frame.assign(out, out + length);
  return true;
}

bool BuildRecording(const std::vector<Bytes>& fixture, Recording& rec) {
  void* builder = nullptr;
  void* encoder = nullptr;
  ZORV_CreateMV_Init(&builder);
  ZORV_AudioEnc_Init(&encoder);
  // A region rule (kind 1) with its event window and two regions, as in step 1.
  Bytes rule(2056, 0);
  rule[2] = 1;
  zorv::StoreLE32(&rule[4], kRuleWindowMs);
  zorv::StoreLE32(&rule[8], 2);
  bool ok = builder != nullptr && encoder != nullptr &&
            MakeMvFrame(builder, 0, ZORV_REC_RULE_BASE + 1, rule, rec.rule);
  AddRecords(rec.rule, rec.events, true);
  for (int play = 0; ok && play < kPlays; ++play) {
    for (size_t i = 0; ok && i < fixture.size(); ++i) {
      const uint32_t timeStamp = static_cast<uint32_t>((play * fixture.size() + i) * kFrameMs);
      Bytes video = fixture[i];
      zorv::StoreLE32(&video[12], timeStamp);  // the header's time stamp
      Bytes audio;
      ok = MakeAudioFrame(encoder, timeStamp, audio);
      for (const Bytes* frame : {&video, &audio}) {
        AddRecords(*frame, rec.indexed);
        rec.frames.push_back(*frame);
      }
      for (const Event& e : kEvents) {
        if (e.timeStamp != timeStamp) continue;
        Bytes event;
        ok = ok && MakeMvFrame(builder, timeStamp, ZORV_REC_EVENT_BASE + 1, {0, 0, 0, 0, e.regions, 0, 0, 0}, event);
        AddRecords(event, rec.events);
        rec.frames.push_back(event);
      }
    }
  }
  ZORV_CreateMV_Release(builder);
  ZORV_AudioEnc_Release(encoder);
  return ok;
}

// The writer writes on its own thread: wait until the size it reports has
// stayed the same for 50 ms (at most two seconds).
void WaitForWriter(void* writer) {
  uint32_t last = 0, size = 0;
  for (int polls = 0, still = 0; polls < 200 && still < 5; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ZORV_Record_GetFileSize(writer, &size);
    still = size == last ? still + 1 : 0;
    last = size;
  }
}

bool Record(const std::string& path, const Recording& rec, uint32_t& size, uint32_t& seconds) {
  void* writer = nullptr;
  ZORV_Record_Init(&writer, 1);  // the first video family
  if (writer == nullptr) return Fail("ZORV_Record_Init");
  int rc = ZORV_Record_AddStream(writer, rec.rule.data(), static_cast<uint32_t>(rec.rule.size()), 0);
  if (rc == 0) rc = ZORV_Record_OpenFile(writer, path.c_str(), 0);
  for (size_t i = 0; rc == 0 && i < rec.frames.size(); ++i) {
    rc = ZORV_Record_AddStream(writer, rec.frames[i].data(), static_cast<uint32_t>(rec.frames[i].size()), 0);
  }
  WaitForWriter(writer);
  ZORV_Record_GetFileSize(writer, &size);
  ZORV_Record_GetFileTime(writer, &seconds);
  const int closed = ZORV_Record_CloseFile(writer);
  ZORV_Record_Release(writer);
  if (rc != 0 || closed != 0) return Fail("recording: AddStream/OpenFile %d, CloseFile %d", rc, closed);
  return true;
}

// The payload a file record points at, when it lies within the file.
bool SamePayload(const Bytes& file, uint32_t nalWord, uint32_t offset, const Sent& sent) {
  const uint32_t length = PayloadLength(nalWord);
  return RecordType(nalWord) == sent.type && length == sent.payload.size() && offset <= file.size() &&
         file.size() - offset >= length && std::equal(sent.payload.begin(), sent.payload.end(), file.begin() + offset);
}

const char* KindName(uint8_t type) {
  switch (type) {
    case ZORV_REC_LEAD0: return "SPS";
    case ZORV_REC_LEAD1: return "PPS";
    case ZORV_REC_KEY_PICTURE: return "key pictures";
    case ZORV_REC_PICTURE: return "pictures";
    case ZORV_CODEC_G711A: return "G.711 audio";
    default: return "other";
  }
}

// Walks the 'x' block of each second that the 'y' index lists; counts the
// records by type and compares each payload with what went in.
bool CheckBlocks(const Bytes& file, const ZORV_FILE_TAIL& tail, const std::vector<Sent>& indexed) {
  uint32_t blocks = 0;
  if (!ParseChunk(file.data() + tail.secondOffset, file.size() - tail.secondOffset, kTagSecond, &blocks)) {
    return Fail("no 'y' index at offset %u", tail.secondOffset);
  }
  Say("'y' index at %u: %u seconds", tail.secondOffset, blocks);
  size_t next = 0, matching = 0;
  uint32_t previousOffset = 0;
  std::map<uint8_t, int> byType;
  for (uint32_t i = 0; i < blocks; ++i) {
    const ZORV_SECOND_ENTRY second = SecondEntryAt(file.data() + tail.secondOffset, i);
    ZORV_BLOCK_HEADER block{};
    uint32_t length = 0;
    if (second.blockOffset >= file.size() ||
        !ParseBlock(file.data() + second.blockOffset, file.size() - second.blockOffset, block, &length) ||
        block.blockNumber != i || length != second.blockLength || block.previousOffset != previousOffset) {
      return Fail("second %u: no 'x' block %u at offset %u", i, i, second.blockOffset);
    }
    previousOffset = second.blockOffset;
    uint32_t first = 0, last = 0, keys = 0;
    for (size_t e = 0; e < block.entryCount; ++e, ++next) {
      const ZORV_BLOCK_ENTRY entry = BlockEntryAt(file.data() + second.blockOffset, e);
      if (e == 0) first = entry.timeStamp;
      last = entry.timeStamp;
      const uint8_t type = RecordType(entry.nalWord);
      if (type == ZORV_REC_KEY_PICTURE) ++keys;
      ++byType[type];
      if (next < indexed.size() && SamePayload(file, entry.nalWord, entry.offset, indexed[next])) ++matching;
    }
    Say("  second %u: 'x' block of %u bytes at %u, %u records (%u-%u ms), %u key pictures", i, length,
        second.blockOffset, block.entryCount, first, last, second.keyPictures);
    if (keys != second.keyPictures) return Fail("second %u: %u key pictures in its block", i, keys);
  }
  std::string kinds;
  for (const auto& [type, count] : byType) {
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + KindName(type);
  }
  Say("records by kind: %s", kinds.c_str());
  Say("%zu of %zu records in the blocks match what went in, byte for byte", matching, indexed.size());
  return (next == indexed.size() && matching == indexed.size() && tail.recordCount == next) ||
         Fail("the blocks hold %zu records, the tail counts %u", next, tail.recordCount);
}

bool CheckEvents(const Bytes& file, const ZORV_FILE_TAIL& tail, const std::vector<Sent>& events) {
  uint32_t count = 0;
  if (tail.eventOffset >= file.size() ||
      !ParseChunk(file.data() + tail.eventOffset, file.size() - tail.eventOffset, kTagEvent, &count)) {
    return Fail("no 'w' index at offset %u", tail.eventOffset);
  }
  Say("'w' index: %u events", count);
  size_t matching = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ZORV_EVENT_ENTRY e = EventEntryAt(file.data() + tail.eventOffset, i);
    const bool rule = zorv::IsRuleRecord(RecordType(e.nalWord));
    if (rule) {
      Say("  rule  0x%02X at %4u ms: event window %u ms, %u bytes", RecordType(e.nalWord), e.timeStamp, e.value,
          PayloadLength(e.nalWord));
    } else {
      Say("  event 0x%02X at %4u ms: alarmed regions 0x%X, %u bytes", RecordType(e.nalWord), e.timeStamp, e.value,
          PayloadLength(e.nalWord));
    }
    if (i < events.size() && SamePayload(file, e.nalWord, e.offset, events[i])) ++matching;
  }
  Say("%zu of %zu event payloads match what went in", matching, events.size());
  return count == events.size() && matching == events.size();
}

bool CheckFile(const Bytes& file, const Recording& rec, uint32_t reportedSeconds) {
  ZORV_FILE_TAIL tail{};
  if (FindTail(file.data() + file.size(), file.size(), tail) != TailForm::kFull ||
      tail.secondOffset >= file.size()) {
    return Fail("no 88-byte tail at the end of the file");
  }
  Say("tail: %u records, %u-%u ms, at most %u pictures between key pictures", tail.recordCount,
      tail.firstTimeStamp, tail.lastTimeStamp, tail.longestRun);
  Say("  largest payload %u bytes, largest block %u bytes", tail.largestPayload, tail.largestBlock);
  const bool ok = CheckBlocks(file, tail, rec.indexed);
  const bool events = CheckEvents(file, tail, rec.events);
  const uint32_t span = (tail.lastTimeStamp - tail.firstTimeStamp) / 1000;
  return ok && events && (span == reportedSeconds || Fail("the tail spans %u s", span));
}

// A folder of its own under the system's temporary folder, removed with all
// it holds at the end of the step.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "zorv-demo-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path = name;
  }
  ~TempFolder() { Remove(); }
  bool Remove() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
    path.clear();
    return !error;
  }
};

}  // namespace

bool RunRecording() {
  const zorv::test::H264Fixture fixture = zorv::test::LoadH264Fixture("d1");
  Recording rec;
  if (fixture.frames.empty()) return Fail("fixture d1 not found");
  if (!BuildRecording(fixture.frames, rec)) return Fail("building the frames failed");
  TempFolder folder;
  if (folder.path.empty()) return Fail("no temporary folder");
  const std::string path = (folder.path / "record.264").string();
  Say("%zu frames into %s:", rec.frames.size(), path.c_str());
  Say("  the %zu pictures of d1 %d times over, 40 ms apart, each followed by a G.711 frame of 40 ms,",
      fixture.frames.size(), kPlays);
  Say("  %zu events of a rule that was given to the writer before the file opened", std::size(kEvents));
  uint32_t size = 0, seconds = 0;
  if (!Record(path, rec, size, seconds)) return false;
  const Bytes file = zorv::test::ReadWholeFile(path);
  Say("before the close the writer reported %u bytes and %u s; closed, the file has %zu bytes", size, seconds,
      file.size());
  bool ok = size > 0 && size <= file.size() && CheckFile(file, rec, seconds);
  std::vector<SentEvent> events;
  for (const Event& e : kEvents) events.push_back({e.timeStamp, e.regions});
  ok = ok && ReadBackThroughExports(path, rec.frames, kRuleWindowMs, events);
  ok = ok && PlayRecordingBack(path, fixture, folder.path.string());
  const std::string where = folder.path.string();
  if (!folder.Remove() || std::filesystem::exists(where)) return Fail("%s not removed", where.c_str());
  Say("removed %s", where.c_str());
  return ok;
}

}  // namespace demo
