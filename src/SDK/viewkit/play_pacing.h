// What the play ticks decide, as pure functions of the frame, the time the
// tick took and the player's settings: when the next tick comes (at once,
// after a delay, or not before the thread is woken again), whether lagging
// video is skipped or leading video waits for the audio, and how much of a
// lagging audio frame is cut. The ticks (play_man_ticks.cc) apply them.
#pragma once

#include <cstdint>

#include "frame_cache_types.h"

namespace zorv::pacing {

// A next time stamp this far ahead or more is a gap: the frame is paced by the
// frame interval instead.
constexpr uint32_t kTimeStampPacingLimitMs = 10000;
// Drift beyond this is corrected, drift of this or more is left alone (a jump
// in the time stamps rather than drift).
constexpr int32_t kDriftMinMs = 401;
constexpr int32_t kDriftMaxMs = 49999;
// Leading video waits this much less than its lead.
constexpr int32_t kLeadMarginMs = 30;
// More empty audio ticks in a row than this stop the sound and park the thread.
constexpr int32_t kEmptyAudioTickLimit = 25;

// The settings the ticks read, as one copy per tick.
struct PaceSettings {
  float speedFactor = 1.0f;     // 1 / play speed
  float frameIntervalMs = 40.0f;
  bool adaptive = true;         // shorten delays when frames pile up
};

enum class NextTick {
  kFireNow,  // the next tick follows at once
  kArm,      // after delayMs
  kPark,     // the thread parks (its ring ran dry); the timer is armed with delayMs
};

struct TickDecision {
  NextTick next = NextTick::kFireNow;
  float delayMs = 0.0f;

  bool operator==(const TickDecision&) const = default;
};

// The next video tick after a frame was taken (decoded and shown or not).
TickDecision VideoPace(const PlayFrame& frame, uint32_t elapsedMs, const PaceSettings& settings);
// The next video tick when the ring was empty.
TickDecision VideoRingEmpty(const PaceSettings& settings);

// The next audio tick after a frame, with the ts the drift correction left it.
TickDecision AudioPace(const PlayFrame& frame, uint32_t elapsedMs, const PaceSettings& settings);
// The next audio tick when the ring was empty, emptyTicks counting this one:
// the frame interval, and the sound stops and the thread parks past the limit.
TickDecision AudioRingEmpty(int32_t emptyTicks, const PaceSettings& settings);

// The catch-up factor of a delay, by the frames queued behind the current one;
// 0 for the video tick means fire at once.
float VideoCatchUp(uint16_t remaining);
float AudioCatchUp(uint16_t remaining);

// Where the play clock stands for the follower.
struct SyncState {
  bool videoMaster = true;
  bool clockSet = false;
  uint32_t playTimeStamp = 0;
};

enum class VideoSyncAction {
  kNone,  // decode and show as usual
  kSkip,  // lagging: drop it and the frames up to the next key frame
  kWait,  // leading: wait for the audio, at most waitMs
};

struct VideoSync {
  VideoSyncAction action = VideoSyncAction::kNone;
  uint32_t waitMs = 0;

  bool operator==(const VideoSync&) const = default;
};

// What the video tick does with a frame before decoding it. Only audio as the
// master, once it has set the clock, moves video.
VideoSync DecideVideoSync(const SyncState& sync, const PlayFrame& frame);

// Whether a leading frame's wait is over: the play time stamp has come within
// the margin of the frame's, or the wait has lasted its whole time.
bool LeadWaitOver(uint32_t frameTs, uint32_t playTimeStamp, uint32_t waitedMs, uint32_t waitMs);

struct AudioTrim {
  bool trim = false;      // the frame lags: cut dropBytes, its ts moves by lagMs
  uint32_t lagMs = 0;
  uint32_t dropBytes = 0;

  bool operator==(const AudioTrim&) const = default;
};

// With video as the master, audio that lags is cut at the front by the lag's
// worth of PCM (of the given format), while at least two frames queue behind
// it. Audio that leads is never cut.
AudioTrim DecideAudioTrim(const SyncState& sync, const PlayFrame& frame, uint32_t sampleRate,
                          uint32_t channels, uint32_t bitsPerSample);

}  // namespace zorv::pacing
