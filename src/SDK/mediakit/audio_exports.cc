// The audio encoder and decoder exports: thin C entries over AudioCodec. The
// encoder and decoder handles are objects of one class, so either release
// destroys either.
#include <new>

#include "ZORV_MediaKit.h"
#include "audio_codec.h"

namespace {

// Allocates with nothrow new, so a failed allocation returns ZORV_ERR_GENERAL and leaves *handle
// as it was.
int CreateAudioCodec(void** handle) {
  if (handle == nullptr) return ZORV_ERR_INVALID_ARG;
  zorv::AudioCodec* codec = new (std::nothrow) zorv::AudioCodec;
  if (codec == nullptr) return ZORV_ERR_GENERAL;
  *handle = codec;
  return ZORV_OK;
}

// Deleting a null pointer does nothing, so releasing a null handle still returns ZORV_OK.
int ReleaseAudioCodec(void* handle) {
  delete static_cast<zorv::AudioCodec*>(handle);
  return ZORV_OK;
}

}  // namespace

extern "C" {

int ZORV_AudioEnc_Init(void** handle) { return CreateAudioCodec(handle); }
int ZORV_AudioDec_Init(void** handle) { return CreateAudioCodec(handle); }
int ZORV_AudioEnc_Release(void* handle) { return ReleaseAudioCodec(handle); }
int ZORV_AudioDec_Release(void* handle) { return ReleaseAudioCodec(handle); }

int ZORV_AudioEnc_Encode(void* handle, const ZORV_AUDIO_FRAME* input, uint32_t timeStamp,
                         uint8_t** frame, uint32_t* length) {
  // A null handle is checked before the other arguments. The outputs are cleared before input is
  // checked, so a null input still leaves *frame null and *length 0.
  if (handle == nullptr) return ZORV_ERR_GENERAL;
  if (frame == nullptr || length == nullptr) return ZORV_ERR_INVALID_ARG;
  *frame = nullptr;
  *length = 0;
  if (input == nullptr) return ZORV_ERR_INVALID_ARG;
  return static_cast<zorv::AudioCodec*>(handle)->Encode(*input, timeStamp, frame, length);
}

int ZORV_AudioDec_Decode(void* handle, const uint8_t* frame, int32_t length,
                         ZORV_AUDIO_FRAME* output) {
  if (handle == nullptr) return ZORV_ERR_GENERAL;
  if (frame == nullptr || length <= 0 || output == nullptr) return ZORV_ERR_INVALID_ARG;
  *output = ZORV_AUDIO_FRAME{8000, 1, 16, 1, 0, nullptr};
  const size_t n = static_cast<size_t>(length);
  // The length was checked positive above, so the cast cannot wrap. A frame shorter than four
  // bytes fails the magic test and returns ZORV_ERR_INVALID_ARG.
  if (!ZORV_FRAME_HEADER::HasMagic(frame, n)) return ZORV_ERR_INVALID_ARG;
  return static_cast<zorv::AudioCodec*>(handle)->Decode(frame, n, *output);
}

}  // extern "C"
