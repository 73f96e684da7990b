// The object behind every audio encoder and decoder handle: frames and unframes
// audio and dispatches to the codecs (16-bit PCM copied as is, G.711 A-law and
// µ-law, G.726 at 32 kbit/s, IMA ADPCM decoding). One work buffer holds what a
// call hands out; encoding and decoding on one handle share it and one G.726
// state, so successive frames of a stream continue one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "g711.h"
#include "g726.h"
#include "zorv_types.h"

namespace zorv {

class AudioCodec {
 public:
  static constexpr uint32_t kWorkBufferSize = 20480;
  // Header, record head and the five-byte audio unit prefix ahead of the codes.
  static constexpr uint32_t kFramePrefixSize = 33;
  static constexpr uint32_t kMaxCodedBytes = kWorkBufferSize - kFramePrefixSize;

  AudioCodec();
  AudioCodec(const AudioCodec&) = delete;
  AudioCodec& operator=(const AudioCodec&) = delete;

  // Codes input's PCM as input's codec into one audio frame in the work buffer.
  int Encode(const ZORV_AUDIO_FRAME& input, uint32_t timeStamp, uint8_t** frame, uint32_t* length);

  // Decodes every audio unit of a frame (which has the magic) into PCM in the
  // work buffer; output has been preset by the caller.
  int Decode(const uint8_t* frame, size_t length, ZORV_AUDIO_FRAME& output);

 private:
  g726::G726State& G726();  // resets the state at the handle's first G.726 use
  const uint8_t* OutOfWork(const uint8_t* data, size_t length, std::unique_ptr<uint8_t[]>& copy) const;
  int DecodeUnit(uint8_t codec, const uint8_t* data, size_t length, uint32_t& pcmBytes);

  bool g726Started_ = false;
  g726::G726State g726State_{};
  const g711::Tables& g711_;
  uint8_t work_[kWorkBufferSize];
};

}  // namespace zorv
