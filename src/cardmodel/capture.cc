/*
 * Times each capture channel's frames and records what each of its four input buffers holds.
 * Update turns channels on and off and restarts their timing. The header's Run calls CompleteFrame
 * for each due frame, which stores the frame's number, height and fed picture, writes its chip
 * time and advances the filling and done fields. ReadField and WriteDoneFields expose those fields
 * as registers, and Picture builds the moving pattern only when asked, for buffers that were not
 * fed.
 */
#include "cardmodel/capture.h"

#include "platform/clock/clock.h"

namespace cardmodel {

namespace {
constexpr int64_t kSecondNs = 1'000'000'000;
}  // namespace

void Capture::Update(uint32_t enabledMask, const std::array<ChannelInput, kCaptureChannels>& inputs,
                     int64_t nowNs) {
  for (int c = 0; c < kCaptureChannels; ++c) {
    Channel& ch = channels_[c];
    bool active = ((enabledMask >> c) & 1) && inputs[c].picture;
    if (!active) {
      ch.active = false;
      continue;
    }
    // A restarting channel resumes after its last completed buffer: done 3 gives filling 0.
    if (!ch.active) ch.filling = (ch.done + 1) % kInputBuffers;
    if (!ch.active || ch.lines625 != inputs[c].lines625) {
      ch.phaseNs = nowNs;
      ch.sincePhase = 0;
    }
    ch.active = true;
    ch.lines625 = inputs[c].lines625;
  }
}

int64_t Capture::NextFrame(int channel) const {
  const Channel& ch = channels_[channel];
  const int64_t fps = ch.lines625 ? 25 : 30;
  // Multiplying before dividing keeps rounding from building up at 30 fps: the first due frame
  // falls at 33,333,333 ns and the third at exactly 100,000,000 ns.
  return ch.phaseNs + static_cast<int64_t>(ch.sincePhase + 1) * kSecondNs / fps;
}

int64_t Capture::NextDeadline() const {
  int64_t next = plat::clock::kNever;
  for (int c = 0; c < kCaptureChannels; ++c) {
    if (channels_[c].active && NextFrame(c) < next) next = NextFrame(c);
  }
  return next;
}

void Capture::CompleteFrame(int c, uint32_t* registers, uint16_t chipTime) {
  Channel& ch = channels_[c];
  const uint32_t b = ch.filling;
  // The feed is recorded as it stands, so a later Feed does not change this frame; made is reset
  // so the pattern is built anew for the new frame.
  ch.buffers[b] = {true, ch.frames, ch.lines625 ? 576 : 480, ch.feed, nullptr};
  // Channel 1's buffer 2 takes its time in register 0xC18.
  registers[(kBufferTimes + 16 * c + 4 * b) / 4] = chipTime;
  ch.done = b;
  ch.filling = (b + 1) % kInputBuffers;
  ++ch.sincePhase;
  ++ch.frames;
}

uint32_t Capture::ReadField(uint32_t offset) const {
  uint32_t value = 0;
  switch (offset) {
    case kFilling:
      for (int c = 0; c < kCaptureChannels; ++c) value |= channels_[c].filling << (2 * c);
      return value;
    case kFillingHigh:
      for (int c = 8; c < kCaptureChannels; ++c) value |= channels_[c].filling << (2 * (c - 8));
      return value;
    case kDone:
      for (int c = 0; c < 8; ++c) value |= channels_[c].done << (2 * c);
      return value;
    case kDoneHigh:
      for (int c = 8; c < kCaptureChannels; ++c) value |= channels_[c].done << (2 * (c - 8));
      return value;
    default:
      return 0;
  }
}

void Capture::WriteDoneFields(uint32_t offset, uint32_t value) {
  // 0x10 reaches all 16 channels' fields (bits 2c); 0x4C channels 8-15.
  const int first = offset == kDone ? 0 : 8;
  if (offset != kDone && offset != kDoneHigh) return;
  for (int c = first; c < kCaptureChannels; ++c) {
    Channel& ch = channels_[c];
    ch.done = (value >> (2 * (c - first))) & 3;
    if (!ch.active) ch.filling = (ch.done + 1) % kInputBuffers;
  }
}

void Capture::Feed(int channel, std::shared_ptr<const InputPicture> picture) {
  channels_[channel].feed = std::move(picture);
}

InputPicture Capture::Buffer(int channel, int buffer) const {
  std::shared_ptr<const InputPicture> p = Picture(channel, buffer);
  return p ? *p : InputPicture{};
}

std::shared_ptr<const InputPicture> Capture::Picture(int channel, int buffer) const {
  const Filled& f = channels_[channel].buffers[buffer];
  if (!f.valid) return nullptr;
  if (f.fed) return f.fed;
  // Built on the first request and kept until CompleteFrame reuses the buffer.
  if (!f.made) f.made = std::make_shared<const InputPicture>(MovingPattern(channel, f.frame, kInputWidth, f.lines));
  return f.made;
}

InputPicture Capture::Latest(int channel, uint64_t* frame) const {
  const Channel& ch = channels_[channel];
  int newest = -1;
  for (int b = 0; b < kInputBuffers; ++b) {
    if (ch.buffers[b].valid && (newest < 0 || ch.buffers[b].frame > ch.buffers[newest].frame)) newest = b;
  }
  // With no valid buffer, *frame is left as it was.
  if (newest < 0) return {};
  *frame = ch.buffers[newest].frame;
  return Buffer(channel, newest);
}

}  // namespace cardmodel
