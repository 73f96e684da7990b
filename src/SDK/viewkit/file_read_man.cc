// FileReadMan's reader, read thread and pumps.
#include "file_read_man.h"

#include <algorithm>
#include <limits>

#include "platform/win32/waitable.h"
#include "zorv_errors.h"
#include "zorv_frame.h"
#include "zorv_le.h"

namespace {

// The read thread reads while the video ring holds fewer frames than this, or
// than the player's pre-cache count, for which a parked video thread waits.
constexpr int32_t kVideoFramesAhead = 2;
constexpr uint32_t kRingPollMs = 10;
constexpr uint32_t kDrainPollMs = 5;
// File playback asks for these rings (rings only grow).
constexpr int32_t kFileVideoRingBytes = 3'145'728;
constexpr int32_t kFileAudioRingBytes = 10'240;
constexpr float kNormalSpeed = 1.0f;
constexpr float kFrameIntervalMs = 40.0f;
constexpr float kIntervalUnchanged = 0.0f;
// Half the audio ring of a player whose ring is not made.
constexpr int64_t kDefaultHalfAudioRing = 10'240;

bool Delivered(int32_t result) { return result == ZORV_OK || result == ZORV_ERR_LEAD_IN; }

}  // namespace

FileReadMan::FileReadMan(const zorv::ReaderOps& reader) : ops_(reader) {}

FileReadMan::~FileReadMan() {
  Close();
  ZORVThread::Stop();
}

void FileReadMan::SetOwner(FileReadOwner* owner) { owner_ = owner; }

int32_t FileReadMan::RegPlayStatusMsg(ZORV_PlayStatusMsgCB callback, uint32_t user1, uint32_t user2) {
  users_.store(uint64_t{user2} << 32 | user1);
  callback_.store(callback);
  return ZORV_OK;
}

int32_t FileReadMan::OpenFile(const char* const* paths, int32_t count, uint32_t* durationMs, uint8_t kind) {
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.load();
  if (reader != nullptr && kind != readerKind_) {
    ops_.releaseReader(reader);
    reader = nullptr;
    reader_.store(nullptr);
  }
  readerKind_ = kind;
  if (reader == nullptr) {
    const int made = ops_.initReader(&reader, kind);
    if (made != ZORV_OK) return made;
    if (reader == nullptr) return ZORV_ERR_GENERAL;
    reader_.store(reader);
  }
  ZORV_FILE_INFO info{};
  const int opened = ops_.openFile(reader, paths, count, &info);
  if (opened != ZORV_OK) return opened;
  if (durationMs != nullptr) *durationMs = info.duration;
  if (!IsRunning()) {
    readEvent_.Reset();
    if (!Start()) return ZORV_ERR_NOT_FOUND;
  }
  SetFlags(1, 0, 1);
  position_ = 0;
  lastVideoTs_.reset();
  owner_->SetCacheSize(kFileVideoRingBytes, kFileAudioRingBytes);
  owner_->SetPlaySpeed(kNormalSpeed, kFrameIntervalMs, 0);
  owner_->SetPreCacheCount(1);
  return ZORV_OK;
}

void FileReadMan::SetFlags(uint8_t continuous, uint8_t keyFrameMode, uint8_t passAudio) {
  continuous_ = continuous;
  keyFrameMode_ = keyFrameMode;
  passAudio_ = passAudio;
}

void FileReadMan::SetReadEvent() { readEvent_.Set(); }
void FileReadMan::ResetReadEvent() { readEvent_.Reset(); }

uint32_t FileReadMan::Run(plat::Event* stopEvent) {
  if (owner_ == nullptr) return 0;
  while (IsRunning()) {
    const plat::WaitResult woken = plat::WaitForMultipleObjects({&readEvent_, stopEvent}, false, plat::kInfinite);
    if (!IsRunning()) break;
    const int64_t ahead = std::max(kVideoFramesAhead, owner_->PreCacheCount());
    const bool roomAhead = int64_t{owner_->VideoFrameCount()} < ahead && !AudioRingOverHalf();
    if (woken.status == plat::WaitStatus::kSignaled && roomAhead) {
      ReadFrames();
    } else {
      plat::Sleep(kRingPollMs);
    }
  }
  return 0;
}

bool FileReadMan::AudioRingOverHalf() {
  int64_t queued = 0, capacity = 0;
  owner_->AudioRingFill(&queued, &capacity);
  return capacity > 0 && queued > capacity / 2;
}

