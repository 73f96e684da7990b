#include "channel_media.h"

#include "ZORV_MediaKit.h"
#include "picture_hash.h"

namespace road {

ChannelMedia::ChannelMedia() {
  if (ZORV_AudioEnc_Init(&encoder_) != 0) encoder_ = nullptr;
}

ChannelMedia::~ChannelMedia() {
  ZORV_AudioEnc_Release(encoder_);
}

bool ChannelMedia::AudioFrame(const uint8_t* unit, uint32_t length, uint32_t sampleRate, uint32_t timeStamp,
                              Bytes* frame, uint64_t* pcmHash) {
  if (length < kAudioUnitPrefix + kAudioPcmBytes) return false;
  Bytes pcm(unit + kAudioUnitPrefix, unit + kAudioUnitPrefix + kAudioPcmBytes);
  const ZORV_AUDIO_FRAME input{sampleRate, 1, 16, ZORV_CODEC_PCM16, kAudioPcmBytes, pcm.data()};
  uint8_t* out = nullptr;
  uint32_t outLength = 0;
  if (ZORV_AudioEnc_Encode(encoder_, &input, timeStamp, &out, &outLength) != 0) return false;
  frame->assign(out, out + outLength);
  *pcmHash = PictureHash(pcm.data(), pcm.size());
  return true;
}

bool DecodedAudioHash(void* decoder, const uint8_t* frame, uint32_t size, uint64_t* hash) {
  ZORV_AUDIO_FRAME pcm{};
  if (ZORV_AudioDec_Decode(decoder, frame, static_cast<int32_t>(size), &pcm) != 0 || pcm.data == nullptr) return false;
  *hash = PictureHash(pcm.data, pcm.length);
  return true;
}

}  // namespace road
