// PlayMan: the object behind a player handle. It takes frames through
// InputStream (from the application for live streams, from its file reader
// for files), sorts them by kind into the rings of its frame cache and lets
// its two play threads run; the video tick and the audio tick (play pacing)
// pop, keep audio and video together, decode, show or play, and pace
// themselves. It keeps the settings the ticks read and carries the play
// controls.
//
// Locks, always taken in this order: the file reader's lock, the player lock,
// the video take lock, the decode lock, then the display's locks or one ring
// lock; the audio output lock is taken innermost, around each single call on
// the sound output. The ticks take neither the file reader's lock nor the
// player lock: the settings they read are atomics, and a change applies from
// the next tick.
//
// The drawing callback runs on the video thread under the decode lock (and
// the display's locks): it must not call a locked operation of its own player
// (Open, Close, InputStream, SetPlayState, ClearCache, the settings, the
// volume, the display operations), which would wait for a lock held by the
// thread that called it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "file_read_man.h"
#include "frame_cache.h"
#include "play_man_outputs.h"
#include "play_pacing.h"
#include "platform/win32/sync_objects.h"
#include "rule_block.h"
#include "snapshot.h"
#include "xplay_thread.h"
#include "zorv_lock.h"
#include "zorv_types.h"

class PlayMan : public xPlayThread {
 public:
  // With the standard display and sound output.
  PlayMan();
  PlayMan(std::unique_ptr<PlayerDisplay> display, std::unique_ptr<PlayerSound> sound);
  ~PlayMan() override;
  PlayMan(const PlayMan&) = delete;
  PlayMan& operator=(const PlayMan&) = delete;

  // Starts both play threads parked, makes the audio and video rings and both
  // decoders; 0, or -1 with everything undone.
  int32_t Open(plat::HWND window);
  // Stops the file reader and the play threads, frees the rings and releases
  // the decoders. Harmless when already closed.
  void Close();

  // Copies the frame into its ring and lets its play thread run: 0, -1 for a
  // video frame refused while the ring waits for a key frame, -980 for a frame
  // that is not a whole container frame or does not fit its ring.
  int32_t InputStream(const uint8_t* frame, int32_t length, uint8_t cont, uint8_t show);

  // 0 paused, 1 running, 2 one step (shows the oldest queued video frame to
  // show at once on the calling thread, after the lead-in frames queued
  // before it, which are decoded unshown); -980 for any other state.
  int32_t SetPlayState(uint32_t state);
  // Empties the audio and video rings, silences the sound, clears the
  // picture surfaces; the play time stamp goes back to 0, and no picture is
  // on screen.
  int32_t ClearCache();

  // speed > 0 and intervalMs > 0 are taken, other values leave the old one.
  int32_t SetPlaySpeed(float speed, float intervalMs, uint8_t adaptive);
  int32_t SetPreCacheCount(int32_t count);
  int32_t SetAdjustPri(uint8_t videoMaster);
  int32_t SetVideoType(uint8_t type);
  int32_t SetAudio(uint8_t on);
  int32_t SetVolume(int32_t volume);
  int32_t GetVolume(int32_t* volume);
  int32_t GetPlayTimeStamp(uint32_t* out);
  int32_t GetAudioFrameCount(uint32_t* out);
  int32_t GetVideoFrameCount(uint32_t* out);
  int32_t SetCacheProperty(uint8_t cont);
  int32_t SetCacheSize(int32_t videoBytes, int32_t audioBytes);

  int32_t ChangeDisplayWnd(plat::HWND window);
  // See above for what the callback must not do.
  int32_t RegOnDrawCallBack(ZORV_OnDrawCallBack callback, uint32_t user1, uint32_t user2);
  int32_t SetPartDisplay(plat::HWND window, const plat::RECT* rect);
  int32_t RepaintWindow();
  int32_t SetDrawMode(int32_t mode);

  // The last decoded picture as a BMP (format 0) or JPEG (format 1) file
  // image in a buffer of the player's, valid until the next snapshot: 0; -1
  // no picture yet, another format or the encoder failed; -986 no buffer;
  // -980 a null output. Snapshots of one player take turns.
  int32_t CaptureOnePicture(uint8_t** buffer, uint32_t* length, uint32_t format);

  // File playback, passed on to the file reader; -998 until a file is open.
  int32_t OpenFile(const char* const* paths, int32_t count, uint32_t* durationMs, uint8_t readerKind);
  int32_t SetRule(const uint8_t* frame, int32_t length);
  int32_t Play();
  int32_t FastPlay(int32_t mode);
  int32_t FastPlayBack();
  int32_t FrameBack();
  int32_t FrameGO();
  int32_t Resume();
  int32_t Pause();
  int32_t Stop();
  int32_t Seek(float fraction);
  int32_t SetPlayPosition(uint32_t positionMs);
  int32_t GetPlayPosition(uint32_t* positionMs);
  int32_t GetFileInfo(uint32_t* durationMs, uint32_t* totalBytes);
  int32_t GetTimeLine(ZORV_TIME_SEG** segments, uint32_t* bytes);
  int32_t SetFastSearch(int32_t flag, const ZORV_FAST_SEARCH* area, int32_t spare);
  int32_t GetFirstRule(uint8_t** frame, uint32_t* size);
  int32_t GetNextRule(uint8_t** frame, uint32_t* size);
  int32_t SetPlayLoop(uint8_t loop);
  int32_t CloseFile();
  int32_t RegPlayStatusMsg(ZORV_PlayStatusMsgCB callback, uint32_t user1, uint32_t user2);

