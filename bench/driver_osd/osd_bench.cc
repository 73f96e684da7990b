// UpdateOsd drawing the widest date and time line (88 blocks: 2 block rows of
// 44 columns in the large size) against the 89 bare WindowTransferWrite calls
// that carry the same bytes to the same places (its descriptor and its
// blocks), in the same run and under the encoder lock as the encode-done path
// holds it. The engine's own work (the local time, the template, the glyphs,
// the interleave, two pool blocks) should cost little beside the transfers.
// Counters (medians of 2000 rounds): the time of each, their ratio (goal: at
// least 0.95), the two 2816-byte pool blocks the line takes alone and the
// ratio without them, and the 99th percentile of the encoder-lock hold of an
// UpdateOsd call that draws the line (its median is osd_us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "cardmodel/card_model.h"
#include "driver/capdrv.h"
#include "driver/chip_access.h"
#include "driver/device_extension.h"
#include "driver/osd/date_line.h"
#include "driver/osd/osd_engine.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace capdrv;

struct OsdBenchCard {
  OsdBenchCard() {
    NTSTATUS status;
    driver = LoadedDriver::Load("\\Driver\\Capdrv", DriverEntry, &status);
    pnp = std::make_unique<PnpDevice>(*driver);
    pnp->Add();
    const CM_RESOURCE_LIST resources = model.Resources();
    pnp->Start(resources, resources);
    ext = ExtensionOf(pnp->FunctionalDevice());
    const std::string link = NarrowString(ext->LinkName);
    DeviceHandle::Open(client, "\\\\.\\" + link.substr(link.rfind('\\') + 1), &handle);
  }
  ~OsdBenchCard() {
    handle->Close();
    pnp->Remove();
  }
  cardmodel::CardModel model;
  std::unique_ptr<LoadedDriver> driver;
  std::unique_ptr<PnpDevice> pnp;
  UserProcess client{{"admin", true, false}};
  std::unique_ptr<DeviceHandle> handle;
  DEVICE_EXTENSION* ext = nullptr;
};

// The default fields (18 characters) and 40 more: ((58 + 1) x 3) / 4 = 44 columns.
const UCHAR kWideTemplate[] = "\x01\x04\x05\x06\x08\x0A\x0B camera 1 entrance hall north side 12   ";
static_assert(sizeof kWideTemplate - 1 == 7 + 40);

void BM_UpdateOsdLineAgainstBareTransfers(benchmark::State& state) {
  OsdBenchCard card;
  DEVICE_EXTENSION* ext = card.ext;
  ext->MainConfig[0].Resolution = 6;
  OsdState& osd = ext->Osd[kOsdMain];
  osd.Switch[0] = 1;
  std::memset(osd.Window[0][0].Data, 0, 260);
  std::memcpy(osd.Window[0][0].Data + 4, kWideTemplate, sizeof kWideTemplate);

  // The same line laid out once, for the bare transfers.
  UCHAR line[kOsdLineBytes] = {};
  std::memcpy(line + 4, "20110217Thu 074935 camera 1 entrance hall north side 12   ", 58);
  std::vector<UCHAR> bands(kOsdWorkBytes), blocks(kOsdWorkBytes);
  OsdLineLayout layout;
  LayoutDateLine(line, 0, bands.data(), blocks.data(), &layout, OsdFontSize::kLarge, OsdLayout::kFullWidth, kOsdStreamMain);
  if (layout.blockCount != kOsdLineBlocks) state.SkipWithError("the line is not 88 blocks wide");
  UCHAR descriptor[12];
  for (int i = 0; i < 3; ++i) std::memcpy(descriptor + 4 * i, &layout.words[i], 4);

  std::vector<double> osds, bares, pools;
  for (auto _ : state) {
    KIRQL old;
    KeAcquireSpinLock(&ext->EncoderLock, &old);
    const auto t2 = Clock::now();
    WindowTransferWrite(ext->MemoryWindow, ext->Registers, layout.descriptor.page, layout.descriptor.address,
                        descriptor, sizeof descriptor);
    for (ULONG n = 0; n < layout.blockCount; ++n) {
      WindowTransferWrite(ext->MemoryWindow, ext->Registers, layout.block[n].page, layout.block[n].address,
                          layout.blocks + kOsdBlockBytes * n, kOsdBlockBytes);
    }
    const auto t3 = Clock::now();
    KeReleaseSpinLock(&ext->EncoderLock, old);

    KeAcquireSpinLock(&ext->EncoderLock, &old);
    const auto t0 = Clock::now();
    UpdateOsd(ext, 0, kOsdMain, 5000);  // the main stream's call draws at each new second
    const auto t1 = Clock::now();
    KeReleaseSpinLock(&ext->EncoderLock, old);

    // The two pool blocks the line takes, alone.
    const auto p0 = Clock::now();
    void* bandsBlock = ExAllocatePoolWithTag(NonPagedPool, kOsdWorkBytes, kTagOsdDrawBands);
    void* blocksBlock = ExAllocatePoolWithTag(NonPagedPool, kOsdWorkBytes, kTagOsdDrawBlocks);
    std::memset(bandsBlock, 0, kOsdWorkBytes);
    std::memset(blocksBlock, 0, kOsdWorkBytes);
    ExFreePoolWithTag(bandsBlock, kTagOsdDrawBands);
    ExFreePoolWithTag(blocksBlock, kTagOsdDrawBlocks);
    pools.push_back(std::chrono::duration<double>(Clock::now() - p0).count());
    osds.push_back(std::chrono::duration<double>(t1 - t0).count());
    bares.push_back(std::chrono::duration<double>(t3 - t2).count());
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  state.counters["osd_us"] = 1e6 * median(osds);
  state.counters["bare_us"] = 1e6 * median(bares);
  state.counters["ratio"] = median(bares) / median(osds);
  state.counters["pool_us"] = 1e6 * median(pools);
  state.counters["ratio_without_pool"] = median(bares) / (median(osds) - median(pools));
  std::sort(osds.begin(), osds.end());
  state.counters["hold_p99_us"] = 1e6 * osds[osds.size() * 99 / 100];
}
BENCHMARK(BM_UpdateOsdLineAgainstBareTransfers)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
