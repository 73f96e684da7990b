// The rules and events of a stream file, from its 'w' index: listing the
// stored rules, selecting one, delivering the selected rule's events between
// the video frames, and the time line of those events.
#include <algorithm>
#include <cstring>

#include "file_segment.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"
#include "zorv_rule_block.h"

namespace fmt = zorv::format;
using zorv::reader::FrameBuffer;

namespace {

constexpr ZORV_FAST_SEARCH kNoFilter{-1, -1, -1};
constexpr uint8_t kEventOfRule = ZORV_REC_EVENT_BASE - ZORV_REC_RULE_BASE;  // 0x10

}  // namespace

int ZORVFileSegment::SetRule(const uint8_t* ruleFrame, uint32_t size) {
  s_.areaFilter = kNoFilter;
  s_.eventIndexFailed = false;  // frame reading may try the event index again
  if (ruleFrame == nullptr || size != ZORV_RULE_FRAME_SIZE) {
    s_.ruleSelected = false;
    return ZORV_OK;
  }
  const uint8_t* block = ruleFrame + ZORV_RULE_DATA_OFFSET;
  s_.selectedRuleType =
      static_cast<uint8_t>(ZORV_REC_RULE_BASE + block[offsetof(ZORV_RULE_BLOCK, kind)]);
  s_.eventWindow = zorv::LoadLE32(block + offsetof(ZORV_RULE_BLOCK, eventWindow));
  // A kind outside 1-15 names no rule record type: nothing is selected.
  s_.ruleSelected = zorv::IsRuleRecord(s_.selectedRuleType);
  return ZORV_OK;
}

int ZORVFileSegment::SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* filter, int32_t) {
  if (filter == nullptr) return ZORV_ERR_GENERAL;
  if (flag == 1) s_.areaFilter = *filter;
  return ZORV_OK;
}

int ZORVFileSegment::ReadRuleRecord(const ZORV_EVENT_ENTRY& entry, FrameBuffer& buffer,
                                    uint32_t* size) {
  *size = 0;
  const uint32_t length = fmt::PayloadLength(entry.nalWord);
  if (!LiesInFile(entry.offset, length)) return ZORV_ERR_READ;
  // A record of any size the writer took: the buffer grows rather than overflows.
  const size_t total = size_t{ZORV_FRAME_HEADER_SIZE} + ZORV_NAL_HEADER_SIZE + length;
  if (!buffer.Reserve(total)) return ZORV_ERR_NOT_FOUND;
  uint8_t* frame = buffer.data();
  if (ReadAt(entry.offset, frame + ZORV_FRAME_HEADER_SIZE + ZORV_NAL_HEADER_SIZE, length) !=
      ZORV_OK) {
    return ZORV_ERR_READ;
  }
  zorv::StoreFrameHeader(frame, zorv::MakeFrameHeader(ZORV_KIND_MV, ZORV_NAL_HEADER_SIZE + length,
                                                      entry.timeStamp));
  zorv::StoreLE32(frame + ZORV_FRAME_HEADER_SIZE, entry.nalWord);
  *size = static_cast<uint32_t>(total);
  return ZORV_OK;
}

// The time stamp that events are measured against. Forwards it is that of
// the video record at the cursor, the next frame to be shown: while audio
// comes first there is none, and an event waits for the video frame it goes
// with. In the other orders it is the last video frame delivered, or the
// position set.
bool ZORVFileSegment::EventClock(uint32_t* now) {
  if (!s_.forward || s_.keyFramesOnly) {
    *now = s_.currentVideoTimeStamp;
    return true;
  }
  if (SeatCursor() != ZORV_OK) return false;
  const ZORV_BLOCK_ENTRY next = EntryAt(s_.entryCursor);
  if (zorv::IsAudioRecord(fmt::RecordType(next.nalWord))) return false;
  *now = next.timeStamp;
  return true;
}

