// Step 6, second half: the stream file read back as the player reads it,
// through the reader exports.
#include "recording_read_back.h"

#include <algorithm>

#include "ZORV_MediaKit.h"
#include "ZORV_StoreKit.h"
#include "demo_steps.h"
#include "zorv_frame_walk.h"

namespace demo {

namespace {

using Bytes = std::vector<uint8_t>;

// The result of one ZORV_Read_GetNextFrame call: its return code, a copy of the frame when the
// code is 0 (empty otherwise), and its position in ms.
struct Read {
  int rc;
  Bytes frame;
  uint32_t ms;
};

Read Next(void* reader) {
  uint8_t* frame = nullptr;
  uint32_t size = 0, ms = 0;
  const int rc = ZORV_Read_GetNextFrame(reader, &frame, &size, &ms);
  return {rc, rc == 0 ? Bytes(frame, frame + size) : Bytes{}, ms};
}

// The kind is a little-endian 16-bit word at byte 4 and the time stamp a 32-bit word at byte 12,
// so a frame must hold at least 16 bytes.
uint16_t KindOf(const Bytes& frame) { return zorv::LoadLE16(frame.data() + 4); }
uint32_t TimeOf(const Bytes& frame) { return zorv::LoadLE32(frame.data() + 12); }

// The records of a frame: what the file keeps of it (the header is made anew).
std::vector<Bytes> Records(const Bytes& frame) {
  std::vector<Bytes> out;
  zorv::WalkRecords(frame.data(), frame.size(), [&](const zorv::NalRecord& r) {
    // Each record becomes its type byte followed by its payload, so two frames compare equal when
    // their records do, whatever their headers hold.
    Bytes rec{r.type};
    rec.insert(rec.end(), r.payload, r.payload + r.length);
    out.push_back(std::move(rec));
    return true;
  });
  return out;
}

// Every frame forwards: the video and audio frames must be those sent, with
// their time stamps, positions counted from the file's first frame.
bool CheckFrames(void* reader, const std::vector<Bytes>& sent) {
  // Rule and event frames are left out, so the n-th frame read is compared with the n-th video or
  // audio frame sent.
  std::vector<const Bytes*> expected;
  for (const Bytes& f : sent) {
    if (KindOf(f) != ZORV_KIND_MV) expected.push_back(&f);
  }
  size_t n = 0, video = 0, audio = 0, matching = 0;
  uint32_t lastMs = 0;
  // Reading stops at the first nonzero return code. A frame matches when its stamp, position and
  // records agree: if the first frame sent is stamped 1000, a frame stamped 1040 must come back at
  // 40 ms.
  for (Read r = Next(reader); r.rc == 0; r = Next(reader), ++n) {
    if (n >= expected.size()) return Fail("more frames than were recorded");
    const Bytes& want = *expected[n];
    if (KindOf(r.frame) == ZORV_KIND_AUDIO) ++audio; else ++video;
    if (TimeOf(r.frame) == TimeOf(want) && r.ms == TimeOf(want) - TimeOf(*expected[0]) &&
        Records(r.frame) == Records(want)) {
      ++matching;
    }
    lastMs = r.ms;
  }
  Say("read back through ZORV_Read_GetNextFrame: %zu pictures and %zu audio frames up to %u ms, then -1189", video,
      audio, lastMs);
  Say("%zu of %zu frames match what went in, record for record", matching, expected.size());
  // Both counts must agree, so a read that stops early fails even when every frame it did read
  // matched.
  return matching == expected.size() && n == expected.size();
}

// With the rule selected, each event comes once, just before the picture of
// its time stamp.
bool CheckEvents(void* reader, const std::vector<SentEvent>& events) {
  size_t found = 0;
  Bytes pending;
  // An event frame is held as pending until the next picture takes it; audio in between leaves it
  // pending, and a second event frame replaces an untaken one.
  for (Read r = Next(reader); r.rc == 0; r = Next(reader)) {
    if (KindOf(r.frame) == ZORV_KIND_MV) {
      pending = r.frame;
      continue;
    }
    if (pending.empty() || KindOf(r.frame) == ZORV_KIND_AUDIO) continue;
    ZORV_MV_INFO info{};
    ZORV_PickMV(pending.data(), static_cast<uint32_t>(pending.size()), &info);
    const uint32_t mask = zorv::MvDataWord(info, 4);  // the alarm mask
    Say("  event 0x%02X at %u ms, alarmed regions 0x%X, came just before the picture at %u ms", info.type,
        info.timeStamp, mask, TimeOf(r.frame));
    for (const SentEvent& e : events) {
      // An event counts when a sent event has the pending frame's stamp and mask, and the picture
      // that follows carries that same stamp.
      if (e.timeStamp == TimeOf(pending) && e.regions == mask && TimeOf(r.frame) == e.timeStamp) ++found;
    }
    pending.clear();
  }
  // Fail runs only when the counts differ, printing the message and returning false.
  return found == events.size() || Fail("%zu of %zu events came before their pictures", found, events.size());
}

std::string TimeLine(void* reader) {
  ZORV_TIME_SEG* segments = nullptr;
  uint32_t bytes = 0;
  // A failed call gives "failed" and no segments gives "empty"; bytes is a length in bytes, so the
  // segment count is bytes divided by the size of one segment.
  if (ZORV_Read_GetTimeLine(reader, &segments, &bytes) != 0) return "failed";
  std::string out;
  for (uint32_t i = 0; i < bytes / sizeof(ZORV_TIME_SEG); ++i) {
    // Two segments print as "0-2000 ms, 5000-7000 ms".
    out += (out.empty() ? "" : ", ") + std::to_string(segments[i].start) + "-" + std::to_string(segments[i].end) +
           " ms";
  }
  return out.empty() ? "empty" : out;
}

}  // namespace

bool ReadBackThroughExports(const std::string& path, const std::vector<Bytes>& sent, uint32_t ruleWindowMs,
                            const std::vector<SentEvent>& events) {
  void* reader = nullptr;
  if (ZORV_Read_InitReader(&reader, 0) != 0) return Fail("ZORV_Read_InitReader");
  const char* paths[] = {path.c_str()};
  ZORV_FILE_INFO info{};
  // Each later stage runs only while ok holds, and the reader is released at the end either way.
  bool ok = ZORV_Read_OpenFile(reader, paths, 1, &info) == 0 || Fail("ZORV_Read_OpenFile");
  if (ok) {
    Say("ZORV_Read_OpenFile: %u ms (time stamps %u-%u), %u bytes", info.duration, info.firstTimeStamp,
        info.lastTimeStamp, info.totalBytes);
    ok = CheckFrames(reader, sent);
  }
  uint8_t* rule = nullptr;
  uint32_t ruleSize = 0;
  if (ok) {
    ok = ZORV_Read_GetFirstRule(reader, &rule, &ruleSize) == 0 || Fail("no rule read back");
  }
  if (ok) {
    // The event window is read from byte 38 of the rule frame and the kind from byte 36; exactly
    // one rule is expected, so the next-rule call must report ZORV_ERR_NO_MORE_RULES.
    const uint32_t window = zorv::LoadLE32(rule + 38);
    Say("ZORV_Read_GetFirstRule: a rule frame of %u bytes, kind %u, event window %u ms", ruleSize, rule[36], window);
    // The rule is copied first because the GetNextRule call overwrites the rule pointer.
    const Bytes ruleFrame(rule, rule + ruleSize);
    ok = (window == ruleWindowMs && ZORV_Read_GetNextRule(reader, &rule, &ruleSize) == ZORV_ERR_NO_MORE_RULES) ||
         Fail("the rule read back is not the one recorded");
    Say("selected with ZORV_Read_SetRule; reading again:");
    // After the rule is set, position 0 rewinds the reader, so CheckEvents reads the file from its
    // start.
    ok = ok && ZORV_Read_SetRule(reader, ruleFrame.data(), static_cast<uint32_t>(ruleFrame.size())) == 0 &&
         ZORV_Read_SetPosition(reader, 0) == 0 && CheckEvents(reader, events);
  }
  if (ok) {
    // Reading resumes halfway through the duration; event frames are skipped so that the reported
    // ms is that of the first picture or audio frame.
    const uint32_t at = info.duration / 2;
    ok = ZORV_Read_SetPosition(reader, at) == 0 || Fail("ZORV_Read_SetPosition(%u)", at);
    Read r = Next(reader);
    while (ok && r.rc == 0 && KindOf(r.frame) == ZORV_KIND_MV) r = Next(reader);
    ok = ok && (r.rc == 0 || Fail("no frame after SetPosition"));
    if (ok) Say("ZORV_Read_SetPosition(%u): reading goes on at the key frame of %u ms", at, r.ms);
  }
  if (ok) {
    Say("time line of the rule: %s", TimeLine(reader).c_str());
    for (int32_t area : {0, 1}) {
      const ZORV_FAST_SEARCH filter{area, 0, 0};
      // The return code of SetFastSearch goes unchecked, so a refused filter shows only in the
      // time line printed for that region.
      ZORV_Read_SetFastSearch(reader, 1, &filter, 0);
      Say("  of region %d alone: %s", area + 1, TimeLine(reader).c_str());
    }
  }
  ZORV_Read_ReleaseReader(reader);
  return ok;
}

}  // namespace demo
