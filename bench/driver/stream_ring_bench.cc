// StreamRingWriteFrame against InsertEmulationPrevention alone on the same
// slices in the same run: the ring's own work around the copy (reservation,
// the frame's chip data through the transfer block, the record, statistics,
// the hand-over to a waiting request) should cost little beside it. The
// reference copies each slice to the next place of a 4 MiB area as the ring
// does, so that both meet the same memory. Counters: MB/s of each and their
// ratio (goal: at least 0.9).
//
// The slices are the card model's encoder output for pictures of its own
// pattern: an I_PCM picture of 352x288 at QP 28, Intra 16x16 I pictures and P
// pictures of 704x576 at QP 28 and 36.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_card.h"
#include "cardmodel/encoder/slice_encoder.h"
#include "cardmodel/input_scaler.h"
#include "driver/h264/emulation_prevention.h"
#include "driver/stream_ring/stream_ring.h"

namespace {

using Clock = std::chrono::steady_clock;
using capdrv::bench::BenchCard;

std::vector<std::vector<uint8_t>> ModelSlices() {
  struct Shot {
    int width, height;
    bool intra;
    uint32_t qp;
  };
  const Shot shots[] = {{352, 288, true, 28}, {704, 576, true, 28}, {704, 576, false, 28},
                        {704, 576, true, 36}, {704, 576, false, 36}};
  std::vector<std::vector<uint8_t>> slices;
  cardmodel::SliceEncoder encoder;
  std::vector<uint8_t> out(cardmodel::kSliceBufferBytes);
  for (uint64_t frame = 0; frame < 8; ++frame) {
    cardmodel::InputPicture reference;
    for (const Shot& s : shots) {
      const cardmodel::InputPicture input = cardmodel::ScaleForEncoder(
          cardmodel::MovingPattern(1, frame * 3 + (s.intra ? 0 : 1), 720, 576), s.width, s.height, {});
      if (reference.width != s.width) reference = cardmodel::InputPicture(s.width, s.height);
      cardmodel::InputPicture reconstruction(s.width, s.height);
      const cardmodel::EncodeParams params{static_cast<uint32_t>(s.width / 16), static_cast<uint32_t>(s.height / 16),
                                           s.intra, 0, s.qp};
      const uint32_t bits = encoder.Encode(params, input.View(), reference.View(), reconstruction.MutableView(),
                                           out.data(), out.size());
      slices.emplace_back(out.begin(), out.begin() + (bits + 32) / 32 * 4);
      reference = std::move(reconstruction);
    }
  }
  return slices;
}

void BM_StreamRingWriteFrameAgainstEmulationPrevention(benchmark::State& state) {
  BenchCard card;
  static const std::vector<std::vector<uint8_t>> slices = ModelSlices();
  const uint8_t header[8] = {0, 0, 0, 1, 0x21, 0x9A, 0x40, 0x00};
  std::vector<uint8_t> area(capdrv::kRingDataBytes + cardmodel::kSliceBufferBytes * 2, 0xAA);
  size_t at = 0;
  double ringSeconds = 0;
  double epSeconds = 0;
  size_t bytes = 0;
  // The side that runs second finds the slice in the caches the first brought
  // it into: the two take turns at going first.
  bool ringFirst = true;
  const auto timeRing = [&](const std::vector<uint8_t>& slice) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(capdrv::StreamRingWriteFrame(0, sizeof header, header, static_cast<kernel::ULONG>(slice.size()),
                                                          slice.data(), capdrv::kUnitPSlice, 0, 1000, card.ext));
    ringSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
  };
  const auto timeEp = [&](const std::vector<uint8_t>& slice) {
    const auto t0 = Clock::now();
    if (at + slice.size() * 3 / 2 + 1024 > capdrv::kRingDataBytes) at = 0;
    at += capdrv::InsertEmulationPrevention(area.data() + at, slice.data(), slice.size()) * 3 / 2 + 1024;
    benchmark::ClobberMemory();
    epSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    for (const std::vector<uint8_t>& slice : slices) {
      if (ringFirst) {
        timeRing(slice);
        timeEp(slice);
      } else {
        timeEp(slice);
        timeRing(slice);
      }
      ringFirst = !ringFirst;
      bytes += slice.size();
      capdrv::bench::MarkAllRead(card.ext);
    }
  }
  state.counters["ring_MBps"] = static_cast<double>(bytes) / 1e6 / ringSeconds;
  state.counters["ep_MBps"] = static_cast<double>(bytes) / 1e6 / epSeconds;
  state.counters["ratio_to_ep"] = epSeconds / ringSeconds;
  state.counters["bytes_per_unit"] = static_cast<double>(bytes) / static_cast<double>(state.iterations() * slices.size());
}

BENCHMARK(BM_StreamRingWriteFrameAgainstEmulationPrevention)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
