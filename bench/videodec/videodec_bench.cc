// Pictures per second of 704x576 fixtures through ZORV_VideoDec_Decode, against
// libavcodec's H.264 decoder used directly on the same NAL units, with the same
// settings (one thread, fed unit by unit, no error concealment). The argument
// picks the fixture: 0 the card's shape (one slice per picture), 1 four slices
// per picture in separate records. BM_DecodeRatio runs both in turn within
// each iteration and reports mediakit / libavcodec as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "ZORV_MediaKit.h"
#include "h264cut/annexb_cut.h"
#include "support/frames.h"
#include "support/h264_fixture.h"

namespace {

using zorv::test::Bytes;
using Clock = std::chrono::steady_clock;

std::vector<Bytes> LoadFrames(int64_t fixture) {
  if (fixture == 0) return zorv::test::LoadH264Fixture("d1").frames;
  return zorv::h264cut::CutIntoFrames(zorv::test::LoadH264Fixture("shape_slices4").annexB, 40);
}

const std::vector<Bytes>& Frames(int64_t fixture) {
  static const std::vector<Bytes> frames[2] = {LoadFrames(0), LoadFrames(1)};
  if (fixture < 0 || fixture > 1 || frames[fixture].empty()) std::abort();
  return frames[fixture];
}

class MediakitDecoder {
 public:
  explicit MediakitDecoder(int64_t fixture) : frames_(Frames(fixture)) { ZORV_VideoDec_Init(&handle_); }
  ~MediakitDecoder() { ZORV_VideoDec_Release(handle_); }
  // Decodes the whole fixture; the pictures it gave.
  int DecodeAll() {
    int pictures = 0;
    for (const Bytes& frame : frames_) {
      ZORV_VIDEO_PICTURE pic{};
      if (ZORV_VideoDec_Decode(handle_, frame.data(), static_cast<int32_t>(frame.size()), &pic) == 0) {
        benchmark::DoNotOptimize(pic.data[0]);
        ++pictures;
      }
    }
    return pictures;
  }

 private:
  const std::vector<Bytes>& frames_;
  void* handle_ = nullptr;
};

// libavcodec fed the frames' records as packets made ahead of time.
class LibavcodecDecoder {
 public:
  explicit LibavcodecDecoder(int64_t fixture) {
    av_log_set_level(AV_LOG_QUIET);  // its "no frame!" for each parameter set
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    context_->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    context_->error_concealment = 0;
    if (avcodec_open2(context_, codec, nullptr) != 0) std::abort();
    frame_ = av_frame_alloc();
    for (const Bytes& f : Frames(fixture)) {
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
  Decoder decoder(state.range(0));
  int64_t pictures = 0;
  for (auto _ : state) pictures += decoder.DecodeAll();
  state.SetItemsProcessed(pictures);
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode<MediakitDecoder>)->Name("BM_MediakitDecode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode<LibavcodecDecoder>)->Name("BM_LibavcodecDecode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeRatio(benchmark::State& state) {
  MediakitDecoder ours(state.range(0));
  LibavcodecDecoder reference(state.range(0));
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
BENCHMARK(BM_DecodeRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