// The cursor rests on the first event of the rule that is not yet due; it
// passes events delivered, events whose window has passed, and events of the
// time stamp delivered last. So each event comes once, before the first video
// frame within its window.
int ZORVFileSegment::NextEventFrame(FrameBuffer& buffer, uint32_t* size, uint32_t* ms) {
  *size = 0;
  *ms = 0;
  // After SetRule alone the index may not be loaded yet; without one, no events.
  if (s_.eventIndexFailed || LoadEventIndex() != ZORV_OK) return ZORV_ERR_GENERAL;
  const uint8_t sought = static_cast<uint8_t>(s_.selectedRuleType + kEventOfRule);
  uint32_t now = 0;
  bool clockRead = false;
  for (; s_.eventCursor < s_.eventCount; ++s_.eventCursor) {
    const ZORV_EVENT_ENTRY e = EventEntry(s_.eventCursor);
    if (fmt::RecordType(e.nalWord) != sought) continue;
    if (!clockRead) {
      if (!EventClock(&now)) return ZORV_ERR_GENERAL;
      clockRead = true;
    }
    if (now < e.timeStamp) return ZORV_ERR_GENERAL;                    // ahead
    if (uint64_t{e.timeStamp} + s_.eventWindow < now) continue;         // expired
    if (s_.eventDelivered && e.timeStamp == s_.lastEventTimeStamp) continue;
    // An event that cannot be read is passed too: the video goes on.
    ++s_.eventCursor;
    const int rc = ReadRuleRecord(e, buffer, size);
    if (rc != ZORV_OK) return rc;
    s_.lastEventTimeStamp = e.timeStamp;
    s_.eventDelivered = true;
    *ms = e.timeStamp - s_.firstTimeStamp;
    return ZORV_OK;
  }
  return ZORV_ERR_GENERAL;
}

int ZORVFileSegment::GetRuleCount(uint32_t* count) {
  *count = 0;
  if (!s_.open) return ZORV_ERR_NOT_OPEN;
  const int rc = LoadEventIndex();
  if (rc != ZORV_OK) return rc;
  *count = s_.eventCount;
  return ZORV_OK;
}

int ZORVFileSegment::ResetRuleCursor(int32_t cursor) {
  s_.ruleCursor = cursor;
  return ZORV_OK;
}

int ZORVFileSegment::GetNextRule(FrameBuffer& buffer, uint32_t* size) {
  *size = 0;
  if (!s_.open) return ZORV_ERR_NOT_OPEN;
  const int rc = LoadEventIndex();
  if (rc != ZORV_OK) return rc;
  int32_t n = 0;
  for (uint32_t i = 0; i < s_.eventCount; ++i) {
    const ZORV_EVENT_ENTRY e = EventEntry(i);
    if (!zorv::IsRuleRecord(fmt::RecordType(e.nalWord))) continue;
    if (n++ == s_.ruleCursor) {
      ++s_.ruleCursor;
      return ReadRuleRecord(e, buffer, size);
    }
  }
  s_.ruleCursor = 0;
  return ZORV_ERR_NO_MORE_RULES;
}

int ZORVFileSegment::GetTimeLine(ZORV_TIME_SEG* segments, size_t room, uint32_t* bytes) {
  *bytes = 0;
  if (!s_.open) return ZORV_ERR_NOT_OPEN;
  const int rc = LoadEventIndex();
  if (rc != ZORV_OK) return rc;
  if (!zorv::IsRuleRecord(s_.selectedRuleType)) return ZORV_ERR_NO_RULE;
  const uint8_t sought = static_cast<uint8_t>(s_.selectedRuleType + kEventOfRule);
  const int32_t area = s_.areaFilter.areaBit;
  size_t n = 0;
  for (uint32_t i = 0; i < s_.eventCount; ++i) {
    const ZORV_EVENT_ENTRY e = EventEntry(i);
    if (fmt::RecordType(e.nalWord) != sought) continue;
    if (area >= 0 && (e.value & (1u << (area % 32))) == 0) continue;
    const uint32_t t = e.timeStamp - s_.firstTimeStamp;
    // An event stamped out of time order lies within an interval: the
    // interval never ends earlier for it.
    if (n > 0 && t < segments[n - 1].end) {
      segments[n - 1].end = std::max(segments[n - 1].end, t + s_.eventWindow);
      continue;
    }
    if (n == room) return ZORV_ERR_NO_MEMORY;
    segments[n++] = ZORV_TIME_SEG{t, t + s_.eventWindow};
  }
  *bytes = static_cast<uint32_t>(n * sizeof(ZORV_TIME_SEG));
  return ZORV_OK;
}
