#include "play_pacing.h"

namespace zorv::pacing {

namespace {

TickDecision FireNow() { return {NextTick::kFireNow, 0.0f}; }

// A delay of which the tick has already spent elapsed: at once when nothing is left.
TickDecision RestOf(float delay, uint32_t elapsedMs) {
  const float elapsed = static_cast<float>(elapsedMs);
  if (delay <= elapsed) return FireNow();
  return {NextTick::kArm, delay - elapsed};
}

// Frames marked continuous, with one queued behind and no gap before it, are
// paced by the difference of their time stamps (which, taken as u32, is a gap
// too when the next one lies behind).
bool PacedByTimeStamps(const PlayFrame& frame) {
  return frame.cont != 0 && frame.remaining > 0 &&
         frame.nextTs - frame.ts < kTimeStampPacingLimitMs;
}

TickDecision ByFrameInterval(uint32_t elapsedMs, const PaceSettings& s) {
  return RestOf(s.speedFactor * s.frameIntervalMs, elapsedMs);
}

}  // namespace

float VideoCatchUp(uint16_t remaining) {
  if (remaining > 15) return 0.0f;
  if (remaining >= 9) return 0.5f;
  if (remaining >= 6) return 0.7f;
  if (remaining >= 3) return 0.85f;
  if (remaining == 2) return 0.95f;
  return 1.0f;
}

float AudioCatchUp(uint16_t remaining) {
  if (remaining >= 11) return 0.5f;
  if (remaining >= 6) return 0.7f;
  if (remaining >= 3) return 0.85f;
  if (remaining == 2) return 0.95f;
  return 1.0f;
}

TickDecision VideoPace(const PlayFrame& frame, uint32_t elapsedMs, const PaceSettings& s) {
  if (frame.show == 0) return FireNow();  // a lead-in frame costs no time
  if (!PacedByTimeStamps(frame)) return ByFrameInterval(elapsedMs, s);
  TickDecision d = RestOf(static_cast<float>(frame.nextTs - frame.ts) * s.speedFactor, elapsedMs);
  if (d.next == NextTick::kFireNow || !s.adaptive) return d;
  const float factor = VideoCatchUp(frame.remaining);
  if (factor == 0.0f) return FireNow();
  d.delayMs *= factor;
  return d;
}

TickDecision VideoRingEmpty(const PaceSettings& s) { return {NextTick::kPark, s.frameIntervalMs}; }

TickDecision AudioPace(const PlayFrame& frame, uint32_t elapsedMs, const PaceSettings& s) {
  // Also the last queued frame (next ts 0), and one the drift correction
  // moved up to or past the next.
  if (frame.ts >= frame.nextTs) return FireNow();
  if (!PacedByTimeStamps(frame)) return ByFrameInterval(elapsedMs, s);
  TickDecision d = RestOf(static_cast<float>(frame.nextTs - frame.ts) * s.speedFactor, elapsedMs);
  if (d.next == NextTick::kArm && s.adaptive) d.delayMs *= AudioCatchUp(frame.remaining);
  return d;
}

TickDecision AudioRingEmpty(int32_t emptyTicks, const PaceSettings& s) {
  return {emptyTicks > kEmptyAudioTickLimit ? NextTick::kPark : NextTick::kArm, s.frameIntervalMs};
}

VideoSync DecideVideoSync(const SyncState& sync, const PlayFrame& frame) {
  if (sync.videoMaster || !sync.clockSet) return {};
  const int32_t behind = static_cast<int32_t>(sync.playTimeStamp - frame.ts);
  if (behind >= kDriftMinMs && behind <= kDriftMaxMs) {
    // With nothing queued behind it there is nothing to skip to.
    if (frame.remaining > 0) return {VideoSyncAction::kSkip, 0};
    return {};
  }
  if (behind <= -kDriftMinMs && behind >= -kDriftMaxMs) {
    return {VideoSyncAction::kWait, static_cast<uint32_t>(-behind - kLeadMarginMs)};
  }
  return {};
}

bool LeadWaitOver(uint32_t frameTs, uint32_t playTimeStamp, uint32_t waitedMs, uint32_t waitMs) {
  const int32_t lead = static_cast<int32_t>(frameTs - playTimeStamp);
  return lead <= kLeadMarginMs || waitedMs >= waitMs;
}

AudioTrim DecideAudioTrim(const SyncState& sync, const PlayFrame& frame, uint32_t sampleRate,
                          uint32_t channels, uint32_t bitsPerSample) {
  if (!sync.videoMaster || !sync.clockSet || frame.remaining < 2) return {};
  const uint32_t lag = sync.playTimeStamp - frame.ts;  // unsigned: leading audio never qualifies
  if (lag < static_cast<uint32_t>(kDriftMinMs) || lag > static_cast<uint32_t>(kDriftMaxMs)) return {};
  // Whole samples of every channel, in 64 bits so that no format can wrap it.
  const uint64_t samples = uint64_t{lag} * sampleRate * channels / 1000;
  const uint64_t drop = samples * (bitsPerSample / 8);
  return {true, lag, drop > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(drop)};
}

}  // namespace zorv::pacing
