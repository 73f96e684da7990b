#include "frame_read.h"

#include <cstring>
#include <memory>

#include "SDK/storekit/format/stream_format.h"
#include "disk_log.h"
#include "disk_state.h"
#include "file_allocate.h"
#include "player_slots.h"
#include "recording.h"
#include "zorv_errors.h"
#include "zorv_frame.h"
#include "zorv_frame_walk.h"

namespace zorv::recdisk {

namespace {

namespace format = zorv::format;

constexpr const char kSendName[] = "ZORV_FM_PLAY_SendFrameData";
constexpr const char kBackName[] = "ZORV_FM_PLAY_ReadFrameBackData";
constexpr uint64_t kTimeSlack = 100;  // ms a record may lie before the time it must reach

// Internal outcomes of the walks, beside the results they return.
constexpr int kGoOn = 1;
constexpr int kEndOfGops = 2;
constexpr int kEndOfEntries = 3;

bool IsVideo(uint8_t type) { return type < ZORV_REC_AUDIO_FIRST; }
bool IsKeyFollower(uint8_t type) { return type == ZORV_REC_LEAD1 || type == ZORV_REC_KEY_PICTURE; }

// One call of SendFrameData or ReadFrameBackData on a slot.
class FrameRead {
 public:
  enum class Mode { kSend, kBack };

  FrameRead(ZORV_FM_PLAYER& slot, Mode mode, uint8_t* frame)
      : s_(slot),
        mode_(mode),
        name_(mode == Mode::kSend ? kSendName : kBackName),
        forward_(mode == Mode::kBack || slot.forward != 0),
        step_(forward_ ? 1 : -1),
        frame_(frame) {}

  // Reads on from the slot's current recording until a result.
  int Run() {
    int r = Enter();
    while (r == kGoOn) {
      r = ReadRecording();
      if (r == kEndOfGops) r = Advance();
      if (r == kGoOn) r = Enter();
    }
    return r;
  }

 private:
  int EndCode() const { return mode_ == Mode::kSend && forward_ ? ZORV_ERR_END : ZORV_ERR_START; }

  // ---- The list -------------------------------------------------------------

  // At the start of a pass: the current recording must be one the open found.
  // Past an end of the list, reading re-enters it when it turns back or loops.
  int Enter() {
    const int32_t count = s_.list.count;
    int32_t& cur = s_.currentRecording;
    if (cur >= 0 && cur < count) return s_.opened[cur] ? kGoOn : Advance();
    const bool turned = mode_ == Mode::kSend && ((cur < 0 && forward_) || (cur >= count && !forward_));
    if (count > 0 && (turned || (s_.loop && !looped_))) {
      if (!turned) AnnounceLoop();
      cur = forward_ ? -1 : count;
      return Advance();
    }
    Log(LogTo::kStderr, "---being read fileId is overflow---\n");
    return EndCode();
  }

  void AnnounceLoop() {
    Log(LogTo::kStderr, "**************start loop*****************************************\n");
    looped_ = true;
  }

  // Moves to the next recording that the open found, in the read direction,
  // and restarts at its start (backwards: its end). Off an end of the list it
  // loops once per call when looping is set: a second pass without a frame
  // ends the call.
  int Advance() {
    const int32_t count = s_.list.count;
    int32_t& cur = s_.currentRecording;
    for (int32_t steps = 0; steps <= 2 * count + 1; ++steps) {
      cur += step_;
      if (cur >= 0 && cur < count) {
        if (!s_.opened[cur]) continue;
        Restart();
        return kGoOn;
      }
      if (s_.loop && !looped_ && count > 0) {
        AnnounceLoop();
        cur = forward_ ? -1 : count;
        continue;
      }
      break;
    }
    cur = forward_ ? count : -1;
    return EndCode();
  }

  void Restart() {
    if (forward_) {
      s_.currentTime = 0;
      s_.lastEnd = 0;
      s_.gopIndex = 0;
      s_.entryIndex = 0;
    } else {
      s_.currentTime = kNoTimeBound;
      s_.lastEnd = kNoOffsetBound;
      s_.gopIndex = kFromEnd;
      s_.entryIndex = kFromEnd;
    }
  }

  // ---- One recording --------------------------------------------------------

  int Fail(const char* what, int result) {
    Log(LogTo::kStderr, "fun:%s,line:%d,%s\n", name_, __LINE__, what);
    return result;
  }

