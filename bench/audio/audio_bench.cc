// Samples per second of each audio encoder and decoder through the exports,
// against libavcodec's codec on the same samples in the same run (counter
// "x_ffmpeg": our rate over libavcodec's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "ZORV_MediaKit.h"
#include "audio/audio_test_support.h"
#include "audio/speech_synth.h"

namespace {

using zorv::test::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSamples = 8000;  // one second of audio per iteration
constexpr size_t kPacketPadding = 64;  // libavcodec reads a little past a packet's end

const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> speech = zorv::test::SpeechLike(kSamples, 77);
  return speech;
}

struct CodecCase {
  uint16_t id;
  AVCodecID av;
};

const CodecCase* FindCase(int64_t id) {
  static const CodecCase cases[] = {{ZORV_CODEC_G711A, AV_CODEC_ID_PCM_ALAW},
                                    {ZORV_CODEC_G711U, AV_CODEC_ID_PCM_MULAW},
                                    {ZORV_CODEC_G726, AV_CODEC_ID_ADPCM_G726LE},
                                    {ZORV_CODEC_IMA_ADPCM, AV_CODEC_ID_ADPCM_IMA_WAV}};
  for (const CodecCase& c : cases) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// A libavcodec encoder or decoder context for 8000 Hz mono.
class AvContext {
 public:
  AvContext(AVCodecID id, bool encoder) {
    const AVCodec* codec = encoder ? avcodec_find_encoder(id) : avcodec_find_decoder(id);
    if (codec == nullptr) throw std::runtime_error("libavcodec lacks the codec");
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->sample_rate = 8000;
    av_channel_layout_default(&ctx_->ch_layout, 1);
    ctx_->sample_fmt = encoder ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx_->bit_rate = id == AV_CODEC_ID_ADPCM_G726LE ? 32000 : 0;
    ctx_->bits_per_coded_sample = id == AV_CODEC_ID_ADPCM_G726LE || id == AV_CODEC_ID_ADPCM_IMA_WAV ? 4 : 0;
    ctx_->block_align = id == AV_CODEC_ID_ADPCM_IMA_WAV ? 128 : 0;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) throw std::runtime_error("libavcodec cannot open it");
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~AvContext() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  AvContext(const AvContext&) = delete;
  AvContext& operator=(const AvContext&) = delete;

  // Encodes `count` samples (the encoder's frame size, or any for PCM laws).
  size_t Encode(const int16_t* samples, int count) {
    frame_->nb_samples = count;
    frame_->format = ctx_->sample_fmt;
    av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
    if (av_frame_get_buffer(frame_, 0) < 0) throw std::runtime_error("no frame buffer");
    std::memcpy(frame_->data[0], samples, static_cast<size_t>(count) * 2);
    size_t bytes = 0;
    if (avcodec_send_frame(ctx_, frame_) < 0) throw std::runtime_error("encode failed");
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
      bytes += static_cast<size_t>(packet_->size);
      av_packet_unref(packet_);
    }
    av_frame_unref(frame_);
    return bytes;
  }

  // Decodes one packet; returns the samples it gave.
  size_t Decode(const uint8_t* data, size_t size) {
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(size);
    if (avcodec_send_packet(ctx_, packet_) < 0) throw std::runtime_error("decode failed");
    size_t samples = 0;
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      samples += static_cast<size_t>(frame_->nb_samples);
      av_frame_unref(frame_);
    }
    return samples;
  }

  int FrameSize() const { return ctx_->frame_size; }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// Samples per second of `pass` (which handles kSamples samples), run for at
// least a quarter of a second.
double RateOf(const std::function<void()>& pass) {
  const Clock::time_point start = Clock::now();
  uint64_t passes = 0;
  double seconds = 0;
  do {
    pass();
    ++passes;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.25);
  return static_cast<double>(passes) * kSamples / seconds;
}

// Runs the benchmark loop over ours, then the reference, and sets the counters.
void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& reference) {
  const Clock::time_point start = Clock::now();
  for (auto _ : state) ours();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double ourRate = static_cast<double>(state.iterations()) * kSamples / seconds;
  const double referenceRate = RateOf(reference);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
  state.counters["ffmpeg_samples_per_s"] = referenceRate;
  state.counters["x_ffmpeg"] = ourRate / referenceRate;
}

