// The display road of one 704x576 picture, each against its reference in the
// same run (interleaved, so that both see the same machine load):
//   ShowFrame into a 1280x720 window (upload, YUV to RGB, stretch) and
//   Yuv420ToRgb24 against libswscale doing the same conversion;
//   CopyYv12 and PackYuy2 against memcpy of the bytes they write.
// ratio = reference time / our time (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "colour_conversion.h"
#include "display/display_fixture.h"
#include "platform/display/display_controls.h"
#include "platform/display/window.h"
#include "video_render.h"
#include "video_render_copy.h"

namespace {

constexpr uint32_t kWidth = 704, kHeight = 576;

using Clock = std::chrono::steady_clock;

// Times one call on the steady clock; each loop adds these per side, so neither total includes the
// other side's time or the benchmark loop's own bookkeeping.
template <class F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Ratio {
  double ours = 0, reference = 0;
  // Turns summed seconds into calls per second for each side and their quotient; for example, 100
  // iterations with ours totalling 0.2 s and the reference 0.3 s report 500/s, 333/s and a ratio
  // of 1.5.
  void Report(benchmark::State& state, const char* oursName, const char* referenceName) {
    const double n = static_cast<double>(state.iterations());
    state.counters[oursName] = n / ours;
    state.counters[referenceName] = n / reference;
    state.counters["ratio"] = reference / ours;
  }
};

// The plane offsets used below read this as planar 4:2:0, with Y at 0 (704x576 = 405504 bytes),
// then U at 405504 and V at 506880, each 352x288.
std::vector<uint8_t> Picture() { return zorv::test::TestPicture(kWidth, kHeight, 7); }

SwsContext* Scaler(int outWidth, int outHeight, AVPixelFormat out) {
  // SWS_POINT picks nearest-neighbour sampling, so the reference does the conversion and any
  // stretch with the cheapest libswscale filter.
  return sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, outWidth, outHeight, out, SWS_POINT, nullptr, nullptr,
                        nullptr);
}

void Scale(SwsContext* sws, const std::vector<uint8_t>& p, uint8_t* out, int outStride) {
  const uint8_t* planes[3] = {p.data(), p.data() + kWidth * kHeight, p.data() + kWidth * kHeight * 5 / 4};
  // Chroma rows are half the luma width, matching the 352-wide chroma planes.
  const int strides[3] = {int(kWidth), int(kWidth / 2), int(kWidth / 2)};
  uint8_t* dst[1] = {out};
  const int dstStride[1] = {outStride};
  sws_scale(sws, planes, strides, 0, kHeight, dst, dstStride);
}

void BM_ShowFrameInto1280x720(benchmark::State& state) {
  // The display setting and the desktop reset come before the window is created, so that the
  // window and the render device see them.
  setenv("ZORV_DISPLAY", "headless", 1);
  plat::ResetDesktop();
  const std::vector<uint8_t> picture = Picture();
  plat::HWND window = plat::CreateWindowA("bench", plat::WS_POPUP | plat::WS_VISIBLE, 100, 100, 1280, 720);
  VideoRender render;
  if (render.Open(window, kWidth, kHeight) < 0) {
    state.SkipWithError("no device opened");
    return;
  }
  // BGR0 writes 4 bytes per pixel, hence the stride of 1280*4 and the buffer of 1280*720*4 =
  // 3686400 bytes.
  SwsContext* sws = Scaler(1280, 720, AV_PIX_FMT_BGR0);
  std::vector<uint8_t> out(1280 * 720 * 4);
  Ratio r;
  for (auto _ : state) {
    r.ours += Seconds([&] { benchmark::DoNotOptimize(render.ShowFrame(picture.data(), kWidth, kHeight, nullptr, nullptr, nullptr)); });
    r.reference += Seconds([&] {
      Scale(sws, picture, out.data(), 1280 * 4);
      benchmark::ClobberMemory();
    });
  }
  sws_freeContext(sws);
  plat::DestroyWindow(window);
  r.Report(state, "ShowFrame_per_s", "libswscale_per_s");
}

void BM_Yuv420ToRgb24(benchmark::State& state) {
  const std::vector<uint8_t> p = Picture();
  SwsContext* sws = Scaler(kWidth, kHeight, AV_PIX_FMT_BGR24);
  // BGR24 writes 3 bytes per pixel: 704*576*3 = 1216512 bytes for each side.
  std::vector<uint8_t> ours(kWidth * kHeight * 3), theirs(ours.size());
  Ratio r;
  for (auto _ : state) {
    r.ours += Seconds([&] {
      Yuv420ToRgb24(ours.data(), kWidth * 3, p.data(), p.data() + kWidth * kHeight, p.data() + kWidth * kHeight * 5 / 4,
                    kWidth, kWidth / 2, kWidth, kHeight);
      benchmark::ClobberMemory();
    });
    r.reference += Seconds([&] {
      Scale(sws, p, theirs.data(), kWidth * 3);
      benchmark::ClobberMemory();
    });
  }
  sws_freeContext(sws);
  r.Report(state, "Yuv420ToRgb24_per_s", "libswscale_per_s");
}

// A surface-like destination: 64-byte aligned rows of a 32-byte multiple pitch.
struct Surface {
  // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
  // 64; for example, 100 bytes becomes 128. The sizes used here (608256 and 811008) are already
  // multiples.
  explicit Surface(size_t bytes) : memory(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) & ~size_t{63}))) {
    std::memset(memory, 0, bytes);
  }
  ~Surface() { std::free(memory); }
  uint8_t* memory;
};

void BM_CopyYv12(benchmark::State& state) {
  const std::vector<uint8_t> p = Picture();
  // The reference copies the whole picture, the same 608256 bytes that CopyYv12 writes at a pitch
  // of kWidth.
  Surface surface(p.size()), reference(p.size());
  Ratio r;
  for (auto _ : state) {
    r.ours += Seconds([&] {
      CopyYv12(surface.memory, kWidth, kWidth, kHeight, p.data(), p.data() + kWidth * kHeight,
               p.data() + kWidth * kHeight * 5 / 4);
      benchmark::ClobberMemory();
    });
    r.reference += Seconds([&] {
      std::memcpy(reference.memory, p.data(), p.size());
      benchmark::ClobberMemory();
    });
  }
  r.Report(state, "CopyYv12_per_s", "memcpy_per_s");
}

void BM_PackYuy2(benchmark::State& state) {
  const std::vector<uint8_t> p = Picture();
  // YUY2 takes 2 bytes per pixel, 811008 bytes in all, which is more than the 608256-byte picture
  // holds; the memcpy reference therefore copies from a filler buffer of that size.
  const size_t bytes = size_t{kWidth} * 2 * kHeight;
  std::vector<uint8_t> source(bytes, 1);
  Surface surface(bytes), reference(bytes);
  Ratio r;
  for (auto _ : state) {
    r.ours += Seconds([&] {
      PackYuy2(surface.memory, kWidth * 2, kWidth, kHeight, p.data(), p.data() + kWidth * kHeight,
               p.data() + kWidth * kHeight * 5 / 4);
      benchmark::ClobberMemory();
    });
    r.reference += Seconds([&] {
      std::memcpy(reference.memory, source.data(), bytes);
      benchmark::ClobberMemory();
    });
  }
  r.Report(state, "PackYuy2_per_s", "memcpy_per_s");
}

// The unit only sets how the times are printed; the per-second counters and ratios do not depend
// on it.
BENCHMARK(BM_ShowFrameInto1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv420ToRgb24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyYv12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackYuy2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