// Each read: its position noted, the frame passed on while the pump reads on.
class FileReadMan::Pump final : public zorv::reader::FrameRun {
 public:
  Pump(FileReadMan& man, SideBudget budget) : man_(man), budget_(budget) {}
  bool Take(int result, uint8_t* frame, uint32_t size, uint32_t ms) override {
    man_.position_ = ms;
    const bool came = frame != nullptr && size > 0;
    // A reader that answers "delivered" without a frame parks reading too,
    // so that a pump never repeats without end on one that delivers nothing.
    if (!Delivered(result) || !came) man_.ResetReadEvent();
    return came && man_.PassFrame(frame, size, result, &budget_) && man_.IsRunning();
  }

 private:
  FileReadMan& man_;
  SideBudget budget_;
};

int32_t FileReadMan::ReadFrames() {
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.load();
  int32_t result = ZORV_OK;
  Pump pump(*this, StartPumpBudget());
  if (reader != nullptr && IsRunning()) result = ops_.readRun(reader, pump);
  Report(result);
  return ZORV_OK;
}

// Audio and MV frames are read on, but not for ever: a file without video
// would be read at disk speed past what the audio ring holds, and with looping
// the pump would never end. A pump stops after half an audio ring of them, or
// once the audio ring may hold more than half (the audio thread only takes
// from it meanwhile).
FileReadMan::SideBudget FileReadMan::StartPumpBudget() {
  int64_t queued = 0, capacity = 0;
  owner_->AudioRingFill(&queued, &capacity);
  SideBudget budget{capacity > 0 ? capacity / 2 : kDefaultHalfAudioRing};
  budget.queued = queued;
  return budget;
}

inline bool FileReadMan::PassFrame(const uint8_t* frame, uint32_t size, int32_t result, SideBudget* budget) {
  const uint16_t kind = size >= ZORV_FRAME_HEADER_SIZE ? zorv::LoadLE16(frame + 4) : 0;
  const bool audio = kind == ZORV_KIND_AUDIO;
  const bool pass = (!audio || passAudio_ != 0) && size <= uint32_t{std::numeric_limits<int32_t>::max()};
  if (pass) {
    owner_->InputStream(frame, static_cast<int32_t>(size), continuous_, result == ZORV_ERR_LEAD_IN ? 0 : 1);
  }
  if (!audio && kind != ZORV_KIND_MV && result == ZORV_OK && size >= ZORV_FRAME_HEADER_SIZE) {
    lastVideoTs_ = zorv::LoadLE32(frame + 12);
  }
  if (!audio && kind != ZORV_KIND_MV) return result == ZORV_ERR_LEAD_IN;
  budget->read += size;
  if (audio && pass) budget->queued += size;
  return budget->read < budget->half && budget->queued <= budget->half;
}

inline void FileReadMan::Report(int32_t result) {
  const ZORV_PlayStatusMsgCB callback = callback_.load();
  if (callback == nullptr) return;
  const uint64_t users = users_.load();
  if (result == ZORV_ERR_END) WaitForRingToDrain();
  callback(result, position_, static_cast<uint32_t>(users), static_cast<uint32_t>(users >> 32));
}

void FileReadMan::WaitForRingToDrain() {
  // Only a playing player drains its ring: paused or stepping, the end is
  // reported at once, so that no export waits behind this.
  while (IsRunning() && owner_->PlayState() == 1) {
    plat::Sleep(kDrainPollMs);
    if (owner_->VideoFrameCount() == 0) return;
  }
}

void FileReadMan::Close() {
  readEvent_.Set();  // a parked read thread wakes
  ZORVThread::Stop();
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.exchange(nullptr);
  if (reader != nullptr) ops_.releaseReader(reader);
  readEvent_.Reset();
}

int32_t FileReadMan::Resume() {
  if (reader_.load() == nullptr) return ZORV_ERR_NO_READER;
  SetReadEvent();
  return ZORV_OK;
}

int32_t FileReadMan::Pause() {
  if (reader_.load() == nullptr) return ZORV_ERR_NO_READER;
  ResetReadEvent();
  return ZORV_OK;
}

