#include "SDK/storekit/writer/record_file.h"

#include <cstring>

#include "SDK/storekit/writer/frame_fields.h"
#include "zorv_errors.h"
#include "zorv_frame.h"
#include "zorv_frame_walk.h"
#include "zorv_le.h"

using zorv::writer::FrameSizeOf;
using zorv::writer::KindOf;
using zorv::writer::TimeStampOf;
using zorv::writer::StreamFileBuilder;

namespace {

constexpr uint8_t kFirstSavedRule = 0x51;
constexpr uint8_t kLastSavedRule = 0x53;
constexpr uint32_t kWriterExitCode = 111;
// One run of live frames written at once: a sixth of the live ring at most,
// so that producers keep room while it is written.
constexpr size_t kMaxRunFrames = 512;
constexpr size_t kMaxRunBytes = ZORVRecordFile::kLiveRingSize / 6;
// The fill mark: as many frames or bytes waiting as one run takes.
constexpr size_t kWakeFrames = kMaxRunFrames;
constexpr size_t kWakeBytes = kMaxRunBytes;

size_t RecordCount(const uint8_t* frame, size_t size) {
  size_t n = 0;
  zorv::WalkRecords(frame, size, [&](const zorv::NalRecord&) { return ++n, true; });
  return n;
}

// The saved kind of a rule frame (0 for 0x51, 1 for 0x52, 2 for 0x53), or -1.
int SavedRuleIndex(const uint8_t* frame, size_t size) {
  if (size <= ZORV_FRAME_HEADER_SIZE) return -1;
  const uint8_t firstType = frame[ZORV_FRAME_HEADER_SIZE];
  if (firstType < kFirstSavedRule || firstType > kLastSavedRule) return -1;
  return firstType - kFirstSavedRule;
}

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

// ---- Saved rules -----------------------------------------------------------------

void ZORVRecordFile::SaveRule(const uint8_t* frame, size_t size) {
  const int index = SavedRuleIndex(frame, size);
  if (index < 0) return;
  ZORVAutoLock rules(&rulesLock_);
  savedRules_[index].assign(frame, frame + size);
}

// Ring lock held: a rule frame that an overrun drops is saved all the same.
void ZORVRecordFile::SaveDroppedRule(void* self, const uint8_t* frame, size_t size) {
  static_cast<ZORVRecordFile*>(self)->SaveRule(frame, size);
}

// The rules that open a file. In pre-record mode the frames that the file
// opens with may hold rule frames themselves: those kinds come from there.
zorv::writer::SavedRuleFrames ZORVRecordFile::OpeningRules(bool leaveOutPreRecorded) {
  bool preRecorded[3] = {false, false, false};
  if (leaveOutPreRecorded) {
    ZORVAutoLock pre(&preLock_);
    preRecord_.Visit(preRecordToWrite_, [&](const uint8_t* frame, size_t size) {
      const int index = SavedRuleIndex(frame, size);
      if (index >= 0) preRecorded[index] = true;
    });
  }
  zorv::writer::SavedRuleFrames rules;
  ZORVAutoLock lock(&rulesLock_);
  for (int i = 0; i < 3; ++i) {
    if (!savedRules_[i].empty() && !preRecorded[i]) rules.push_back(savedRules_[i]);
  }
  return rules;
}

// ---- Caller's thread ----------------------------------------------------------

int ZORVRecordFile::AddStream(const uint8_t* frame, uint32_t size, int32_t preSeconds) {
  if (stop_) return ZORV_ERR_GENERAL;
  if (frame == nullptr || size < ZORV_FRAME_HEADER_SIZE ||
      !ZORV_FRAME_HEADER::HasMagic(frame, size) || FrameSizeOf(frame) != size) {
    return ZORV_ERR_GENERAL;
  }
  // A rule frame that will not pass the writer thread is saved here.
  const bool rule = SavedRuleIndex(frame, size) >= 0;

  // One producer at a time, so that a frame is copied into the live ring
  // outside the ring lock while the writer thread goes on.
  ZORVAutoLock producer(&producerLock_);
  ZORVAutoLock ring(&ringLock_);
  if (!recording_) {
    if (rule) SaveRule(frame, size);
    // Stored before the ring lock goes, so that a recording that starts now
    // finds the frame in the pre-record buffer, ahead of its live frames.
    if (preSeconds > 0 && uint64_t{size} * 3 < kPreRecordSize) {
      ZORVAutoLock pre(&preLock_);
      // During a close, the frames that the closing file opened with may still
      // wait for the writer: they stay, ahead of this one.
      zorv::writer::StorePreRecordFrame(preRecord_, frame, size, static_cast<uint32_t>(preSeconds),
                                        preRecordToWrite_ > 0);
    }
    return ZORV_OK;
  }
  int refused = ZORV_OK;
  if (refusal_ != 0 && !switchPending_) {
    refused = refusal_;
  } else if (size > kLiveRingSize) {
    refused = ZORV_ERR_WRITER;  // a frame that cannot lie whole in the live ring
  }
  uint8_t* place = nullptr;
  zorv::writer::StoreResult stored = zorv::writer::StoreResult::kSkipped;
  if (refused == ZORV_OK) {
    stored = zorv::writer::ReserveLiveFrame(live_, size, KindOf(frame), KeyKind(), dropUntilKey_,
                                            &place, {&SaveDroppedRule, this});
    if (stored == zorv::writer::StoreResult::kNoMemory) refused = ZORV_ERR_WRITER;
  }
  if (stored != zorv::writer::StoreResult::kStored) {
    if (rule) SaveRule(frame, size);
    return refused;
  }
  if (!thread_) StartThread();
  ring.Unlock();
  std::memcpy(place, frame, size);
  const uint16_t kind = KindOf(frame);
  const size_t records = kind == ZORV_KIND_MV ? 0 : RecordCount(frame, size);
  bool wake = false;
  {
    ZORVAutoLock publish(&ringLock_);
    live_.Commit();
    wake = writerIdle_ && NeedsWriter(kind, TimeStampOf(frame), records, size, live_.Stored() - 1);
    if (wake) writerIdle_ = false;
  }
  if (wake) wake_.Set();
  return ZORV_OK;
}

// Ring lock held, the writer idle: whether the frame just stored must be
// written now (see the header), counting it among the frames waiting.
bool ZORVRecordFile::NeedsWriter(uint16_t kind, uint32_t timeStamp, size_t records, size_t size,
                                 uint64_t sequence) {
  waitingFrames_ += 1;
  waitingBytes_ += size;
  const size_t entriesBefore = clock_.entries + waitingRecords_;
  waitingRecords_ += records;
  if (waitingFrames_ >= kWakeFrames || waitingBytes_ >= kWakeBytes) return true;
  if (!KeepsKind(kind)) return false;
  if (switchPending_ && IsKeptKeyFrame(kind) && sequence >= switchFrom_) return true;
  if (!clock_.open) return true;  // the file's first frames set its clock
  if (kind == ZORV_KIND_MV) return false;
  zorv::writer::BlockClock clock = clock_;
  clock.entries = entriesBefore;
  return clock.Plan(kind, timeStamp, records).close;
}

// File and ring locks held: the writer thread waits from now on, and leaves
// the block clock for the producers to tell when it is needed.
void ZORVRecordFile::GoIdle() {
  writerIdle_ = true;
  clock_ = file_ ? file_->Clock() : zorv::writer::BlockClock{};
  waitingFrames_ = waitingBytes_ = waitingRecords_ = 0;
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
  refusal_ = 0;
  lostFrames_ = false;
  firstTimeStamp_ = lastTimeStamp_ = 0;
  fileSize_ = 0;
  bool wake = false;
  {
    ZORVAutoLock ring(&ringLock_);
    recording_ = true;
    switchPending_ = false;
    clock_ = {};  // the new file's first frames wake the writer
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
  // The rules saved so far open the file; a rule frame added from now on goes
  // through the live ring and into the file as itself. The writer thread
  // waits for the file lock meanwhile.
  file_->SetOpeningRules(OpeningRules(mode_ == 1));
  if (wake) wake_.Set();
  return ZORV_OK;
}

// Marks the live ring, without waiting for the disk: a frame being copied in
// comes before the mark. A second call before the switch only changes the path.
int ZORVRecordFile::SwitchFile(const char* path) {
  if (path == nullptr || std::strlen(path) > kMaxPathLength) return ZORV_ERR_GENERAL;
  ZORVAutoLock producer(&producerLock_);
  ZORVAutoLock ring(&ringLock_);
  nextPath_ = path;
  if (!switchPending_) switchFrom_ = live_.Stored();
  switchPending_ = true;
  return ZORV_OK;
}

// The size and the time span are read without the file lock, so that a caller
// polling them never waits for the frames being written.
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
  // Once the file lock is ours, the writer thread has finished the frames it
  // was writing and takes no others.
  ZORVAutoLock lock(&fileLock_);
  // Everything added before the close goes into the file (or, through a
  // switch still pending, the next one), also when the writer thread has not
  // yet come to it; a file that receives no record stays empty. Without a
  // file (a failed switch) the frames go nowhere, but their rules are saved.
  FlushPreRecord();
  while (WriteLiveFrames(false)) {
  }
  {
    ZORVAutoLock ring(&ringLock_);
    switchPending_ = false;
  }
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
  for (bool stopping = false; !stopping;) {
    bool recording = false;
    {
      ZORVAutoLock ring(&ringLock_);
      recording = recording_;
    }
    plat::WaitForSingleObject(wake_, recording ? kFlushAfterMs : plat::kInfinite);
    // Woken to stop, it still writes what is waiting: a file left open holds
    // every frame added before the release, not only the closed seconds.
    stopping = stop_;
    DrainBuffers();
  }
  return kWriterExitCode;
}

// Writes runs of frames until the live ring is empty or recording stops (the
// run's own look at the ring tells both).
void ZORVRecordFile::DrainBuffers() {
  for (;;) {
    ZORVAutoLock lock(&fileLock_);
    try {
      FlushPreRecord();
      if (!WriteLiveFrames(true)) return;
    } catch (...) {  // out of memory: frames are lost, and that is reported
      lostFrames_ = true;
    }
  }
}

// File lock held. Writes the oldest frames of the live ring, as one run,
// straight from the ring: lent there, so that no producer drops or overwrites
// them meanwhile, and dropped once the file has them. False (and the writer
// marked idle) when there are none.
bool ZORVRecordFile::WriteLiveFrames(bool onlyWhileRecording) {
  batch_.clear();
  {
    ZORVAutoLock ring(&ringLock_);
    if (!onlyWhileRecording || recording_) {
      size_t bytes = 0, size = 0;
      const uint8_t* frame;
      const uint64_t first = live_.OldestSequence();
      while (batch_.size() < kMaxRunFrames && bytes < kMaxRunBytes &&
             (frame = live_.PinNext(&size)) != nullptr) {
        batch_.push_back({frame, size, first + batch_.size()});
        bytes += size;
      }
    }
    runSwitchFrom_ = switchPending_ ? switchFrom_ : kNoSequence;
    if (batch_.empty()) {
      GoIdle();
      return false;
    }
  }
  struct Release {
    ZORVRecordFile* self;
    ~Release() {
      self->EmitFile();  // the file takes the frames before the ring lets them go
      ZORVAutoLock ring(&self->ringLock_);
      self->live_.ReleasePinned();
    }
  } release{this};
  for (const LentFrame& f : batch_) WriteFrame(f.bytes, f.size, f.sequence);
  return true;
}

// File lock held. Writes the frames that the pre-record buffer held when the
// recording started (dropped when no file is open), in place: nothing else
// touches the buffer while its lock is held.
void ZORVRecordFile::FlushPreRecord() {
  ZORVAutoLock pre(&preLock_);
  if (preRecordToWrite_ == 0) return;
  struct Release {
    ZORVRecordFile* self;
    ~Release() {
      self->EmitFile();
      self->preRecord_.ReleasePinned();
      self->preRecordToWrite_ = 0;
    }
  } release{this};
  size_t size = 0;
  const uint8_t* frame;
  for (size_t n = 0; n < preRecordToWrite_ && (frame = preRecord_.PinNext(&size)) != nullptr; ++n) {
    try {
      WriteFrame(frame, size, kNoSequence);
    } catch (...) {  // out of memory: this frame is lost, and that is reported
      lostFrames_ = true;
    }
  }
}

// File lock held: the frame's records go into the file without any other
// frame's between them.
void ZORVRecordFile::WriteFrame(const uint8_t* frame, size_t size, uint64_t sequence) {
  const uint16_t kind = KindOf(frame);
  const uint32_t timeStamp = TimeStampOf(frame);
  SaveRule(frame, size);  // for the files that open after it
  if (!KeepsKind(kind) || !file_) return;
  if (!file_->Empty()) {
    if (kind != ZORV_KIND_AUDIO && kind != ZORV_KIND_MV && timeStamp > lastTimeStamp_.load()) {
      lastTimeStamp_ = timeStamp;
    }
    if (sequence != kNoSequence && sequence >= runSwitchFrom_ && IsKeptKeyFrame(kind)) {
      SwitchNow();
      if (!file_) return;
    }
  }
  const bool starting = file_->Empty();
  switch (file_->WriteFrame(frame, size)) {
    case StreamFileBuilder::Result::kWritten:
      if (starting) firstTimeStamp_ = lastTimeStamp_ = timeStamp;
      break;
    case StreamFileBuilder::Result::kDropped:
      break;
    case StreamFileBuilder::Result::kFull:
    case StreamFileBuilder::Result::kIoError:
      NoteLostFrames();
      break;
  }
}

// File lock held: what the open file was given reaches the system, and the
// size reported is what the file holds.
void ZORVRecordFile::EmitFile() {
  if (!file_) return;
  if (!file_->Emit()) NoteLostFrames();
  fileSize_ = file_->BytesWritten();
}

void ZORVRecordFile::NoteLostFrames() {
  lostFrames_ = true;
  if (!switchPending_) refusal_ = ZORV_ERR_WRITER;
}

// File lock held: finishes the current file and goes on in the next path,
// which opens with the rules saved up to the frame that switches.
void ZORVRecordFile::SwitchNow() {
  std::string path;
  {
    ZORVAutoLock ring(&ringLock_);
    switchPending_ = false;
    path = nextPath_;
  }
  runSwitchFrom_ = kNoSequence;
  if (file_ && !file_->Finish()) lostFrames_ = true;
  file_ = StreamFileBuilder::Create(path.c_str(), limits_);
  if (file_) file_->SetOpeningRules(OpeningRules(false));
  firstTimeStamp_ = lastTimeStamp_ = 0;
  fileSize_ = 0;
  if (file_) {
    refusal_ = 0;
  } else {
    lostFrames_ = true;
    refusal_ = ZORV_ERR_WRITER;  // reported to AddStream until CloseFile or OpenFile
  }
}
