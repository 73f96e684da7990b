#include "audio_codec.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "ima_adpcm.h"
#include "zorv_errors.h"
#include "zorv_frame_walk.h"

namespace zorv {

namespace {

// PCM crosses the frames as 16-bit little-endian bytes at any alignment; the
// codecs work on s16 arrays. Chunks of this many samples are moved between the
// two (a multiple of two for G.726 and of 249 for IMA ADPCM blocks).
constexpr uint32_t kChunkSamples = 4 * ima_adpcm::kSamplesPerBlock * 2;
static_assert(kChunkSamples % 2 == 0);

// Decodes `units` units of `unitBytes` coded bytes, each giving `unitSamples`
// samples, into little-endian PCM at out.
template <class DecodeChunk>
void DecodeStaged(uint8_t* out, const uint8_t* in, uint32_t units, uint32_t unitBytes,
                  uint32_t unitSamples, DecodeChunk&& decode) {
  const uint32_t perChunk = kChunkSamples / unitSamples;
  int16_t pcm[kChunkSamples];
  for (uint32_t done = 0; done < units; done += perChunk) {
    const uint32_t n = std::min(perChunk, units - done);
    decode(pcm, in + static_cast<size_t>(done) * unitBytes, n);
    uint8_t* dst = out + static_cast<size_t>(done) * unitSamples * 2;
    for (uint32_t i = 0; i < n * unitSamples; ++i) StoreLE16(dst + 2 * i, static_cast<uint16_t>(pcm[i]));
  }
}

// Codes `samples` little-endian PCM samples; `samplesPerByte` is 1 (G.711) or
// 2 (G.726, with an even sample count).
template <class EncodeChunk>
void EncodeStaged(uint8_t* out, const uint8_t* in, uint32_t samples, uint32_t samplesPerByte,
                  EncodeChunk&& encode) {
  int16_t pcm[kChunkSamples];
  for (uint32_t done = 0; done < samples; done += kChunkSamples) {
    const uint32_t n = std::min(kChunkSamples, samples - done);
    const uint8_t* src = in + static_cast<size_t>(done) * 2;
    for (uint32_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(LoadLE16(src + 2 * i));
    encode(out + done / samplesPerByte, pcm, n);
  }
}

}  // namespace

AudioCodec::AudioCodec() : g711_(g711::EnsureTables()) {}

// data, or a copy of it in `copy` when it lies even partly in the work buffer
// (what the handle handed out last), which the call overwrites as it reads.
// Null when that copy cannot be made.
const uint8_t* AudioCodec::OutOfWork(const uint8_t* data, size_t length,
                                     std::unique_ptr<uint8_t[]>& copy) const {
  const std::less<const uint8_t*> before;
  if (length == 0 || !before(data, work_ + kWorkBufferSize) || !before(work_, data + length)) return data;
  copy.reset(new (std::nothrow) uint8_t[length]);
  if (copy != nullptr) std::memcpy(copy.get(), data, length);
  return copy.get();
}

g726::G726State& AudioCodec::G726() {
  if (!g726Started_) {
    g726::Reset(g726State_);
    g726Started_ = true;
  }
  return g726State_;
}

int AudioCodec::Encode(const ZORV_AUDIO_FRAME& input, uint32_t timeStamp, uint8_t** frame,
                       uint32_t* length) {
  const uint32_t inBytes = input.length;
  const uint8_t codec = static_cast<uint8_t>(input.codecId);
  uint64_t n;  // coded bytes
  switch (input.codecId) {
    case ZORV_CODEC_PCM16: n = inBytes; break;
    case ZORV_CODEC_G711A:
    case ZORV_CODEC_G711U: n = inBytes / 2; break;
    case ZORV_CODEC_G726: n = inBytes / 4; break;
    default: return ZORV_ERR_GENERAL;  // IMA ADPCM has no encoder
  }
  // Input that would not fit one frame is refused whole, before any G.726
  // state changes, rather than coded in part.
  if (n > kMaxCodedBytes) return ZORV_ERR_INVALID_ARG;
  if (inBytes > 0 && input.data == nullptr) return ZORV_ERR_INVALID_ARG;
  std::unique_ptr<uint8_t[]> copy;
  const uint8_t* pcm = OutOfWork(input.data, inBytes, copy);
  if (inBytes > 0 && pcm == nullptr) return ZORV_ERR_GENERAL;

  const uint32_t coded = static_cast<uint32_t>(n);
  StoreFrameHeader(work_, MakeFrameHeader(ZORV_KIND_AUDIO, 9 + coded, timeStamp, codec));
  StoreNalHeader(work_ + ZORV_FRAME_HEADER_SIZE, codec, 5 + coded);
  uint8_t* unit = work_ + ZORV_FRAME_HEADER_SIZE + ZORV_NAL_HEADER_SIZE;
  const uint8_t prefix[5] = {0x00, 0x00, 0x01, ZORV_UNIT_AUDIO, codec};
  std::memcpy(unit, prefix, sizeof prefix);
  uint8_t* out = unit + sizeof prefix;

  switch (input.codecId) {
    case ZORV_CODEC_PCM16:
      if (coded > 0) std::memcpy(out, pcm, coded);
      break;
    case ZORV_CODEC_G711A:
      EncodeStaged(out, pcm, coded, 1, [&](uint8_t* o, const int16_t* s, uint32_t k) {
        g711::EncodeALaw(g711_, o, s, k);
      });
      break;
    case ZORV_CODEC_G711U:
      EncodeStaged(out, pcm, coded, 1, [&](uint8_t* o, const int16_t* s, uint32_t k) {
        g711::EncodeULaw(g711_, o, s, k);
      });
      break;
    case ZORV_CODEC_G726: {
      g726::G726State& state = G726();
      EncodeStaged(out, pcm, coded * 2, 2, [&](uint8_t* o, const int16_t* s, uint32_t k) {
        g726::EncodeBlock(state, o, s, k);
      });
      break;
    }
  }
  *frame = work_;
  *length = kFramePrefixSize + coded;
  return ZORV_OK;
}

int AudioCodec::DecodeUnit(uint8_t codec, const uint8_t* data, size_t length, uint32_t& pcmBytes) {
  uint64_t produced;
  switch (codec) {
    case ZORV_CODEC_PCM16: produced = length; break;
    case ZORV_CODEC_G711A:
    case ZORV_CODEC_G711U: produced = 2ull * length; break;
    case ZORV_CODEC_G726: produced = 4ull * length; break;
    case ZORV_CODEC_IMA_ADPCM:
      produced = uint64_t{ima_adpcm::kBlockOutputBytes} * (length / ima_adpcm::kBlockBytes);
      break;
    default: return ZORV_ERR_GENERAL;
  }
  // A frame whose PCM would not fit the work buffer is refused, not cut short.
  if (produced > kWorkBufferSize - pcmBytes) return ZORV_ERR_GENERAL;

  uint8_t* out = work_ + pcmBytes;
  const uint32_t n = static_cast<uint32_t>(length);
  switch (codec) {
    case ZORV_CODEC_PCM16:
      if (n > 0) std::memcpy(out, data, n);
      break;
    case ZORV_CODEC_G711A:
      DecodeStaged(out, data, n, 1, 1, [&](int16_t* s, const uint8_t* c, uint32_t k) {
        g711::DecodeALaw(g711_, s, c, k);
      });
      break;
    case ZORV_CODEC_G711U:
      DecodeStaged(out, data, n, 1, 1, [&](int16_t* s, const uint8_t* c, uint32_t k) {
        g711::DecodeULaw(g711_, s, c, k);
      });
      break;
    case ZORV_CODEC_G726: {
      g726::G726State& state = G726();
      DecodeStaged(out, data, n, 1, 2, [&](int16_t* s, const uint8_t* c, uint32_t k) {
        g726::DecodeBlock(state, s, c, k);
      });
      break;
    }
    case ZORV_CODEC_IMA_ADPCM:
      DecodeStaged(out, data, n / ima_adpcm::kBlockBytes, ima_adpcm::kBlockBytes,
                   ima_adpcm::kSamplesPerBlock, [](int16_t* s, const uint8_t* c, uint32_t k) {
                     uint32_t bytes = 0;
                     ima_adpcm::DecodeBlocks(c, k * ima_adpcm::kBlockBytes, s, &bytes);
                   });
      break;
  }
  pcmBytes += static_cast<uint32_t>(produced);
  return ZORV_OK;
}

int AudioCodec::Decode(const uint8_t* frame, size_t length, ZORV_AUDIO_FRAME& output) {
  std::unique_ptr<uint8_t[]> copy;
  frame = OutOfWork(frame, length, copy);
  if (frame == nullptr) return ZORV_ERR_GENERAL;
  uint32_t pcmBytes = 0;
  int result = ZORV_OK;
  // A record that does not fit ends the walk quietly with what came before it.
  WalkRecords(frame, length, [&](const NalRecord& rec) {
    PrivateUnit unit{};
    if (!FindPrivateUnit(rec.payload, rec.length, ZORV_UNIT_AUDIO, unit)) {
      result = ZORV_ERR_GENERAL;
    } else {
      result = DecodeUnit(unit.subtype, unit.data, unit.length, pcmBytes);
      if (result == ZORV_OK) output.codecId = unit.subtype;
    }
    return result == ZORV_OK;
  });
  if (result != ZORV_OK) {
    output.length = 0;
    output.data = nullptr;
    return result;
  }
  output.length = pcmBytes;
  output.data = work_;
  return ZORV_OK;
}

}  // namespace zorv
