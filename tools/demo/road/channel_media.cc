/*
 * Turns what a channel's main stream carries besides its pictures into frames to record. Each
 * audio unit's PCM slot goes through the audio encoder into an audio frame, and its samples are
 * hashed. Each WAIT_MOTION record becomes the data of a region-rule event, which the motion
 * builder makes into a frame. The constructor makes both handles and the destructor releases them.
 * DecodedAudioHash hashes what a recorded audio frame decodes to, so it can be matched against
 * AudioFrame's hash.
 */
#include "channel_media.h"

#include <cstddef>

#include "ZORV_MediaKit.h"
#include "driver/control/waiting_data.h"
#include "picture_hash.h"
#include "zorv_le.h"

namespace road {

namespace {

constexpr uint32_t kAlarmMovement = 1;

}  // namespace

ChannelMedia::ChannelMedia() {
  // A failed init leaves its handle null, and Ready then reports false.
  if (ZORV_AudioEnc_Init(&encoder_) != 0) encoder_ = nullptr;
  if (ZORV_CreateMV_Init(&builder_) != 0) builder_ = nullptr;
}

ChannelMedia::~ChannelMedia() {
  ZORV_AudioEnc_Release(encoder_);
  ZORV_CreateMV_Release(builder_);
}

bool ChannelMedia::AudioFrame(const uint8_t* unit, uint32_t length, uint32_t sampleRate, uint32_t timeStamp,
                              Bytes* frame, uint64_t* pcmHash) {
  // A unit shorter than the 4-byte prefix plus 504 PCM bytes is refused; any bytes past the
  // samples are not used.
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

bool ChannelMedia::MotionEvent(const MotionResult& result, uint32_t timeStamp, Bytes* frame, Bytes* data) {
  if (result.bytes.size() != sizeof(capdrv::ZORV_MOTION_RECORD)) return false;
  data->assign(kMotionEventBytes, 0);
  // The record holds the block's second half first.
  const uint8_t* secondHalf = result.bytes.data() + offsetof(capdrv::ZORV_MOTION_RECORD, SecondHalf);
  const uint8_t* firstHalf = result.bytes.data() + offsetof(capdrv::ZORV_MOTION_RECORD, FirstHalf);
  bool moved = false;
  // Movement is set when any byte of the record's second half (block bytes 32-63) is nonzero; the
  // first half is not looked at.
  for (int i = 0; i < 32; ++i) moved |= secondHalf[i] != 0;
  zorv::StoreLE32(data->data(), result.channel);
  zorv::StoreLE32(data->data() + 4, moved ? kAlarmMovement : 0);
  // The data puts the block back in its own order: the record's first half (bytes 0-31) after the
  // 8-byte head, then the second half.
  std::copy(firstHalf, firstHalf + 32, data->begin() + kMotionEventHead);
  std::copy(secondHalf, secondHalf + 32, data->begin() + kMotionEventHead + 32);
  // The event is kind ZORV_REC_EVENT_BASE + 1 and carries all 72 bytes of data.
  ZORV_MV_INFO info{timeStamp, ZORV_REC_EVENT_BASE + 1, kMotionEventBytes, data->data()};
  uint8_t* out = nullptr;
  uint32_t length = 0;
  if (ZORV_CreateMV_Create(builder_, &info, &out, &length) != 0) return false;
  frame->assign(out, out + length);
  return true;
}

bool DecodedAudioHash(void* decoder, const uint8_t* frame, uint32_t size, uint64_t* hash) {
  ZORV_AUDIO_FRAME pcm{};
  // A decode that reports success but hands back no samples also counts as a failure.
  if (ZORV_AudioDec_Decode(decoder, frame, static_cast<int32_t>(size), &pcm) != 0 || pcm.data == nullptr) return false;
  *hash = PictureHash(pcm.data, pcm.length);
  return true;
}

}  // namespace road
