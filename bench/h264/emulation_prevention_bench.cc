// InsertEmulationPrevention against memcpy of the same bytes in the same run: the
// stream ring copies every slice payload through it. Counters: MB/s of each and
// their ratio (goal: at least 0.5 of memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "cardmodel/encoder/slice_encoder.h"
#include "driver/h264/emulation_prevention.h"
#include "h264/test_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> RandomPayload() {
  std::vector<uint8_t> bytes(1 << 20);  // the largest payload the ring takes (20-bit length)
  std::mt19937 rng(3);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Slice data of the model encoder, about 1 MiB as the ring sees it: repeated
// rounds of an I_PCM picture of 352 x 288, an Intra 16x16 I picture and a P
// picture of 704 x 576.
std::vector<uint8_t> EncoderPayload() {
  struct Picture {
    int width, height, t;
    bool intra;
  };
  const Picture pictures[] = {{352, 288, 0, true}, {704, 576, 0, true}, {704, 576, 5, false}};
  std::vector<uint8_t> all;
  std::vector<uint8_t> buffer(cardmodel::kSliceBufferBytes);
  h264test::I420 recon[2] = {h264test::I420(704, 576), h264test::I420(704, 576)};
  cardmodel::SliceEncoder encoder;
  int toggle = 0;
  for (int round = 0; all.size() < (1u << 20); ++round) {
    for (Picture p : pictures) {
      p.t += 11 * round;
      const h264test::I420 input = h264test::MovingPattern(p.width, p.height, p.t);
      const h264test::I420 reference = recon[toggle].Crop(p.width, p.height);
      h264test::I420 out(p.width, p.height);
      const cardmodel::EncodeParams params{static_cast<uint32_t>(p.width / 16), static_cast<uint32_t>(p.height / 16),
                                           p.intra, 17, 28};
      const uint32_t bits =
          encoder.Encode(params, input.View(), reference.View(), out.MutableView(), buffer.data(), buffer.size());
      if (p.width == 704) {
        toggle ^= 1;
        recon[toggle] = out;
      }
      all.insert(all.end(), buffer.begin() + 4, buffer.begin() + (bits + 32) / 32 * 4);
    }
  }
  return all;
}

void Compare(benchmark::State& state, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(payload.size() * 3 / 2 + 16);
  double epSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(capdrv::InsertEmulationPrevention(out.data(), payload.data(), payload.size()));
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    std::memcpy(out.data(), payload.data(), payload.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    epSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double megabytes = static_cast<double>(payload.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["ep_MBps"] = megabytes / epSeconds;
  state.counters["memcpy_MBps"] = megabytes / copySeconds;
  state.counters["ratio_to_memcpy"] = copySeconds / epSeconds;
}

void BM_EmulationPreventionRandom(benchmark::State& state) {
  static const std::vector<uint8_t> payload = RandomPayload();
  Compare(state, payload);
}

void BM_EmulationPreventionSliceData(benchmark::State& state) {
  static const std::vector<uint8_t> payload = EncoderPayload();
  Compare(state, payload);
}

BENCHMARK(BM_EmulationPreventionRandom);
BENCHMARK(BM_EmulationPreventionSliceData);

}  // namespace

BENCHMARK_MAIN();
