// The snapshot engine and the on-screen display on an opened model card, fed
// whatever the configuration requests may leave in their state (snapshot
// settings, capture requests, date lines, bitmap windows with any descriptor,
// format and length), then run: periodic ticks on virtual time, encode-done
// calls for either stream, and the model drawing the windows it was given,
// with stalled ports and transfer blocks now and then. Nothing may read or
// write outside a buffer, and every lock and request stays balanced.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>

#include "cardmodel/card_stall.h"
#include "cardmodel/osd_overlay.h"
#include "driver/chip_access.h"
#include "driver/osd/osd_engine.h"
#include "driver/snapshot/snapshot_engine.h"
#include "driver/time_base.h"
#include "tests/driver/card_fixture.h"
#include "tests/driver/osd_fixture.h"
#include "tests/driver/snapshot_fixture.h"

namespace {

using namespace capdrv;

// Chip addresses the client's windows name stay within 32 MiB, as the fitted
// memory does, so that the sparse model memory stays bounded over a run.
constexpr ULONG kChipAddressMask = 0x1FFFFFF;

struct Card {
  plat::VirtualClock clock{plat::VirtualClock::Options{0, true, 0}};
  std::unique_ptr<kernel::LoadedDriver> driver;
  std::unique_ptr<capdrv::testing::OpenedCard> card;
};

Card& TheCard() {
  static Card* card = [] {
    auto* c = new Card;
    c->clock.RegisterCurrentThread();
    c->driver = capdrv::testing::LoadCapdrv();
    c->card = std::make_unique<capdrv::testing::OpenedCard>(*c->driver, cardmodel::CardModel::Board(8));
    if (!c->card->Open()) abort();
    capdrv::testing::CaptureChannels(c->card->Ext(), 0xF, 6);
    c->clock.SetAutoAdvance(false);
    c->clock.UnregisterCurrentThread();
    c->clock.WaitIdle();
    return c;
  }();
  return *card;
}

void EncodeDone(DEVICE_EXTENSION* ext, ULONG c) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  WriteRegister(ext->Registers, kRegOsdTable, 0x47F);
  const ULONG ms = GetMilliseconds();
  UpdateOsd(ext, c, kOsdMain, ms);
  UpdateOsd(ext, c, kOsdSub, ms);
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

void StoreWindow(DEVICE_EXTENSION* ext, FuzzedDataProvider& in) {
  const ULONG c = in.ConsumeIntegralInRange<ULONG>(0, 15);
  const ULONG stream = in.ConsumeIntegralInRange<ULONG>(0, 1);
  const ULONG window = in.ConsumeIntegralInRange<ULONG>(0, 7);
  KIRQL old;
  KeAcquireSpinLock(&ext->EncoderLock, &old);
  OsdWindowRecord& w = ext->Osd[stream].Window[c][window];
  w.Format = in.ConsumeIntegralInRange<ULONG>(0, 3);
  w.DescriptorAddress = in.ConsumeIntegral<ULONG>() & kChipAddressMask;
  w.DescriptorPage = in.ConsumeBool() ? w.DescriptorAddress >> 19 : in.ConsumeIntegral<ULONG>();
  for (ULONG& word : w.Descriptor) word = in.ConsumeIntegral<ULONG>();
  const ULONG base = in.ConsumeIntegral<ULONG>() & kChipAddressMask;
  const ULONG step = in.ConsumeIntegralInRange<ULONG>(0, 0x1000);
  for (ULONG k = 0; k < kOsdChunkTargets; ++k) {
    w.Targets[k].Address = (base + step * k) & kChipAddressMask;
    w.Targets[k].Page = w.Targets[k].Address >> 19;
  }
  w.DataLength = in.ConsumeIntegralInRange<ULONG>(0, kOsdDataBytes);
  const std::string bytes = in.ConsumeRandomLengthString(256);
  std::memcpy(w.Data, bytes.data(), bytes.size());
  ext->Osd[stream].Enable[c][window] = in.ConsumeIntegral<ULONG>();
  ext->Osd[stream].ChangeMask[c] |= 1u << window;
  KeReleaseSpinLock(&ext->EncoderLock, old);
}

void Step(Card& card, FuzzedDataProvider& in) {
  DEVICE_EXTENSION* ext = card.card->Ext();
  cardmodel::CardModel& model = card.card->Model();
  switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0: {
      const ULONG c = in.ConsumeIntegralInRange<ULONG>(0, 15);
      if (in.ConsumeBool()) {
        capdrv::testing::SwitchSnapshotsOff(ext, c);
        break;
      }
      capdrv::testing::SnapshotSetting s;
      s.sizeCode = in.ConsumeIntegral<ULONG>() % 9;
      s.quality = in.ConsumeIntegral<ULONG>();
      s.rate = in.ConsumeIntegral<ULONG>();
      s.fetchMode = in.ConsumeBool();
      s.commandBit = in.ConsumeIntegralInRange<ULONG>(0, 40);
      capdrv::testing::SwitchSnapshotsOn(ext, c, s);
      break;
    }
    case 1:
      capdrv::testing::RequestCapture(ext, in.ConsumeIntegral<ULONG>(), in.ConsumeIntegral<ULONG>() % 9);
      break;
    case 2:
      capdrv::testing::SwitchOsdLine(ext, in.ConsumeIntegralInRange<ULONG>(0, 15), in.ConsumeIntegralInRange<ULONG>(0, 1),
                             in.ConsumeIntegral<UCHAR>());
      break;
    case 3: {
      const ULONG c = in.ConsumeIntegralInRange<ULONG>(0, 15);
      const ULONG stream = in.ConsumeIntegralInRange<ULONG>(0, 1);
      const auto x = in.ConsumeIntegral<USHORT>();
      const auto y = in.ConsumeIntegral<USHORT>();
      const std::string tmpl = in.ConsumeRandomLengthString(300);
      capdrv::testing::SetOsdLine(ext, c, stream, x, y, std::vector<UCHAR>(tmpl.begin(), tmpl.end()));
      break;
    }
    case 4:
      StoreWindow(ext, in);
      break;
    case 5:
      card.clock.AdvanceMs(4 * in.ConsumeIntegralInRange(1, 30));
      break;
    case 6: {
      const ULONG c = in.ConsumeIntegralInRange<ULONG>(0, 15);
      ext->MainConfig[c].Resolution = in.ConsumeIntegralInRange<ULONG>(0, 9);
      ext->SubConfig[c].Resolution = in.ConsumeIntegralInRange<ULONG>(0, 9);
      EncodeDone(ext, c);
      const bool sub = in.ConsumeBool();
      cardmodel::InputPicture picture(sub ? 352 : 704, sub ? 288 : 576);
      cardmodel::DrawOsdWindows(model, static_cast<int>(c), sub, &picture);
      break;
    }
    case 7:
      model.SetJpegStall(in.ConsumeBool());
      model.SetStall(cardmodel::Stall::kTransferBlock, in.ConsumeBool());
      break;
    case 8:
      card.clock.AdvanceMs(1000);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Card& card = TheCard();
  DEVICE_EXTENSION* ext = card.card->Ext();
  ResetSnapshotOpenState(ext);
  ResetOsdOpenState(ext);
  InitOsdDescriptors(ext);
  FuzzedDataProvider in(data, size);
  for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) Step(card, in);
  // Whatever was left running comes to rest: no port, capture or stall stays.
  card.card->Model().SetJpegStall(false);
  card.card->Model().SetStall(cardmodel::Stall::kTransferBlock, false);
  for (ULONG c = 0; c < 16; ++c) capdrv::testing::SwitchSnapshotsOff(ext, c);
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&ext->Capture.Request), 0);
  card.clock.AdvanceMs(4 * 10);
  return 0;
}
