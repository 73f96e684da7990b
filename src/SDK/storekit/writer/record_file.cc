#include "SDK/storekit/writer/record_file.h"

#include <cstring>

#include "zorv_errors.h"
#include "zorv_frame.h"
#include "zorv_le.h"

using zorv::writer::FrameSizeOf;
using zorv::writer::StreamFileBuilder;

namespace {

constexpr uint8_t kFirstSavedRule = 0x51;
constexpr uint8_t kLastSavedRule = 0x53;
constexpr uint32_t kWriterExitCode = 111;

uint16_t KindOf(const uint8_t* frame) { return zorv::LoadLE16(frame + 4); }
uint32_t TimeStampOf(const uint8_t* frame) { return zorv::LoadLE32(frame + 12); }

}  // namespace

ZORVRecordFile::ZORVRecordFile(uint8_t streamFlag, zorv::writer::FileLimits limits)
    : streamFlag_(streamFlag), limits_(limits) {}

ZORVRecordFile::~ZORVRecordFile() {
  stop_ = true;
  wake_.Set();
  std::unique_ptr<plat::Thread> thread;
  {
    ZORVAutoLock ring(&ringLock_);
    thread = std::move(thread_);
  }
  thread.reset();  // joins: nothing below is freed under a running writer
}

bool ZORVRecordFile::KeepsKind(uint16_t kind) const {
  if (kind >= ZORV_KIND_VIDEO_KEY && kind <= ZORV_KIND_VIDEO_THIRD) return streamFlag_ != 0;
  if (kind >= ZORV_KIND_VIDEO2_KEY && kind <= ZORV_KIND_VIDEO2_THIRD) return streamFlag_ == 0;
  return true;
}

uint16_t ZORVRecordFile::KeyKind() const {
  return streamFlag_ != 0 ? ZORV_KIND_VIDEO_KEY : ZORV_KIND_VIDEO2_KEY;
}

bool ZORVRecordFile::IsKeptKeyFrame(uint16_t kind) const { return kind == KeyKind(); }

// ---- Caller's thread ----------------------------------------------------------

int ZORVRecordFile::AddStream(const uint8_t* frame, uint32_t size, int32_t preSeconds) {
  if (stop_) return ZORV_ERR_GENERAL;
  if (frame == nullptr || size < ZORV_FRAME_HEADER_SIZE ||
      !ZORV_FRAME_HEADER::HasMagic(frame, size) || FrameSizeOf(frame) != size) {
    return ZORV_ERR_GENERAL;
  }
  if (size > ZORV_FRAME_HEADER_SIZE) {
    const uint8_t firstType = frame[ZORV_FRAME_HEADER_SIZE];
    if (firstType >= kFirstSavedRule && firstType <= kLastSavedRule) {
      ZORVAutoLock rules(&rulesLock_);
      savedRules_[firstType - kFirstSavedRule].assign(frame, frame + size);
      haveSavedRules_ = true;
    }
  }

  // One producer at a time, so that a frame is copied into the live ring
  // outside the ring lock while the writer thread goes on.
  ZORVAutoLock producer(&producerLock_);
  ZORVAutoLock ring(&ringLock_);
  if (!recording_) {
    // Stored before the ring lock goes, so that a recording that starts now
    // finds the frame in the pre-record buffer, ahead of its live frames.
    if (preSeconds > 0 && uint64_t{size} * 3 < kPreRecordSize) {
      ZORVAutoLock pre(&preLock_);
      zorv::writer::StorePreRecordFrame(preRecord_, frame, size, static_cast<uint32_t>(preSeconds));
    }
    return ZORV_OK;
  }
  if (refusal_ != 0 && !switchPending_) return refusal_;
  // A frame that cannot lie whole in the live ring is refused, not wrapped over.
  if (size > kLiveRingSize) return ZORV_ERR_WRITER;
  uint8_t* place = nullptr;
  switch (zorv::writer::ReserveLiveFrame(live_, size, KindOf(frame), KeyKind(), dropUntilKey_,
                                         &place)) {
    case zorv::writer::StoreResult::kNoMemory:
      return ZORV_ERR_WRITER;
    case zorv::writer::StoreResult::kSkipped:
      return ZORV_OK;
    case zorv::writer::StoreResult::kStored:
      break;
  }
  if (!thread_) StartThread();
  ring.Unlock();
  std::memcpy(place, frame, size);
  bool wake = false;
  {
    ZORVAutoLock publish(&ringLock_);
    live_.Commit();
    wake = writerIdle_;
    writerIdle_ = false;
  }
  if (wake) wake_.Set();
  return ZORV_OK;
}

