// What a channel's main-stream recording holds besides its pictures: the
// card's audio, one audio frame per audio unit of the stream ring.
#pragma once

#include <cstdint>
#include <vector>

#include "stream_framer.h"

namespace road {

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
  bool Ready() const { return encoder_ != nullptr; }

  // The audio frame of one audio unit (16-bit PCM at sampleRate) and the
  // hash of its samples; false when the unit is too short or the encoder
  // refused it.
  bool AudioFrame(const uint8_t* unit, uint32_t length, uint32_t sampleRate, uint32_t timeStamp, Bytes* frame,
                  uint64_t* pcmHash);

 private:
  void* encoder_ = nullptr;
};

// The hash of the samples an audio frame decodes to; false when it does not
// decode.
bool DecodedAudioHash(void* decoder, const uint8_t* frame, uint32_t size, uint64_t* hash);

}  // namespace road
