// Helpers for tests of the audio exports: handles, PCM as bytes, audio units
// and frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZORV_MediaKit.h"
#include "support/frames.h"

namespace zorv::test {

// One audio codec handle, released at the end of the scope.
class AudioHandle {
 public:
  AudioHandle() { ZORV_AudioDec_Init(&handle_); }
  ~AudioHandle() { ZORV_AudioDec_Release(handle_); }
  AudioHandle(const AudioHandle&) = delete;
  AudioHandle& operator=(const AudioHandle&) = delete;
  void* get() const { return handle_; }

  // Encodes PCM bytes as one frame; the frame is copied out of the handle.
  int Encode(uint16_t codec, const Bytes& pcm, uint32_t timeStamp, Bytes& frame) {
    ZORV_AUDIO_FRAME in{8000, 1, 16, codec, static_cast<uint32_t>(pcm.size()),
                        const_cast<uint8_t*>(pcm.data())};
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 99;
    const int r = ZORV_AudioEnc_Encode(handle_, &in, timeStamp, &out, &length);
    frame = out == nullptr ? Bytes() : Bytes(out, out + length);
    return r;
  }

  // Decodes one frame; PCM is copied out of the handle.
  int Decode(const Bytes& frame, Bytes& pcm, ZORV_AUDIO_FRAME* info = nullptr) {
    ZORV_AUDIO_FRAME out{};
    const int r = ZORV_AudioDec_Decode(handle_, frame.data(), static_cast<int32_t>(frame.size()), &out);
    pcm = out.data == nullptr ? Bytes() : Bytes(out.data, out.data + out.length);
    if (info != nullptr) *info = out;
    return r;
  }

 private:
  void* handle_ = nullptr;
};

inline Bytes PcmBytes(const std::vector<int16_t>& samples) {
  Bytes out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) StoreLE16(out.data() + 2 * i, static_cast<uint16_t>(samples[i]));
  return out;
}

inline std::vector<int16_t> PcmSamples(const Bytes& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(LoadLE16(bytes.data() + 2 * i));
  return out;
}

// The payload of an audio record: a start code (three or four bytes), the unit
// byte and the codec id, then the data.
inline Bytes AudioUnit(uint8_t codec, const Bytes& data, bool longStartCode = false,
                       uint8_t unitByte = ZORV_UNIT_AUDIO) {
  Bytes out = longStartCode ? Bytes{0, 0, 0, 1, unitByte, codec} : Bytes{0, 0, 1, unitByte, codec};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes AudioFrame(const std::vector<Record>& records) { return MakeFrame(ZORV_KIND_AUDIO, 0, records); }

}  // namespace zorv::test