// Ring lock held.
void ZORVRecordFile::StartThread() {
  if (stop_ || thread_) return;
  auto thread = std::make_unique<plat::Thread>([this] { return WriteThreadProc(); });
  if (thread->Started()) thread_ = std::move(thread);
}

int ZORVRecordFile::OpenFile(const char* path, int32_t mode) {
  if (path == nullptr) return ZORV_ERR_GENERAL;
  ZORVAutoLock lock(&fileLock_);
  mode_ = mode;
  if (file_) return ZORV_ERR_GENERAL;
  file_ = StreamFileBuilder::Create(path, limits_);
  if (!file_) return ZORV_ERR_WRITER;
  switchPending_ = false;
  refusal_ = 0;
  lostFrames_ = false;
  firstTimeStamp_ = lastTimeStamp_ = 0;
  fileSize_ = 0;
  bool wake = false;
  {
    ZORVAutoLock ring(&ringLock_);
    recording_ = true;
    // What the pre-record buffer holds now belongs to the start of this file
    // (mode 1) or is discarded; frames that enter it after this recording
    // closes wait there for the next one.
    ZORVAutoLock pre(&preLock_);
    if (mode_ == 1) {
      preRecordToWrite_ = preRecord_.Count();
    } else {
      preRecord_.Clear();
      preRecordToWrite_ = 0;
    }
    // The writer thread may have pre-record frames to write at once.
    wake = thread_ != nullptr;
    if (wake) writerIdle_ = false;
  }
  if (wake) wake_.Set();
  return ZORV_OK;
}

int ZORVRecordFile::SwitchFile(const char* path) {
  if (path == nullptr || std::strlen(path) > kMaxPathLength) return ZORV_ERR_GENERAL;
  ZORVAutoLock lock(&fileLock_);
  nextPath_ = path;
  switchPending_ = true;
  return ZORV_OK;
}

// The size and the time span are read without the file lock, so that a caller
// polling them never waits for the frame being written.
int ZORVRecordFile::GetFileSize(uint32_t* size) {
  if (size == nullptr) return ZORV_ERR_GENERAL;
  *size = switchPending_ ? 0 : fileSize_.load();
  return ZORV_OK;
}

int ZORVRecordFile::GetFileTime(uint32_t* seconds) {
  if (seconds == nullptr) return ZORV_ERR_GENERAL;
  *seconds = switchPending_ ? 0 : (lastTimeStamp_.load() - firstTimeStamp_.load()) / 1000;
  return ZORV_OK;
}

int ZORVRecordFile::CloseFile() {
  {
    ZORVAutoLock producer(&producerLock_);  // a frame being copied in goes in first
    ZORVAutoLock ring(&ringLock_);
    recording_ = false;
  }
  // Once the file lock is ours, the writer thread has finished the frame it
  // was writing and takes no other.
  ZORVAutoLock lock(&fileLock_);
  // Everything added before the close goes into the file (or, through a
  // switch still pending, the next one), also when the writer thread has not
  // yet come to it; a file that receives no record stays empty.
  FlushPreRecord();
  if (file_) {
    while (WriteLiveFrame(false)) {
    }
  }
  {
    ZORVAutoLock producer(&producerLock_);
    ZORVAutoLock ring(&ringLock_);
    live_.Clear();  // frames of a recording that lost its file go nowhere
  }
  switchPending_ = false;
  refusal_ = 0;
  if (!file_) {
    lostFrames_ = false;
    return ZORV_ERR_GENERAL;
  }
  const bool finished = file_->Finish();
  file_.reset();
  fileSize_ = 0;
  const int result = finished && !lostFrames_ ? ZORV_OK : ZORV_ERR_WRITER;
  lostFrames_ = false;
  return result;
}

// ---- Writer thread (and CloseFile) ---------------------------------------------

uint32_t ZORVRecordFile::WriteThreadProc() {
  while (!stop_) {
    plat::WaitForSingleObject(wake_, plat::kInfinite);
    if (stop_) break;
    DrainBuffers();
  }
  return kWriterExitCode;
}