void BM_AudioEncode(benchmark::State& state) {
  const CodecCase& c = *FindCase(state.range(0));
  AvContext reference(c.av, true);
  // Both code in frames of the reference encoder's size (40 ms where it takes any).
  const int chunk = reference.FrameSize() > 0 ? reference.FrameSize() : 320;
  const std::vector<int16_t> speech(Speech().begin(), Speech().begin() + kSamples / chunk * chunk);
  const Bytes pcm = zorv::test::PcmBytes(speech);
  void* handle = nullptr;
  ZORV_AudioEnc_Init(&handle);
  size_t sink = 0;
  auto ours = [&] {
    for (size_t pos = 0; pos < pcm.size(); pos += 2 * static_cast<size_t>(chunk)) {
      ZORV_AUDIO_FRAME in{8000, 1, 16, c.id, static_cast<uint32_t>(2 * chunk), const_cast<uint8_t*>(&pcm[pos])};
      uint8_t* frame = nullptr;
      uint32_t length = 0;
      ZORV_AudioEnc_Encode(handle, &in, 0, &frame, &length);
      sink += length;
    }
  };
  auto theirs = [&] {
    for (size_t pos = 0; pos < speech.size(); pos += static_cast<size_t>(chunk)) {
      sink += reference.Encode(&speech[pos], chunk);
    }
  };
  Compare(state, ours, theirs);
  benchmark::DoNotOptimize(sink);
  state.counters["frame_samples"] = chunk;
  ZORV_AudioEnc_Release(handle);
}

// Coded bytes of one second for each decoder: our encoder's output, or random
// IMA ADPCM blocks (with valid step indices) where we have no encoder.
Bytes CodedSecond(uint16_t codec) {
  Bytes coded;
  if (codec == ZORV_CODEC_IMA_ADPCM) {
    zorv::test::SignalRandom rng(78);
    coded.resize((kSamples + 248) / 249 * 128);
    for (size_t i = 0; i < coded.size(); ++i) coded[i] = static_cast<uint8_t>(rng.Next());
    for (size_t b = 0; b < coded.size(); b += 128) {
      coded[b + 2] = static_cast<uint8_t>(coded[b + 2] % 89);
      coded[b + 3] = 0;  // reserved; libavcodec refuses blocks where it is not 0
    }
    return coded;
  }
  zorv::test::AudioHandle enc;
  Bytes frame;
  enc.Encode(codec, zorv::test::PcmBytes(Speech()), 0, frame);
  return Bytes(frame.begin() + 33, frame.end());
}

void BM_AudioDecode(benchmark::State& state) {
  const CodecCase& c = *FindCase(state.range(0));
  Bytes coded = CodedSecond(c.id);
  // Packets of 40 ms (G.711, G.726) or one block (IMA ADPCM), the same for both.
  const size_t packet = c.id == ZORV_CODEC_IMA_ADPCM ? 128 : (c.id == ZORV_CODEC_G726 ? 160 : 320);
  std::vector<Bytes> frames;
  for (size_t pos = 0; pos < coded.size(); pos += packet) {
    const Bytes part(coded.begin() + pos, coded.begin() + std::min(coded.size(), pos + packet));
    frames.push_back(zorv::test::AudioFrame({{static_cast<uint8_t>(c.id), zorv::test::AudioUnit(static_cast<uint8_t>(c.id), part)}}));
  }
  coded.resize(coded.size() + kPacketPadding);
  AvContext reference(c.av, false);
  void* handle = nullptr;
  ZORV_AudioDec_Init(&handle);
  size_t sink = 0;
  auto ours = [&] {
    for (const Bytes& f : frames) {
      ZORV_AUDIO_FRAME out{};
      ZORV_AudioDec_Decode(handle, f.data(), static_cast<int32_t>(f.size()), &out);
      sink += out.length;
    }
  };
  const size_t codedBytes = coded.size() - kPacketPadding;
  auto theirs = [&] {
    for (size_t pos = 0; pos < codedBytes; pos += packet) {
      sink += reference.Decode(&coded[pos], std::min(packet, codedBytes - pos));
    }
  };
  Compare(state, ours, theirs);
  benchmark::DoNotOptimize(sink);
  ZORV_AudioDec_Release(handle);
}

void EncoderArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("codec")->Arg(ZORV_CODEC_G711A)->Arg(ZORV_CODEC_G711U)->Arg(ZORV_CODEC_G726);
}
void DecoderArgs(benchmark::internal::Benchmark* b) {
  EncoderArgs(b);
  b->Arg(ZORV_CODEC_IMA_ADPCM);
}

}  // namespace

BENCHMARK(BM_AudioEncode)->Apply(EncoderArgs)->UseRealTime();
BENCHMARK(BM_AudioDecode)->Apply(DecoderArgs)->UseRealTime();
BENCHMARK_MAIN();
