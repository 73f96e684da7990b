// Preview pictures: the tick finds the channels whose picture is done, the
// finished buffer gets its chroma moved where the size needs it, and the
// channel's preview record goes to a waiting WAIT_LIVE request or waits for
// the next one.
#include <cstring>

#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/parked_requests.h"
#include "driver/user_address.h"

namespace capdrv {

namespace {

constexpr ULONG kRegSelectChannel = 0xE08;
constexpr ULONG kRegChannelSignal = 0xEE0;
constexpr ULONG kPreviewDoneBits = 0xFFFF;

// Size codes 4 and 5 (a full-width picture of half the lines): the chip puts
// the chroma after a luma area of twice the height; it belongs right after
// the luma.
void MoveChroma(PUCHAR kernel, ULONG sizeCode, ULONG standard) {
  if (sizeCode != 4 && sizeCode != 5) return;
  const size_t w = sizeCode == 4 ? 704 : 720;
  const size_t h = standard == kStandard525 ? 240 : 288;
  std::memmove(kernel + w * h, kernel + w * 2 * h, w * h / 2);
}

}  // namespace

void PreviewTick(DEVICE_EXTENSION* ext, ULONG milliseconds) {
  PUCHAR r = ext->Registers;
  const ULONG done = ReadRegister(r, kRegChannelBits) & kPreviewDoneBits;
  for (ULONG c = 0; c < kChannels; ++c) {
    if (!((done >> c) & 1)) continue;
    WriteRegister(r, kRegChannelBits, 1u << c);
    WriteRegister(r, kRegEventAck, 1u << (c + 5));
    ++ext->InterruptCounters[CounterPreview(static_cast<int>(c))];
    const ULONG finished = GetPreviewBufferBit(r, c) ^ 1;  // the one the chip is not filling
    KIRQL old;
    KeAcquireSpinLock(&ext->ConfigLock, &old);
    void* user = ext->Live.Current[c].user[finished];
    PUCHAR kernel = ext->Live.Current[c].kernel[finished];
    KeReleaseSpinLock(&ext->ConfigLock, old);
    OnPreviewFrame(c, user, kernel, milliseconds, ext);
  }
}

void OnPreviewFrame(ULONG c, void* user, PUCHAR kernel, ULONG milliseconds, DEVICE_EXTENSION* ext) {
  if (!((InterlockedRead(&ext->Live.PreviewEnabled) >> c) & 1)) return;
  const ULONG chipTime = ReadChipTime(ext->Registers);
  KIRQL old;
  KeAcquireSpinLock(&ext->ConfigLock, &old);
  const ULONG sizeCode = ext->PreviewConfig[c].SizeCode;
  const ULONG standard = ext->VideoInput[c].Standard;
  KeReleaseSpinLock(&ext->ConfigLock, old);
  if (kernel) MoveChroma(kernel, sizeCode, standard);
  const ULONG signal = WriteThenReadIndirectRegister(ext->Registers, kRegSelectChannel, c, kRegChannelSignal);

  KeAcquireSpinLock(&ext->ConfigLock, &old);
  ZORV_LIVE_RECORD& record = ext->Live.Preview[c];
  record.Milliseconds = milliseconds;
  ++record.Count;
  record.ChipTime = chipTime;
  record.UserAddress = UserAddressOf(user);
  record.Signal = signal;
  IRP* waiting = HandOverLiveRecord(c, kLiveKindPreview, ext);
  KeReleaseSpinLock(&ext->ConfigLock, old);
  if (waiting) CompleteParkedRequest(ext, waiting, STATUS_SUCCESS, kLiveRecordBytes);
}

}  // namespace capdrv