  // Decodes a video frame and, when its show mark is set, presents it: 0, the
  // display's non-negative open result, or the decoder's or the display's
  // failure. Takes the decode lock.
  int32_t DecodeVideoFrame(PlayFrame* frame);
  // Decodes an audio frame, corrects the drift and plays it: 0 or the
  // decoder's failure. May move the frame's ts forward.
  int32_t DecodeAudioFrame(PlayFrame* frame);

  // For the file reader: the play state, the pre-cache count, and how full
  // the audio ring is.
  uint32_t PlayState() const { return playState_.load(); }
  int32_t PreCacheCount() const { return preCacheCount_.load(); }
  void AudioRingFill(int64_t* queued, int64_t* capacity) { cache_.AudioFill(queued, capacity); }

  // For tests.
  int32_t MotionFrameCount() { return cache_.MotionCount(); }
  RuleBlockCopy RuleBlock();

 protected:
  uint32_t VideoTick() override;
  uint32_t AudioTick() override;

 private:
  void RunVideoTick();
  void RunAudioTick();
  // Fires, arms or parks: the video thread's or the audio thread's.
  struct TickControls {
    bool (xPlayThread::*run)(uint8_t run);
    int (xPlayThread::*wake)();
    int (xPlayThread::*arm)(float ms);
    void (PlayMan::*park)();
  };
  static const TickControls kVideoControls;
  static const TickControls kAudioControls;
  void Apply(const TickControls& lane, const zorv::pacing::TickDecision& d);
  uint32_t GuardedTick(const TickControls& lane, void (PlayMan::*tick)());
  bool Playing(const TickControls& lane);
  // Parks a play thread whose ring ran dry, unless a frame came in between.
  void ParkVideo();
  void ParkAudio();
  zorv::pacing::PaceSettings Settings() const;
  zorv::pacing::SyncState Sync() const;
  // Waits in short slices until the audio has come within reach of the frame
  // or waitMs have passed; ends at once on a park, a clear, a stop or Close.
  void WaitForAudio(uint32_t frameTs, uint32_t waitMs);
  void EndLeadWait();
  template <class T, class V>
  int32_t StoreSetting(std::atomic<T>& setting, V value);
  int32_t InputMotionFrame(const uint8_t* frame, int32_t length);
  int32_t InputVideoFrame(const uint8_t* frame, int32_t length, uint16_t kind, uint8_t cont, uint8_t show);
  // The motion information that goes with a picture stamped videoTs, or null.
  const ZORV_MV_INFO* PairMotion(uint32_t videoTs, ZORV_MV_INFO* info);
  void PopMotionFrame();
  void ReleaseDecoders();
  // Play state 0 or 2: parks both play threads, ends a lead wait, stops the
  // sound. Under the player lock.
  void Halt(uint32_t state);
  // Pops and decodes queued video frames up to and including the first one to
  // show, which is presented; the play time stamp becomes its stamp. Takes
  // the video take lock and the decode lock.
  void StepOnePicture();
  // The stamp of the picture on screen; none before the first and after a clear.
  std::optional<uint32_t> ShownStamp() const;

  std::atomic<plat::HWND> window_{nullptr};
  FrameCache cache_;
  std::unique_ptr<PlayerSound> sound_;
  std::unique_ptr<PlayerDisplay> display_;
  std::atomic<uint8_t> videoType_{1};
  std::atomic<uint8_t> syncMaster_{1};  // not 0: video is the master
  std::atomic<uint8_t> clockSet_{0};
  std::atomic<uint32_t> playTimeStamp_{0};
  // The stamp of the last picture shown, or kNoneShown (a picture may be stamped 0).
  static constexpr int64_t kNoneShown = -1;
  std::atomic<int64_t> shownStamp_{kNoneShown};
  std::atomic<int32_t> preCacheCount_{1};
  std::atomic<float> speedFactor_{1.0f};
  std::atomic<float> frameInterval_{40.0f};
  std::atomic<uint8_t> adaptive_{1};
  std::atomic<uint8_t> audioOn_{1};
  void* videoDecoder_ = nullptr;  // under the decode lock
  void* audioDecoder_ = nullptr;  // the audio thread's alone while it runs
  std::atomic<int32_t> emptyAudioTicks_{0};
  std::atomic<uint32_t> playState_{1};
  RuleBlockCopy ruleBlock_;  // under the decode lock
  uint8_t motionRingMade_ = 0;  // under the player lock
  PlayFrame motion_;            // the current motion frame, under the video take lock
  uint32_t displayWidth_ = 0;   // the size the display was opened for, under the decode lock
  uint32_t displayHeight_ = 0;
  // Held from taking a video frame off the ring until it is decoded, by the
  // video tick and by a step, so that neither overwrites the frame the other
  // holds in the ring's output buffer.
  ZORVCritSec videoTakeLock_;
  ZORVCritSec decodeLock_;
  ZORVCritSec audioOutLock_;
  ZORV_VIDEO_PICTURE picture_{};  // under the decode lock; its pixels are the decoder's
  SnapshotBuffers snapshot_;
  FileReadMan fileReader_;
  ZORVCritSec playerLock_;

  // A lead wait in progress ends when the generation moves, on a park, or on Close.
  std::atomic<uint32_t> leadWaitGeneration_{0};
  std::atomic<bool> closing_{false};
  plat::Event leadWake_{false, false};
};
