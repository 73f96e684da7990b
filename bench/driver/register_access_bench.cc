// One register access inside a run of the card, through the kernel layer's
// bus call, against the card model's own dispatch of the same access called
// directly (the reference), in the same run: ns per access and the ratio.
// Reads of a plain register and of the transfer block's data words, as a
// unit's chip data transfers make them.
#include <benchmark/benchmark.h>

#include <chrono>

#include "cardmodel/card_model.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using kernel::ULONG;

constexpr ULONG kPlainRegister = 0x210;
constexpr ULONG kPage = 0x30;
constexpr ULONG kTransferData = 0x80000 + 0x4000;
constexpr int kAccesses = 64;

void BM_RegisterReadInARun(benchmark::State& state) {
  cardmodel::CardModel card;
  auto* regs = static_cast<volatile ULONG*>(kernel::MmMapIoSpace(card.BarAddress(), card.BarLength(), kernel::MmNonCached));
  kernel::WRITE_REGISTER_ULONG(regs + kPage / 4, 0x8000);  // the transfer block in the window
  const ULONG offsets[2] = {kPlainRegister, kTransferData};
  double busSeconds = 0;
  double directSeconds = 0;
  ULONG sink = 0;
  for (auto _ : state) {
    {
      kernel::RegisterRun run(regs);
      const auto t0 = Clock::now();
      for (int i = 0; i < kAccesses; ++i) sink += kernel::READ_REGISTER_ULONG(regs + offsets[i & 1] / 4 + (i & 6));
      const auto t1 = Clock::now();
      for (int i = 0; i < kAccesses; ++i) sink += card.MmioRead(offsets[i & 1] + 4 * (i & 6));
      const auto t2 = Clock::now();
      busSeconds += std::chrono::duration<double>(t1 - t0).count();
      directSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  benchmark::DoNotOptimize(sink);
  const double n = static_cast<double>(state.iterations()) * kAccesses;
  state.counters["bus_ns_per_access"] = busSeconds / n * 1e9;
  state.counters["direct_ns_per_access"] = directSeconds / n * 1e9;
  state.counters["ratio_to_direct"] = directSeconds / busSeconds;
  kernel::MmUnmapIoSpace(const_cast<ULONG*>(regs), card.BarLength());
}

BENCHMARK(BM_RegisterReadInARun);

}  // namespace

BENCHMARK_MAIN();
