// The live records: their defaults at START, their copies into WAIT_LIVE
// requests, and WAIT_LIVE's hand-over of a record that waits for it.
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/parked_requests.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

// Stores the record's ten words little-endian into the request's system buffer, which must hold at
// least 40 bytes. It sets the request's Information to 40 and returns 40.
ULONG CopyRecord(const ZORV_LIVE_RECORD& record, IRP* irp) {
  const auto* words = reinterpret_cast<const ULONG*>(&record);
  auto* out = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  for (int i = 0; i < kLiveRecordWords; ++i) zorv::StoreLE32(out + 4 * i, words[i]);
  irp->IoStatus.Information = kLiveRecordBytes;
  return kLiveRecordBytes;
}

// Takes the lowest channel of a ready mask; -1 when none is set.
int TakeLowest(volatile LONG* mask) {
  for (;;) {
    const LONG bits = InterlockedRead(mask);
    const int c = LowestSetBit(static_cast<ULONG>(bits));
    if (c < 0) return -1;
    // The exchange clears only bit c, and only while the mask still reads as it did. If another
    // processor changed it in between, the loop starts over with the new value. For example,
    // 0b1010 gives c = 1 and stores 0b1000.
    if (InterlockedCompareExchange(mask, bits & ~(1 << c), bits) == bits) return c;
  }
}

}  // namespace

ULONG CopyLiveAudioRecord(ULONG c, IRP* irp, DEVICE_EXTENSION* ext) { return CopyRecord(ext->Live.Audio[c], irp); }
ULONG CopyPreviewRecord(ULONG c, IRP* irp, DEVICE_EXTENSION* ext) { return CopyRecord(ext->Live.Preview[c], irp); }

IRP* HandOverLiveRecord(ULONG c, ULONG kind, DEVICE_EXTENSION* ext) {
  const bool audio = kind == kLiveKindAudio;
  // A parked request takes the record at once. Without one, the channel's ready bit is set
  // instead, and TakeReadyLiveRecord copies the record for the next WAIT_LIVE.
  IRP* waiting = TakeParkedRequest(ext, kSlotLive);
  if (!waiting) InterlockedOr(audio ? &ext->Live.LiveAudioReady : &ext->Live.PreviewReady, 1 << c);
  else if (audio) CopyLiveAudioRecord(c, waiting, ext);
  else CopyPreviewRecord(c, waiting, ext);
  return waiting;
}

// Ready audio is served before ready preview, and the lowest channel first within each kind. The
// lock keeps a completion from rewriting the record while it is copied.
ULONG TakeReadyLiveRecord(IRP* irp, DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->ConfigLock, &old);
  ULONG bytes = 0;
  int c = TakeLowest(&ext->Live.LiveAudioReady);
  if (c >= 0) {
    bytes = CopyLiveAudioRecord(static_cast<ULONG>(c), irp, ext);
    // OnAudioBuffer kept the slot held while its record waited. Now that the record is handed out,
    // the pulse lets the chip write into it again.
    ReleaseAudioSlots(ext->Registers);  // the slot the record named is free again
  } else if ((c = TakeLowest(&ext->Live.PreviewReady)) >= 0) {
    bytes = CopyPreviewRecord(static_cast<ULONG>(c), irp, ext);
  }
  KeReleaseSpinLock(&ext->ConfigLock, old);
  return bytes;
}

void ReloadPreviewBuffers(ULONG c, DEVICE_EXTENSION* ext) {
  PreviewBuffers& current = ext->Live.Current[c];
  for (int k = 0; k < 2; ++k) {
    current.kernel[k] = ext->PreviewBuffer[k][c];
    // Read atomically: cleanup may be forgetting the user address.
    current.user[k] = InterlockedCompareExchangePointer(&ext->PreviewBufferUser[k][c], nullptr, nullptr);
    // Only the low 32 bits of the physical address are kept, because SetPreviewBufferAddresses
    // writes each buffer as one register word.
    current.physical[k] = static_cast<ULONG>(ext->PreviewBufferPhysical[k][c].QuadPart);
  }
}

void ResetLiveRecords(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->ConfigLock, &old);
  LivePaths& live = ext->Live;
  for (LONG* mask : {&live.LiveAudio, &live.InStreamAudio, &live.PreviewEnabled, &live.PreviewReady}) {
    InterlockedExchange(mask, 0);
  }
  for (ULONG c = 0; c < kChannels; ++c) {
    // Zeroing restarts Count at 0. Source's high half, the sample rate, stays 0 until the preview
    // programming writes it.
    live.Audio[c] = {};
    live.Audio[c].Kind = kLiveKindAudio;
    live.Audio[c].Source = kLiveSourceAudio;
    live.Audio[c].Channel = c;
    live.Preview[c] = {};
    live.Preview[c].Kind = kLiveKindPreview;
    live.Preview[c].Source = kLiveSourcePreview;
    live.Preview[c].Channel = c;
    ReloadPreviewBuffers(c, ext);
  }
  KeReleaseSpinLock(&ext->ConfigLock, old);
}

}  // namespace capdrv
