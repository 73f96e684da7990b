// Pictures per second of the 704x576 fixture through ZORV_VideoDec_Decode,
// against libavcodec's H.264 decoder used directly on the same NAL units, with
// the same settings (one thread, low delay). BM_DecodeRatio runs both in turn
// within each iteration and reports mediakit / libavcodec as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "ZORV_MediaKit.h"
#include "support/frames.h"
#include "support/h264_fixture.h"

namespace {

using zorv::test::Bytes;
using Clock = std::chrono::steady_clock;

const zorv::test::H264Fixture& Fixture() {
  static const zorv::test::H264Fixture f = zorv::test::LoadH264Fixture("d1");
  if (f.frames.empty()) std::abort();
  return f;
}

class MediakitDecoder {
 public:
  MediakitDecoder() { ZORV_VideoDec_Init(&handle_); }
  ~MediakitDecoder() { ZORV_VideoDec_Release(handle_); }
  // Decodes the whole fixture; the pictures it gave.
  int DecodeAll() {
    int pictures = 0;
    for (const Bytes& frame : Fixture().frames) {
      ZORV_VIDEO_PICTURE pic{};
      if (ZORV_VideoDec_Decode(handle_, frame.data(), static_cast<int32_t>(frame.size()), &pic) == 0) {
        benchmark::DoNotOptimize(pic.data[0]);
        ++pictures;
      }
    }
    return pictures;
  }

 private:
  void* handle_ = nullptr;
};

// libavcodec fed the frames' records as packets made ahead of time.
class LibavcodecDecoder {
 public:
  LibavcodecDecoder() {
    av_log_set_level(AV_LOG_QUIET);  // its "no frame!" for each parameter set
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context_, codec, nullptr) != 0) std::abort();
    frame_ = av_frame_alloc();
    for (const Bytes& f : Fixture().frames) {
      zorv::WalkRecords(f.data(), f.size(), [&](const zorv::NalRecord& r) {
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, static_cast<int>(r.length));
        std::copy_n(r.payload, r.length, p->data);
        packets_.push_back(p);
        return true;
      });
    }
  }
  ~LibavcodecDecoder() {
    for (AVPacket* p : packets_) av_packet_free(&p);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  int DecodeAll() {
    int pictures = 0;
    for (AVPacket* p : packets_) {
      avcodec_send_packet(context_, p);
      while (avcodec_receive_frame(context_, frame_) == 0) {
        benchmark::DoNotOptimize(frame_->data[0][0]);
        av_frame_unref(frame_);
        ++pictures;
      }
    }
    return pictures;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<AVPacket*> packets_;
};

template <class Decoder>
void BM_Decode(benchmark::State& state) {
  Decoder decoder;
  int64_t pictures = 0;
  for (auto _ : state) pictures += decoder.DecodeAll();
  state.SetItemsProcessed(pictures);
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode<MediakitDecoder>)->Name("BM_MediakitDecode")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode<LibavcodecDecoder>)->Name("BM_LibavcodecDecode")->Unit(benchmark::kMillisecond);

void BM_DecodeRatio(benchmark::State& state) {
  MediakitDecoder ours;
  LibavcodecDecoder reference;
  Clock::duration oursTime{}, referenceTime{};
  int64_t oursPictures = 0, referencePictures = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    oursPictures += ours.DecodeAll();
    auto t1 = Clock::now();
    referencePictures += reference.DecodeAll();
    auto t2 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
  }
  const auto perSecond = [](int64_t n, Clock::duration d) {
    return static_cast<double>(n) / std::chrono::duration<double>(d).count();
  };
  const double oursRate = perSecond(oursPictures, oursTime);
  const double referenceRate = perSecond(referencePictures, referenceTime);
  state.counters["mediakit_pps"] = oursRate;
  state.counters["libavcodec_pps"] = referenceRate;
  state.counters["ratio"] = oursRate / referenceRate;
}
BENCHMARK(BM_DecodeRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
