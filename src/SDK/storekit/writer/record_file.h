// ZORVRecordFile: one recording of one stream into stream files. The caller's
// thread only copies each frame into the live ring (or, while no file is open,
// the pre-record buffer); the writer thread takes the frames waiting in the
// live ring as a run and writes them through a StreamFileBuilder straight from
// the ring, with few calls.
//
// The writer thread is woken only when its work cannot wait: for a frame that
// closes the open block (from a copy of the file's block clock, left by the
// writer when it last went idle), so that each closed second reaches the
// system at once; when the frames waiting pass a fill mark; for the key frame
// that switches files; and at open, close and release. While a file is open
// it also wakes by itself when kFlushAfterMs pass without a wake, so that the
// frames of a stream that stalls still reach the disk.
//
// A switch belongs to the frame stream: SwitchFile marks the live ring where
// it is called, and the first key frame stored after the mark opens the next
// file, however far behind the writer thread is.
//
// Locks, in the order a thread may take them: the file lock (the open file,
// its counters and the time span, which GetFileSize and GetFileTime read from
// atomic copies; whoever holds it is the only one writing, from taking a frame
// out of a ring until the frame is written whole), then the producer lock (one
// AddStream at a time, held while it copies a frame into the live ring), then
// the ring lock (recording flag, live ring positions, the switch mark and the
// next path, thread start), then the pre-record lock; the rules lock (saved
// rule frames) is taken alone or last. AddStream takes no file lock, so
// the application never waits for the disk while recording, and copies its
// frame without the ring lock, so the writer thread never waits for the copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SDK/storekit/writer/frame_ring.h"
#include "SDK/storekit/writer/ring_policies.h"
#include "SDK/storekit/writer/stream_file_builder.h"
#include "platform/win32/sync_objects.h"
#include "platform/win32/thread.h"
#include "zorv_lock.h"

class ZORVRecordFile {
 public:
  static constexpr size_t kLiveRingSize = 0x300000;  // 3 MB
  static constexpr size_t kPreRecordSize = 0x800000;  // 8 MB
  static constexpr size_t kMaxPathLength = 259;
  // Longer than a second, so that a steady stream wakes its writer only
  // through its block closes.
  static constexpr uint32_t kFlushAfterMs = 1500;

  // streamFlag non-zero records the first video family (0x21-0x23), zero the
  // second (0x31-0x33).
  explicit ZORVRecordFile(uint8_t streamFlag, zorv::writer::FileLimits limits = {});
  // Stops and joins the writer thread, which first writes the frames waiting.
  // A file still open is closed so, without its closing chunks.
  ~ZORVRecordFile();

  int AddStream(const uint8_t* frame, uint32_t size, int32_t preSeconds);
  int OpenFile(const char* path, int32_t mode);
  int SwitchFile(const char* path);
  int GetFileSize(uint32_t* size);
  int GetFileTime(uint32_t* seconds);
  int CloseFile();

 private:
  using Bytes = std::vector<uint8_t>;
  struct LentFrame {
    const uint8_t* bytes;
    size_t size;
    uint64_t sequence;  // the live ring's number of the frame
  };
  // The sequence of a frame that comes from no live ring (pre-recorded).
  static constexpr uint64_t kNoSequence = UINT64_MAX;

  bool KeepsKind(uint16_t kind) const;
  uint16_t KeyKind() const;
  bool IsKeptKeyFrame(uint16_t kind) const;
  void StartThread();
  uint32_t WriteThreadProc();
  void DrainBuffers();
  bool WriteLiveFrames(bool onlyWhileRecording);
  void FlushPreRecord();
  void WriteFrame(const uint8_t* frame, size_t size, uint64_t sequence);
  void EmitFile();
  void NoteLostFrames();
  void SwitchNow();
  bool NeedsWriter(uint16_t kind, uint32_t timeStamp, size_t records, size_t size, uint64_t sequence);
  void GoIdle();
  void SaveRule(const uint8_t* frame, size_t size);
  static void SaveDroppedRule(void* self, const uint8_t* frame, size_t size);
  zorv::writer::SavedRuleFrames OpeningRules(bool leaveOutPreRecorded);

  const uint8_t streamFlag_;
  const zorv::writer::FileLimits limits_;
  std::atomic<bool> stop_{false};
  // -2 while frames are refused: the file failed or is full and no switch is
  // pending, or the open at a switch failed.
  std::atomic<int> refusal_{0};
  std::atomic<bool> switchPending_{false};

  ZORVCritSec fileLock_;
  std::unique_ptr<zorv::writer::StreamFileBuilder> file_;
  int32_t mode_ = 0;
  // Written under the file lock, read without it by GetFileSize and GetFileTime.
  std::atomic<uint32_t> fileSize_{0};
  std::atomic<uint32_t> firstTimeStamp_{0};
  std::atomic<uint32_t> lastTimeStamp_{0};
  bool lostFrames_ = false;  // a write failed or a frame was refused in this recording
  std::vector<LentFrame> batch_;  // the live frames being written
  // The switch mark as it stood when the run was taken (kNoSequence: none).
  uint64_t runSwitchFrom_ = kNoSequence;

  ZORVCritSec preLock_;
  zorv::writer::FrameRing preRecord_{kPreRecordSize};
  size_t preRecordToWrite_ = 0;  // its oldest frames that go into the open file

  ZORVCritSec producerLock_;
  ZORVCritSec ringLock_;
  bool recording_ = false;
  bool dropUntilKey_ = false;
  bool writerIdle_ = true;  // the writer thread waits for the wake event
  // Left by the writer thread as it went idle: the open file's block clock;
  // and what was stored since.
  zorv::writer::BlockClock clock_;
  size_t waitingFrames_ = 0;
  size_t waitingBytes_ = 0;
  size_t waitingRecords_ = 0;
  // While a switch is pending: the sequence of the first live frame stored
  // after SwitchFile, and the path to go on in.
  uint64_t switchFrom_ = 0;
  std::string nextPath_;
  zorv::writer::FrameRing live_{kLiveRingSize};
  std::unique_ptr<plat::Thread> thread_;

  // The last rule frame of each saved kind (first record 0x51, 0x52, 0x53) at
  // the writer's place in the stream: saved when the writer takes it from a
  // ring, or by AddStream when it will never reach the writer. A file opens
  // with the rules saved before its first frame, so that no rule frame is
  // written twice into one file.
  ZORVCritSec rulesLock_;
  Bytes savedRules_[3];

  plat::Event wake_{false, true};  // auto-reset, created signalled
};
