// FileReadMan: the file side of a player. It owns one reader of the stream
// file library (kind 0 a list of stream files, any other kind a recorder
// disk), and a read thread that keeps the player's video ring about two frames
// ahead (or as many as the player's pre-cache count): it reads frames and hands each to the player's frame entry, the one
// live frames take, so that a file plays through the same rings, decoders and
// pacing. Its operations set the play modes, step on the caller's thread,
// stop, seek, loop and pass the rule and time-line queries on; each read pump
// is reported to the play-status callback.
//
// The file reader lock (re-entrant) serialises every reader call, pump and
// mode change; it comes before the player lock. The status callback runs with
// it held, on the read thread or, for a step, on the caller's thread: it may
// call its player's exports, but must not wait for another thread that does,
// nor release the player.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <optional>

#include "ZORV_ViewKit.h"  // ZORV_PlayStatusMsgCB
#include "platform/win32/biased_section.h"
#include "platform/win32/sync_objects.h"
#include "reader_ops.h"
#include "zorv_thread.h"
#include "zorv_types.h"

class PlayMan;

// What file playback calls on the player it feeds (PlayMan; tests give their own).
class FileReadOwner {
 public:
  virtual ~FileReadOwner() = default;
  virtual int32_t InputStream(const uint8_t* frame, int32_t length, uint8_t cont, uint8_t show) = 0;
  virtual uint32_t VideoFrameCount() = 0;
  // The queued video frames from which an arriving frame lets its video
  // thread run: the read thread keeps at least that many queued.
  virtual int32_t PreCacheCount() = 0;
  // The bytes queued in the audio ring and its capacity.
  virtual void AudioRingFill(int64_t* queued, int64_t* capacity) = 0;
  virtual uint32_t PlayState() = 0;  // 0 paused, 1 running, 2 stepping
  virtual void ClearCache() = 0;
  virtual void SetPlaySpeed(float speed, float intervalMs, uint8_t adaptive) = 0;
  virtual void SetPreCacheCount(int32_t count) = 0;
  virtual void SetCacheSize(int32_t videoBytes, int32_t audioBytes) = 0;
};

class FileReadMan : public ZORVThread {
 public:
  explicit FileReadMan(const zorv::ReaderOps& reader = zorv::kStoreKitReader);
  ~FileReadMan() override;
  FileReadMan(const FileReadMan&) = delete;
  FileReadMan& operator=(const FileReadMan&) = delete;

  void SetOwner(PlayMan* owner);
  void SetOwner(FileReadOwner* owner);  // not owned
  int32_t RegPlayStatusMsg(ZORV_PlayStatusMsgCB callback, uint32_t user1, uint32_t user2);
  // Whether a reader was made (by a first OpenFile).
  bool HasReader() const { return reader_.load() != nullptr; }

  // Every operation but the first two and Close gives -998 while there is no
  // reader; the reader's own results pass through unchanged.
  int32_t OpenFile(const char* const* paths, int32_t count, uint32_t* durationMs, uint8_t kind);
  int32_t Resume();
  int32_t Pause();
  int32_t Play();
  int32_t FastPlay(int32_t mode);  // 2 and 3 times, 4 key frames forwards, other normal
  int32_t FastPlayBack();
  // onScreen: the time stamp of the picture shown when the step was asked for.
  int32_t FrameBack(std::optional<uint32_t> onScreen = std::nullopt);
  int32_t FrameGO();
  int32_t Stop();
  int32_t Seek(float fraction);
  int32_t SetPosition(uint32_t positionMs);
  int32_t GetPosition(uint32_t* positionMs);
  int32_t SetLoop(uint8_t loop);
  int32_t GetFileInfo(uint32_t* durationMs, uint32_t* totalBytes);
  int32_t CloseFile();  // 0 also without a reader
  int32_t SetRule(const uint8_t* ruleFrame, uint32_t size);
  int32_t GetFirstRule(uint8_t** frame, uint32_t* size);
  int32_t GetNextRule(uint8_t** frame, uint32_t* size);
  int32_t GetTimeLine(ZORV_TIME_SEG** segments, uint32_t* bytes);
  int32_t SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* area, int32_t spare);

  // One pump: the frames up to and including the next one to show (or the
  // first failed read), then the status report. Always 0.
  int32_t ReadFrames();
  // Ends the read thread, then releases the reader and the read event.
  void Close();

 protected:
  uint32_t Run(plat::Event* stopEvent) override;

 private:
  void SkipBackwardsPast(void* reader, uint32_t ts);
  struct Mode {
    uint8_t continuous;
    uint8_t keyFrameMode;
    uint8_t passAudio;
    float speed;
    float intervalMs;  // 0: unchanged
    uint8_t forwards;
  };
  int32_t StartReading(const Mode& mode);
  // Runs call(reader) under the lock; -998 without a reader.
  template <typename Call>
  int32_t WithReader(Call call);
  void SetFlags(uint8_t continuous, uint8_t keyFrameMode, uint8_t passAudio);
  void SetReadEvent();
  void ResetReadEvent();
  // How far one pump may read audio and MV frames: half the audio ring.
  struct SideBudget {
    int64_t half;
    int64_t read = 0;    // audio and MV bytes read in this pump
    int64_t queued = 0;  // at most what the audio ring holds now
  };
  SideBudget StartPumpBudget();
  // One pump's reads, handed to it by the reader's run.
  class Pump;
  // Hands one frame read to the player; true when the pump reads on after it.
  bool PassFrame(const uint8_t* frame, uint32_t size, int32_t result, SideBudget* budget);
  bool AudioRingOverHalf();
  void Report(int32_t result);
  // After the end of the data: until the video thread has taken the last
  // frame, the thread stops, or the player does not play.
  void WaitForRingToDrain();

  const zorv::ReaderOps& ops_;
  FileReadOwner* owner_ = nullptr;
  std::unique_ptr<FileReadOwner> playerOwner_;  // the adapter of SetOwner(PlayMan*)

  std::atomic<void*> reader_{nullptr};  // under the lock; read without it by Resume and Pause
  uint8_t readerKind_ = 0;
  // Manual reset: set while the read thread may read. One event for the
  // object's whole life, so that Resume and Pause need no lock.
  plat::Event readEvent_{true, false};

  // Registered without a lock: a pump reads them once, for its report.
  std::atomic<ZORV_PlayStatusMsgCB> callback_{nullptr};
  std::atomic<uint64_t> users_{0};  // user2 in the high half

  // Under the lock.
  uint8_t continuous_ = 1;
  uint8_t keyFrameMode_ = 0;
  uint8_t passAudio_ = 1;
  uint32_t position_ = 0;  // of the last read
  std::optional<uint32_t> lastVideoTs_;  // of the last video frame passed on

  // The file reader lock: biased to the read thread, which takes it for
  // every pump without a locked instruction while no other thread comes.
  plat::BiasedSection lock_;
};