  // Locates the current recording, opens its files and walks its GOPs from
  // the resume point. kEndOfGops when it has nothing more in this direction.
  int ReadRecording() {
    {
      std::unique_ptr<DiskFile> index = ZORV_FM_FILE_ALLOCATE_OpenFile(IndexFilePath().text);
      if (index == nullptr) {
        ZORV_DISK_FAIL_LINE(name_);
        return ZORV_ERR_OPEN;
      }
      switch (LocateRecording(index.get(), s_.list.names[s_.currentRecording], rec_)) {
        case LocateFault::kNone:
          break;
        case LocateFault::kBadName:
          Log(LogTo::kStderr, "--ZORV_FM_PLAY_ConvertPath fail--\n");
          return ZORV_ERR_GENERAL;
        default:
          return ZORV_ERR_READ;
      }
    }
    Log(LogTo::kStderr, "---find the open file rec log: %x, %x, %x---\n", rec_.rec.startOffset,
        rec_.rec.endOffset, rec_.rec.indexPosition);
    data_ = ZORV_FM_FILE_ALLOCATE_OpenFile(DataFilePath(rec_.fileId).text);
    if (data_ == nullptr) return ZORV_ERR_OPEN;
    switch (gops_.Open(rec_.fileId, rec_.rec.indexPosition)) {
      case GopIndex::Fault::kNone:
        break;
      case GopIndex::Fault::kOpen:
        return Fail("open index file fail", ZORV_ERR_OPEN);
      case GopIndex::Fault::kNoBlock:
      case GopIndex::Fault::kHeadRead:
        return Fail("read index file fail", ZORV_ERR_READ);
      default:
        return Fail("index file flag error", ZORV_ERR_READ);
    }
    int64_t first = 0;
    const int r = FirstGop(&first);
    if (r != kGoOn) return r;
    return WalkGops(first);
  }

  int ReadGop(int64_t g, uint32_t* offset) {
    const ReadResult r = gops_.Entry(static_cast<uint32_t>(g), offset);
    if (r == ReadResult::kOk) return kGoOn;
    return Fail(r == ReadResult::kFailed ? "lseek index fail" : "read gop index fail", ZORV_ERR_READ);
  }

  // The recording's first GOP: 0 when it starts at its run start, else the one
  // before the first GOP whose head lies at or after its start (-1: none).
  int FirstGop(int64_t* first) {
    *first = 0;
    if (rec_.start == rec_.runStart) return kGoOn;
    uint32_t g = 0;
    for (; g < gops_.Count(); ++g) {
      uint32_t offset = 0;
      const int r = ReadGop(g, &offset);
      if (r != kGoOn) return r;
      if (rec_.runStart + offset >= rec_.start) break;
    }
    *first = int64_t{g} - 1;
    return kGoOn;
  }

  // The GOP walk from the resume point, within the recording's GOPs only: a
  // resume point before its first GOP starts there, and backwards the walk
  // ends at its first GOP.
  int WalkGops(int64_t first) {
    const int64_t count = gops_.Count();
    if (first < 0 || first >= count) return kEndOfGops;
    int64_t g = s_.gopIndex;
    int64_t k = s_.entryIndex;
    if (forward_) {
      if (g == kFromEnd || g < first) {
        g = first;
        k = 0;
      }
      if (k < 0) k = 0;
    } else if (g == kFromEnd || g >= count) {
      g = count - 1;
      k = kFromEnd;
    }
    while (forward_ ? g < count : g >= first) {
      uint32_t offset = 0;
      int r = ReadGop(g, &offset);
      if (r != kGoOn) return r;
      const uint64_t at = rec_.runStart + offset;
      if (at <= rec_.end) {
        r = WalkEntries(g, at, k);
        if (r != kEndOfEntries) return r;
      }
      g += step_;
      k = forward_ ? 0 : kFromEnd;
      s_.gopIndex = static_cast<int32_t>(g);
      s_.entryIndex = static_cast<int32_t>(k);
    }
    return kEndOfGops;
  }

  int ReadEntry(uint64_t at, int64_t k, ZORV_BLOCK_ENTRY& e) {
    const ReadResult r = ReadGopEntry(*data_, at, static_cast<uint32_t>(k), e);
    if (r == ReadResult::kOk) return kGoOn;
    return Fail(r == ReadResult::kFailed ? "lseek nal index fail" : "read nal index fail", ZORV_ERR_READ);
  }

