// What a channel's main-stream recording holds besides its pictures: the
// card's audio, one audio frame per audio unit of the stream ring, and the
// motion results WAIT_MOTION hands out, each an event of the recording's
// region rule.
#pragma once

#include <cstdint>
#include <vector>

#include "stream_framer.h"

namespace road {

// A motion result as WAIT_MOTION returned it: the channel and the chip's
// time of the tick taken out of the record, and the whole record (the
// channel, a zero word, the chip time, then bytes 32-63 and 0-31 of the
// channel's motion block).
struct MotionResult {
  uint32_t channel = 0;
  uint16_t chipTime = 0;  // in ms
  Bytes bytes;
};
// An event's data: the channel, the alarm mask (bit 0: movement in the
// block), then the motion block in its own order.
constexpr uint32_t kMotionEventHead = 8;
constexpr uint32_t kMotionEventBytes = kMotionEventHead + 64;

// An audio unit's bytes: a start code with its unit byte, then the card's
// slot, whose first 504 bytes are 252 samples of 16-bit PCM.
constexpr uint32_t kAudioUnitPrefix = 4;
constexpr uint32_t kAudioPcmBytes = 504;

class ChannelMedia {
 public:
  ChannelMedia();
  ~ChannelMedia();
  ChannelMedia(const ChannelMedia&) = delete;
  ChannelMedia& operator=(const ChannelMedia&) = delete;
  bool Ready() const { return encoder_ != nullptr && builder_ != nullptr; }

  // The audio frame of one audio unit (16-bit PCM at sampleRate) and the
  // hash of its samples; false when the unit is too short or the encoder
  // refused it.
  bool AudioFrame(const uint8_t* unit, uint32_t length, uint32_t sampleRate, uint32_t timeStamp, Bytes* frame,
                  uint64_t* pcmHash);
  // The event frame of one motion result for the region rule, and its data.
  bool MotionEvent(const MotionResult& result, uint32_t timeStamp, Bytes* frame, Bytes* data);

 private:
  void* encoder_ = nullptr;
  void* builder_ = nullptr;
};

// The hash of the samples an audio frame decodes to; false when it does not
// decode.
bool DecodedAudioHash(void* decoder, const uint8_t* frame, uint32_t size, uint64_t* hash);

}  // namespace road
