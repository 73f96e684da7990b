#include "play_open.h"

#include <algorithm>
#include <cstring>

#include "SDK/storekit/format/stream_format.h"
#include "disk_log.h"
#include "disk_state.h"
#include "file_allocate.h"
#include "recording.h"
#include "zorv_errors.h"
#include "zorv_frame.h"

using zorv::recdisk::DiskFile;
using zorv::recdisk::GopIndex;
using zorv::recdisk::Log;
using zorv::recdisk::LogTo;
using zorv::recdisk::ReadResult;
using zorv::recdisk::Recording;
namespace format = zorv::format;

namespace {

constexpr const char kOpen[] = "ZORV_FM_PLAY_Open";

// The first GOP of a recording that starts after its run start: the one before
// the first GOP whose head lies at or after the recording's start (-1: none).
// GOP entries that cannot be read are passed over.
int64_t FirstGop(GopIndex& gops, const Recording& r) {
  if (r.start == r.runStart) return 0;
  uint32_t g = 0;
  for (; g < gops.Count(); ++g) {
    uint32_t offset = 0;
    if (gops.Entry(g, &offset) != ReadResult::kOk) {
      ZORV_DISK_FAIL_LINE(kOpen);
      continue;
    }
    if (r.runStart + offset >= r.start) break;
  }
  return int64_t{g} - 1;
}

// What the scan of one recording's GOPs found.
struct Scan {
  bool metVideo = false;
  bool haveStart = false;
  uint32_t startTime = 0;
  uint32_t lastTime = 0;
};

// Scans the recording's GOPs and entries; reads that fail are logged and passed
// over (a failure past the end of a file ends that walk, as every later read
// would fail the same way).
Scan ScanGops(GopIndex& gops, DiskFile& data, const Recording& r, int64_t first, uint32_t& runCounter,
              ZORV_FILE_INFO& info) {
  Scan s;
  for (int64_t g = first; g >= 0 && g < gops.Count(); ++g) {
    uint32_t offset = 0;
    const ReadResult gr = gops.Entry(static_cast<uint32_t>(g), &offset);
    if (gr != ReadResult::kOk) {
      ZORV_DISK_FAIL_LINE(kOpen);
      if (gr == ReadResult::kShort) break;
      continue;
    }
    const uint64_t at = r.runStart + offset;
    if (at > r.end) break;
    ZORV_BLOCK_HEADER head{};
    bool isBlock = false;
    if (zorv::recdisk::ReadGopHead(data, at, head, &isBlock) != ReadResult::kOk || !isBlock) {
      ZORV_DISK_FAIL_LINE(kOpen);
      continue;
    }
    bool sharedBefore = false;
    for (uint32_t k = 0; k < head.entryCount; ++k) {
      ZORV_BLOCK_ENTRY e{};
      const ReadResult er = zorv::recdisk::ReadGopEntry(data, at, k, e);
      if (er != ReadResult::kOk) {
        ZORV_DISK_FAIL_LINE(kOpen);
        if (er == ReadResult::kShort) break;
        continue;
      }
      if (zorv::recdisk::PayloadEnd(r, e) > r.end) break;
      if (zorv::recdisk::BeforeRecording(r, e)) {  // the recording before it shares this GOP
        sharedBefore = true;
        continue;
      }
      const uint8_t type = format::RecordType(e.nalWord);
      ++runCounter;
      if (type == ZORV_REC_KEY_PICTURE) {
        info.longestPRun = std::max(info.longestPRun, runCounter);
        runCounter = 0;
      }
      if ((k == 0 || sharedBefore) && !s.haveStart) {
        s.haveStart = true;
        s.startTime = e.timeStamp;
      }
      if (type < ZORV_REC_AUDIO_FIRST) {
        s.metVideo = true;
        s.lastTime = e.timeStamp;
      }
    }
  }
  return s;
}

// The span of recording i: its times and what it adds to info. 0, or the
// open's failure.
int SpanOf(ZORV_FM_PLAYER& slot, int i, const Recording& r, ZORV_FILE_INFO& info) {
  std::unique_ptr<DiskFile> data =
      ZORV_FM_FILE_ALLOCATE_OpenFile(zorv::recdisk::DataFilePath(r.fileId).text);
  if (data == nullptr) return ZORV_ERR_OPEN;
  if (r.end < format::kShortTailSize) {  // the seek to its last 36 bytes cannot be made
    ZORV_DISK_FAIL_LINE(kOpen);
    return ZORV_ERR_GENERAL;
  }
  uint8_t tail[format::kShortTailSize];
  const ReadResult tr = data->Read(r.end - format::kShortTailSize, tail, sizeof tail);
  if (tr == ReadResult::kFailed) {
    ZORV_DISK_FAIL_LINE(kOpen);
    return ZORV_ERR_GENERAL;
  }
  if (tr == ReadResult::kShort) ZORV_DISK_FAIL_LINE(kOpen);
  if (tr == ReadResult::kOk && format::IsChunkHead(tail, sizeof tail, format::kTagTail)) {
    ZORV_FILE_TAIL t{};
    format::LoadShortTail(tail, sizeof tail, t);
    Log(LogTo::kStderr, "---find the data file tail:000000017A---\n");
    slot.firstTimes[i] = t.firstTimeStamp;
    slot.lastTimes[i] = t.lastTimeStamp;
    info.duration += t.lastTimeStamp - t.firstTimeStamp;
    info.longestPRun = std::max(info.longestPRun, t.longestRun);
  } else {
    GopIndex gops;
    switch (gops.Open(r.fileId, r.rec.indexPosition)) {
      case GopIndex::Fault::kNone:
        break;
      case GopIndex::Fault::kNotIndex:  // its times stay 0
        info.totalBytes += static_cast<uint32_t>(r.end - r.start);
        return ZORV_OK;
      case GopIndex::Fault::kHeadRead:
        ZORV_DISK_FAIL_LINE(kOpen);
        return ZORV_ERR_OPEN;
      default:
        return ZORV_ERR_OPEN;
    }
    Log(LogTo::kStderr, "---find the index file---\n");
    uint32_t runCounter = 0;
    const Scan s = ScanGops(gops, *data, r, FirstGop(gops, r), runCounter, info);
    if (s.haveStart) slot.firstTimes[i] = s.startTime;
    if (s.metVideo) {
      slot.lastTimes[i] = s.lastTime;
      info.duration += s.lastTime - s.startTime;
    }
  }
  info.totalBytes += static_cast<uint32_t>(r.end - r.start);
  return ZORV_OK;
}

int OpenList(ZORV_FM_PLAYER& slot, ZORV_FILE_INFO& info) {
  if (!zorv::recdisk::GeometryLoaded()) {  // no search has loaded the disk yet
    ZORV_DISK_FAIL_LINE(kOpen);
    return ZORV_ERR_OPEN;
  }
  std::unique_ptr<DiskFile> index =
      ZORV_FM_FILE_ALLOCATE_OpenFile(zorv::recdisk::IndexFilePath().text);
  if (index == nullptr) {
    ZORV_DISK_FAIL_LINE(kOpen);
    return ZORV_ERR_OPEN;
  }
  const int32_t count = slot.list.count;
  for (int32_t i = 0; i < count; ++i) {
    Recording r;
    switch (zorv::recdisk::LocateRecording(index.get(), slot.list.names[i], r)) {
      case zorv::recdisk::LocateFault::kNone:
        break;
      case zorv::recdisk::LocateFault::kFileIdNotFound:
        if (i == count - 1) return ZORV_ERR_OPEN;
        continue;  // passed over; its times stay 0
      case zorv::recdisk::LocateFault::kRunStartRead:
        return ZORV_ERR_READ;
      default:
        return ZORV_ERR_OPEN;
    }
    const int result = SpanOf(slot, i, r, info);
    if (result != ZORV_OK) return result;
    slot.opened[i] = 1;
  }
  if (count > 0) {
    info.firstTimeStamp = slot.firstTimes[0];
    info.lastTimeStamp = slot.lastTimes[count - 1];
  }
  return ZORV_OK;
}

}  // namespace

int ZORV_FM_PLAY_Open(int32_t p, const ZORV_DEV_OPEN_LIST& list, ZORV_FILE_INFO* info) {
  ZORV_FM_PLAY_InitPlayer(p);
  if (ZORV_FM_PLAY_GetPlayerIndex(p) < 0) return ZORV_ERR_OPEN;
  ZORV_FILE_INFO span{};
  if (info != nullptr) *info = span;
  ZORV_FM_PLAYER& slot = *zorv::recdisk::SlotOf(p);
  slot.id = p;
  if (list.count < 0 || list.count > zorv::recdisk::kMaxOpenNames) {
    ZORV_DISK_FAIL_LINE(kOpen);
    return ZORV_ERR_OPEN;
  }
  slot.list = list;
  if (zorv::recdisk::FrameBufferOf(p) == nullptr) return ZORV_ERR_OPEN;
  const int result = OpenList(slot, span);
  if (result == ZORV_OK) slot.span = span;
  if (info != nullptr) *info = span;
  return result;
}