  int WalkEntries(int64_t g, uint64_t at, int64_t k) {
    ZORV_BLOCK_HEADER head{};
    bool isBlock = false;
    const ReadResult hr = ReadGopHead(*data_, at, head, &isBlock);
    if (hr != ReadResult::kOk) {
      return Fail(hr == ReadResult::kFailed ? "lseek gop nal fail" : "read gop nal fail", ZORV_ERR_READ);
    }
    if (!isBlock) return Fail("gop nal flag error", ZORV_ERR_READ);
    const int64_t n = head.entryCount;
    if (!forward_ && k >= n) k = n - 1;
    while (forward_ ? k < n : k >= 0) {
      ZORV_BLOCK_ENTRY e{};
      int r = ReadEntry(at, k, e);
      if (r != kGoOn) return r;
      if (PayloadEnd(rec_, e) > rec_.end || BeforeRecording(rec_, e) || !Qualifies(e)) {
        k += step_;
        continue;
      }
      uint8_t type = format::RecordType(e.nalWord);
      if (IsKeyFollower(type)) {  // a key group is taken at its 0xA0
        int64_t lead = 0;
        r = KeyGroupLead(at, n, k, type, &lead, e);
        if (r != kGoOn) return r;
        if (PayloadEnd(rec_, e) > rec_.end || BeforeRecording(rec_, e) || !Qualifies(e)) {
          k = forward_ ? lead + 3 : lead - 1;
          continue;
        }
        k = lead;
        type = ZORV_REC_LEAD0;
      }
      r = Take(g, at, n, k, e, type);
      if (r != kGoOn) return r;
      k += step_;
    }
    return kEndOfEntries;
  }

  // The 0xA0 of the key group whose 0xA1 or 0xB1 stands at k: it must stand
  // in the same block, right before it (0xA0, 0xA1, 0xB1).
  int KeyGroupLead(uint64_t at, int64_t n, int64_t k, uint8_t type, int64_t* lead, ZORV_BLOCK_ENTRY& e) {
    const int64_t back = type == ZORV_REC_LEAD1 ? 1 : 2;
    if (k < back || k >= n) return Fail("gop nal flag error", ZORV_ERR_READ);
    for (int64_t i = k - back; i < k; ++i) {
      ZORV_BLOCK_ENTRY before{};
      const int r = ReadEntry(at, i, before);
      if (r != kGoOn) return r;
      const uint8_t want = i == k - back ? ZORV_REC_LEAD0 : ZORV_REC_LEAD1;
      if (format::RecordType(before.nalWord) != want) return Fail("gop nal flag error", ZORV_ERR_READ);
      if (i == k - back) e = before;
    }
    *lead = k - back;
    return kGoOn;
  }

  // ---- Entries --------------------------------------------------------------

  bool Qualifies(const ZORV_BLOCK_ENTRY& e) {
    const bool video = IsVideo(format::RecordType(e.nalWord));
    const uint64_t ts = e.timeStamp;
    const uint64_t now = s_.currentTime;
    const int64_t offset = e.offset;
    const bool timeOk = forward_ ? now <= ts + kTimeSlack : ts <= now + kTimeSlack;
    const bool offsetOk = forward_ ? s_.lastEnd <= offset : offset <= s_.lastEnd;
    if (mode_ == Mode::kBack) return s_.reverseMode && (video ? timeOk && offsetOk : offsetOk);
    if (s_.seekPending) {
      if (!video || !timeOk || !offsetOk) return false;
      s_.seekPending = 0;
      return true;
    }
    return video ? timeOk && offsetOk : offsetOk;
  }

  void SetKind(uint8_t type) {
    codec_ = 1;
    if (type == ZORV_REC_LEAD0 || IsKeyFollower(type)) {
      kind_ = ZORV_KIND_VIDEO_KEY;
    } else if (type == ZORV_REC_PICTURE || type == ZORV_REC_PICTURE_ALT) {
      kind_ = ZORV_KIND_VIDEO_NONKEY;
    } else if (!IsVideo(type)) {
      kind_ = ZORV_KIND_AUDIO;
      codec_ = type <= ZORV_CODEC_G726 ? type : 0;
    } else {
      kind_ = 0;
      Log(LogTo::kStderr, "fun:%s,line:%d,unkown video frame type\n", name_, __LINE__);
    }
  }

