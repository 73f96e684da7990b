// FrameCache: the frames of one player between their arrival and their playing,
// in an audio ring, a motion ring and a video ring. Each ring copies whole frames
// in and hands them out one at a time as a PlayFrame. The rings never make the
// producer wait: when a ring runs out of nodes or room it drops queued frames
// (the audio and motion rings all of them, the video ring the oldest up to a key
// frame, so that what it hands out next can be decoded). No push overwrites a
// frame that is still queued.
#pragma once

#include <cstdint>

#include "cache_ring.h"
#include "frame_cache_types.h"

class FrameCache {
 public:
  static constexpr int32_t kAudioCapacity = 20480;
  static constexpr int32_t kAudioOutputCapacity = 2048;
  static constexpr int32_t kMotionCapacity = 20480;
  static constexpr int32_t kMotionOutputCapacity = 2048;
  static constexpr int32_t kVideoCapacity = 2097152;
  static constexpr int32_t kVideoOutputCapacity = 51200;

  // The rings start unmade: every push fails with -980 until they are made.
  explicit FrameCache(zorv::CacheAllocator allocate = &zorv::DefaultCacheAllocate);
  ~FrameCache();
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;

  // Free the ring, then make it with its standard capacity and output buffer;
  // false (the ring unmade) when its data buffer cannot be had.
  bool AllocAudio();
  bool AllocMotion();
  bool AllocVideo();
  void FreeAudio();
  void FreeMotion();
  void FreeVideo();  // the video ring then waits for a key frame

  // Grow a ring to at least bytes (emptying it when it grows); rings never
  // shrink. False when the ring has no buffer of that size afterwards.
  bool SetAudioSize(int32_t bytes);
  bool SetVideoSize(int32_t bytes);

  // 0, or -980 for a null frame, one shorter than its header, without the magic
  // or longer than the ring.
  int32_t PushAudio(const uint8_t* frame, int32_t length, uint8_t cont);
  int32_t PushMotion(const uint8_t* frame, int32_t length, uint8_t cont);
  // As above, and -1 for a frame refused while the ring waits for a key frame.
  // The frames queued before and after the push, when asked for, are counted
  // under the same take of the ring lock.
  int32_t PushVideo(const uint8_t* frame, int32_t length, uint16_t kind, uint8_t cont,
                    uint8_t show, int32_t* queuedBefore = nullptr, int32_t* queuedAfter = nullptr);

  // True when a frame was handed out; its data stays valid until the next pop
  // of the same ring.
  bool PopAudio(PlayFrame* out);
  bool PopMotion(PlayFrame* out);
  bool PopVideo(PlayFrame* out);

  int32_t AudioCount();
  int32_t MotionCount();
  int32_t VideoCount();
  // The bytes queued in the audio ring and its capacity (0 while unmade).
  void AudioFill(int64_t* queued, int64_t* capacity);

  void ResetAudio();
  void ResetVideo();  // the video ring then waits for a key frame
  // Drops the queued video frames before the next key frame (all of them,
  // and the ring then waits for a key frame, when none is queued).
  void SkipToKeyFrame();
  // Marks every queued audio frame, then every queued video frame, with cont.
  void SetCacheProperty(uint8_t cont);

 private:
  using AudioRing = zorv::CacheRing<RingNode>;  // also the motion ring
  using VideoRing = zorv::CacheRing<VideoRingNode>;

  // Ring internals; the ring's lock is held.
  bool InitVideoRing(int32_t size);
  void ClearVideoRing();
  void AppendVideoRing(const uint8_t* frame, int32_t length, uint16_t kind, uint8_t cont,
                       uint8_t show);
  void DropToKeyFrame();
  int32_t PushVideoLocked(const uint8_t* frame, int32_t length, uint16_t kind, uint8_t cont,
                          uint8_t show);
  // The push of the audio and motion rings.
  static int32_t PushDroppingAll(AudioRing& ring, const uint8_t* frame, int32_t length,
                                 uint8_t cont);

  AudioRing audio_;
  AudioRing motion_;
  VideoRing video_;
  uint8_t waitForKeyFrame_ = 1;  // video: only key frames are taken while set
};