void ZORVRecordFile::DrainBuffers() {
  while (!stop_) {
    ZORVAutoLock lock(&fileLock_);
    {
      ZORVAutoLock ring(&ringLock_);
      if (!recording_) {
        writerIdle_ = true;
        return;
      }
    }
    try {
      FlushPreRecord();
      if (!WriteLiveFrame(true)) return;
    } catch (...) {  // out of memory: the frame is lost, and that is reported
      lostFrames_ = true;
    }
  }
}

// File lock held. Writes the oldest frame of the live ring straight from the
// ring, pinned there so that no producer drops or overwrites it meanwhile,
// then drops it. False (and the writer marked idle) when there is none.
bool ZORVRecordFile::WriteLiveFrame(bool onlyWhileRecording) {
  const uint8_t* frame = nullptr;
  size_t size = 0;
  {
    ZORVAutoLock ring(&ringLock_);
    if (onlyWhileRecording && !recording_) frame = nullptr;
    else frame = live_.PinOldest(&size);
    if (frame == nullptr) {
      writerIdle_ = true;
      return false;
    }
  }
  struct Unpin {
    ZORVRecordFile* self;
    ~Unpin() {
      ZORVAutoLock ring(&self->ringLock_);
      self->live_.ReleasePinned();
    }
  } unpin{this};
  WriteFrame(frame, size);
  return true;
}

// File lock held. Writes the frames that the pre-record buffer held when the
// recording started (dropped when no file is open), in place: nothing else
// touches the buffer while its lock is held.
void ZORVRecordFile::FlushPreRecord() {
  ZORVAutoLock pre(&preLock_);
  size_t size = 0;
  const uint8_t* frame;
  while (preRecordToWrite_ > 0 && (frame = preRecord_.Oldest(&size)) != nullptr) {
    try {
      WriteFrame(frame, size);
    } catch (...) {  // out of memory: this frame is lost, and that is reported
      lostFrames_ = true;
    }
    preRecord_.DropOldest();
    --preRecordToWrite_;
  }
  preRecordToWrite_ = 0;
}

zorv::writer::SavedRuleFrames ZORVRecordFile::CopySavedRules() {
  zorv::writer::SavedRuleFrames rules;
  ZORVAutoLock lock(&rulesLock_);
  for (const Bytes& rule : savedRules_) {
    if (!rule.empty()) rules.push_back(rule);
  }
  return rules;
}

// File lock held: the frame's records go into the file without any other
// frame's between them.
void ZORVRecordFile::WriteFrame(const uint8_t* frame, size_t size) {
  const uint16_t kind = KindOf(frame);
  const uint32_t timeStamp = TimeStampOf(frame);
  if (!KeepsKind(kind) || !file_) return;
  if (!file_->Empty()) {
    if (kind != ZORV_KIND_AUDIO && kind != ZORV_KIND_MV && timeStamp > lastTimeStamp_.load()) {
      lastTimeStamp_ = timeStamp;
    }
    if (switchPending_ && IsKeptKeyFrame(kind)) {
      SwitchNow();
      if (!file_) return;
    }
  }
  const bool starting = file_->Empty();
  const zorv::writer::SavedRuleFrames rules =
      file_->NeedsRules() && haveSavedRules_ ? CopySavedRules() : zorv::writer::SavedRuleFrames{};
  switch (file_->WriteFrame(frame, size, rules)) {
    case StreamFileBuilder::Result::kWritten:
      if (starting) firstTimeStamp_ = lastTimeStamp_ = timeStamp;
      fileSize_ = file_->BytesWritten();
      break;
    case StreamFileBuilder::Result::kDropped:
      break;
    case StreamFileBuilder::Result::kFull:
    case StreamFileBuilder::Result::kIoError:
      lostFrames_ = true;
      if (!switchPending_) refusal_ = ZORV_ERR_WRITER;
      break;
  }
}

// File lock held: finishes the current file and goes on in the next path.
void ZORVRecordFile::SwitchNow() {
  switchPending_ = false;
  if (file_ && !file_->Finish()) lostFrames_ = true;
  file_ = StreamFileBuilder::Create(nextPath_.c_str(), limits_);
  firstTimeStamp_ = lastTimeStamp_ = 0;
  fileSize_ = 0;
  if (file_) {
    refusal_ = 0;
  } else {
    lostFrames_ = true;
    refusal_ = ZORV_ERR_WRITER;  // reported to AddStream until CloseFile or OpenFile
  }
}