  // A qualifying entry (a key group's at its 0xA0): kGoOn to pass over it, or
  // the call's result.
  int Take(int64_t g, uint64_t at, int64_t n, int64_t k, const ZORV_BLOCK_ENTRY& e, uint8_t type) {
    const DiskPoint here{s_.currentRecording, static_cast<int32_t>(g), static_cast<int32_t>(k)};
    if (mode_ == Mode::kSend) {
      if (!s_.reverseMode) {
        s_.stop = here;
      } else if (!s_.targetSet) {
        s_.target = here;  // the frame just before the stop point
        s_.targetSet = 1;
      }
    }
    SetKind(type);
    if (mode_ == Mode::kSend && (s_.keyOnly || s_.reverseMode)) {
      if (type != ZORV_REC_LEAD0) return kGoOn;
      if (s_.reverseMode) {  // the key group the reverse step starts from
        s_.gopIndex = here.gop;
        s_.entryIndex = here.entry;
        s_.currentTime = 0;
        s_.lastEnd = 0;
        return ZORV_ERR_LEAD_IN;
      }
    }
    const bool endsStep = mode_ == Mode::kBack && s_.targetSet && here == s_.target;
    const int r = Deliver(g, at, n, k, e, type, endsStep);
    if (r != ZORV_OK) return r;
    if (mode_ == Mode::kSend) return ZORV_OK;
    if (!endsStep) return ZORV_ERR_LEAD_IN;
    s_.reverseMode = 0;
    s_.targetSet = 0;
    s_.stop = here;
    s_.gopIndex = here.gop;
    s_.entryIndex = here.entry - 1;
    return ZORV_OK;
  }

  // Builds the frame from the entry (and, for a key group, the two entries
  // after it) and moves the slot on past it.
  int Deliver(int64_t g, uint64_t at, int64_t n, int64_t k, ZORV_BLOCK_ENTRY e, uint8_t type, bool endsStep) {
    const int records = type == ZORV_REC_LEAD0 ? 3 : 1;
    size_t pos = ZORV_FRAME_HEADER_SIZE;
    uint32_t timeStamp = 0;
    const ZORV_BLOCK_ENTRY lead = e;
    for (int i = 0; i < records; ++i) {
      const int64_t kk = k + i;
      if (i > 0) {
        const uint8_t want = i == 1 ? ZORV_REC_LEAD1 : ZORV_REC_KEY_PICTURE;
        if (kk >= n) return Fail("read nal index fail", ZORV_ERR_READ);  // the group is cut at the block's end
        const int r = ReadEntry(at, kk, e);
        if (r != kGoOn) return r;
        if (format::RecordType(e.nalWord) != want) return Fail("gop nal flag error", ZORV_ERR_READ);
      }
      const uint32_t length = format::PayloadLength(e.nalWord);
      if (kFrameBufferSize - pos < 4 || kFrameBufferSize - pos - 4 < length) {
        return Fail("read nal data fail", ZORV_ERR_READ);  // does not fit the frame buffer
      }
      StoreNalHeader(frame_ + pos, format::RecordType(e.nalWord), length);
      const ReadResult r = data_->Read(rec_.runStart + e.offset, frame_ + pos + 4, length);
      if (r != ReadResult::kOk) {
        return Fail(r == ReadResult::kFailed ? "seek nal data fail" : "read nal data fail", ZORV_ERR_READ);
      }
      pos += 4 + length;
      timeStamp = e.timeStamp;
      const uint8_t t = format::RecordType(e.nalWord);
      if (forward_ && t != ZORV_REC_LEAD0 && t != ZORV_REC_LEAD1) {
        s_.lastEnd = int64_t{e.offset} + length;
        if (IsVideo(t)) s_.currentTime = s_.position = e.timeStamp;
        if (!endsStep) {
          s_.gopIndex = static_cast<int32_t>(g);
          s_.entryIndex = static_cast<int32_t>(kk + 1);
        }
      }
    }
    if (!forward_) {  // backwards only key groups are delivered
      s_.lastEnd = int64_t{lead.offset} - 1;
      s_.currentTime = s_.position = lead.timeStamp;
      s_.gopIndex = static_cast<int32_t>(g);
      s_.entryIndex = static_cast<int32_t>(k - 1);
    }
    const uint32_t body = static_cast<uint32_t>(pos - ZORV_FRAME_HEADER_SIZE);
    StoreFrameHeader(frame_, MakeFrameHeader(kind_, body, timeStamp, codec_));
    return ZORV_OK;
  }