int32_t FileReadMan::StartReading(const Mode& mode) {
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.load();
  if (reader == nullptr) return ZORV_ERR_NO_READER;
  SetFlags(mode.continuous, mode.keyFrameMode, mode.passAudio);
  owner_->SetPlaySpeed(mode.speed, mode.intervalMs, 0);
  ops_.setReadKeyFrame(reader, mode.continuous == 0 ? 1 : 0);
  ops_.setReadOrder(reader, mode.forwards);
  SetReadEvent();
  return ZORV_OK;
}

int32_t FileReadMan::Play() { return FastPlay(1); }

int32_t FileReadMan::FastPlay(int32_t mode) {
  switch (mode) {
    case 2:
      return StartReading({1, 0, 0, 2.0f, kFrameIntervalMs, 1});
    case 3:
      return StartReading({1, 0, 0, 3.0f, kFrameIntervalMs, 1});
    case 4:
      return StartReading({0, 1, 0, kNormalSpeed, kIntervalUnchanged, 1});
    default:
      return StartReading({1, 0, 1, kNormalSpeed, kFrameIntervalMs, 1});
  }
}

int32_t FileReadMan::FastPlayBack() { return StartReading({0, 1, 0, kNormalSpeed, kIntervalUnchanged, 0}); }

int32_t FileReadMan::FrameBack(std::optional<uint32_t> onScreen) {
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.load();
  if (reader == nullptr) return ZORV_ERR_NO_READER;
  continuous_ = 0;
  passAudio_ = 0;
  ResetReadEvent();
  ops_.setReadKeyFrame(reader, 0);
  ops_.setReadOrder(reader, 0);
  owner_->SetPlaySpeed(kNormalSpeed, kFrameIntervalMs, 0);
  owner_->ClearCache();
  owner_->SetPreCacheCount(1);
  // A reader that had read ahead of the picture on screen would give the
  // last frame it read first, a later picture: those frames and the one on
  // screen are stepped over unshown, so that the step shows the picture
  // before the one on screen.
  if (onScreen && lastVideoTs_ && *lastVideoTs_ > *onScreen) SkipBackwardsPast(reader, *onScreen);
  lock.Unlock();
  ReadFrames();
  return ZORV_OK;
}

// Reads backwards (each frame with its lead-ins) without passing anything on,
// up to and including the video frame stamped ts or the first one before it;
// stops early at the start, a failure, or where a looping reader went round
// past the start (a picture stamped later than the one read before it).
void FileReadMan::SkipBackwardsPast(void* reader, uint32_t ts) {
  std::optional<uint32_t> previous;
  for (;;) {
    uint8_t* frame = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
    const int32_t result = ops_.getNextFrame(reader, &frame, &size, &position);
    if (!Delivered(result) || frame == nullptr || size < ZORV_FRAME_HEADER_SIZE) return;
    position_ = position;
    const uint16_t kind = zorv::LoadLE16(frame + 4);
    if (result != ZORV_OK || kind == ZORV_KIND_AUDIO || kind == ZORV_KIND_MV) continue;
    const uint32_t stamp = zorv::LoadLE32(frame + 12);
    if (stamp <= ts || (previous && stamp > *previous)) {
      lastVideoTs_ = stamp;
      return;
    }
    previous = stamp;
  }
}

int32_t FileReadMan::FrameGO() {
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.load();
  if (reader == nullptr) return ZORV_ERR_NO_READER;
  passAudio_ = 0;
  ResetReadEvent();
  ops_.setReadOrder(reader, 1);
  ops_.setReadKeyFrame(reader, 0);
  if (keyFrameMode_ == 1) {
    // From the key frame read last, frame by frame.
    owner_->ClearCache();
    lastVideoTs_.reset();
    ops_.setPosition(reader, position_);
    keyFrameMode_ = 0;
    continuous_ = 0;
  }
  owner_->SetPlaySpeed(kNormalSpeed, kFrameIntervalMs, 0);
  owner_->SetPreCacheCount(1);
  lock.Unlock();
  ReadFrames();
  return ZORV_OK;
}

int32_t FileReadMan::Stop() {
  plat::BiasedSection::Guard lock(lock_);
  void* reader = reader_.load();
  if (reader == nullptr) return ZORV_ERR_NO_READER;
  SetFlags(1, 0, 0);
  ResetReadEvent();
  owner_->SetPlaySpeed(kNormalSpeed, kFrameIntervalMs, 0);
  owner_->ClearCache();
  lastVideoTs_.reset();
  ops_.setPosition(reader, 0);
  return ZORV_OK;
}