  ZORV_FM_PLAYER& s_;
  const Mode mode_;
  const char* const name_;
  const bool forward_;
  const int step_;
  uint8_t* const frame_;
  bool looped_ = false;
  uint16_t kind_ = 0;
  uint32_t codec_ = 0;
  Recording rec_{};
  std::unique_ptr<DiskFile> data_;
  GopIndex gops_;
};

// The recording whose first and last times enclose the time a seek named.
void ChooseSeekRecording(ZORV_FM_PLAYER& s) {
  for (int32_t i = 0; i < s.list.count; ++i) {
    if (s.opened[i] && s.firstTimes[i] <= s.currentTime && s.currentTime <= s.lastTimes[i]) {
      s.currentRecording = i;
      return;
    }
  }
}

ZORV_FM_PLAYER* FindSlot(int32_t p) {
  return ZORV_FM_PLAY_SearchPlayerByFd(p) < 0 ? nullptr : SlotOf(p);
}

}  // namespace

}  // namespace zorv::recdisk

using zorv::recdisk::FrameRead;
using zorv::recdisk::Log;
using zorv::recdisk::LogTo;

int ZORV_FM_PLAY_SendFrameData(int32_t p, uint8_t* frame) {
  Log(LogTo::kStderr, "Enter: %s\n", zorv::recdisk::kSendName);
  ZORV_FM_PLAYER* s = zorv::recdisk::FindSlot(p);
  if (s == nullptr || frame == nullptr) return ZORV_ERR_GENERAL;
  if (s->reverseMode) return ZORV_ERR_LEAD_IN;  // the running reverse step goes on
  if (!zorv::recdisk::GeometryLoaded()) {
    ZORV_DISK_FAIL_LINE(zorv::recdisk::kSendName);
    return ZORV_ERR_OPEN;
  }
  const bool forward = s->forward != 0;
  if (s->seekFresh) {  // backwards, a seek's target is approached from the recording's end
    s->seekFresh = 0;
    if (!forward) {
      s->gopIndex = s->entryIndex = zorv::recdisk::kFromEnd;
      s->lastEnd = zorv::recdisk::kNoOffsetBound;
    }
  }
  if (!forward && !s->keyOnly) {
    s->reverseMode = 1;
    s->targetSet = 0;
    if (!s->seekPending) {  // scan back from the entry before the last frame delivered
      s->currentRecording = s->stop.recording;
      s->gopIndex = s->stop.gop;
      s->entryIndex = s->stop.entry - 1;
    }
  }
  zorv::StoreLE32(frame, ZORV_FRAME_MAGIC);
  if (s->seekPending) zorv::recdisk::ChooseSeekRecording(*s);
  s->previousForward = s->forward;
  const int r = FrameRead(*s, FrameRead::Mode::kSend, frame).Run();
  if (s->reverseMode && r != ZORV_ERR_LEAD_IN && r != ZORV_ERR_START && r != ZORV_ERR_END) {
    s->reverseMode = 0;  // a scan that failed begins no step; the next read scans again
  }
  return r;
}

int ZORV_FM_PLAY_ReadFrameBackData(int32_t p, uint8_t* frame) {
  Log(LogTo::kStderr, "Enter: %s\n", zorv::recdisk::kBackName);
  ZORV_FM_PLAYER* s = zorv::recdisk::FindSlot(p);
  if (s == nullptr || frame == nullptr) return ZORV_ERR_GENERAL;
  zorv::StoreLE32(frame, ZORV_FRAME_MAGIC);
  if (!s->reverseMode || !s->targetSet) return ZORV_ERR_START;  // no step under way
  return FrameRead(*s, FrameRead::Mode::kBack, frame).Run();
}

int ZORV_FM_PLAY_GetNextFrame(int32_t p, uint8_t** frame) {
  uint8_t* buffer = zorv::recdisk::SlotOf(p) != nullptr ? zorv::recdisk::FrameBufferOf(p) : nullptr;
  if (frame != nullptr) *frame = buffer;
  auto clear = [buffer] {  // the frame built last: its header and body
    const uint32_t body = zorv::LoadLE32(buffer + 8);
    std::memset(buffer, 0, std::min<size_t>(zorv::recdisk::kFrameBufferSize, size_t{ZORV_FRAME_HEADER_SIZE} + body));
  };
  if (buffer == nullptr) return ZORV_FM_PLAY_SendFrameData(p, nullptr);
  clear();
  int r = ZORV_FM_PLAY_SendFrameData(p, buffer);
  if (r == ZORV_ERR_LEAD_IN) {
    clear();
    r = ZORV_FM_PLAY_ReadFrameBackData(p, buffer);
  }
  return r;
}
