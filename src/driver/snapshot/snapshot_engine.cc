#include "driver/snapshot/snapshot_engine.h"

#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"
#include "driver/snapshot/snapshot_registers.h"
#include "driver/tick_lock.h"
#include "driver/user_address.h"
#include "zorv_le.h"

#include <cstring>

namespace capdrv {

namespace {

constexpr ULONG kChipVersionJpegDma = 0xC012;
constexpr ULONG kRegChipVersionJpeg = 0xB004;

// A packed record of u32 words into a request's buffer, little-endian.
template <class Record>
ULONG StoreRecord(void* buffer, const Record& record) {
  constexpr size_t kWords = sizeof(Record) / 4;
  ULONG words[kWords];
  std::memcpy(words, &record, sizeof record);
  auto* out = static_cast<UCHAR*>(buffer);
  for (size_t i = 0; i < kWords; ++i) zorv::StoreLE32(out + 4 * i, words[i]);
  return sizeof record;
}

}  // namespace

ULONG SnapshotPeriod(ULONG rate) {
  // In 64 bits: four times a rate of 2^30 or more does not fit 32.
  return static_cast<ULONG>(1000 / (4 * static_cast<ULONGLONG>(rate ? rate : 1)));
}

void ResetSnapshotOpenState(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(TickLockOf(ext), &old);
  for (ZORV_SNAPSHOT_CONFIG& config : ext->SnapshotConfig) config = ZORV_SNAPSHOT_CONFIG{};
  SnapshotSchedule& s = ext->Snapshots;
  InterlockedExchange(&s.PeriodicMask, 0);
  InterlockedExchange(&s.DueMask, 0);
  InterlockedExchange(&s.ReadyMask, 0);
  for (ZORV_SNAPSHOT_RECORD& record : ext->Jpeg.Record) record = ZORV_SNAPSHOT_RECORD{};
  ext->Capture = ZORV_PICTURE_RECORD{};
  ext->Jpeg.PictureHeld = FALSE;
  KeReleaseSpinLock(TickLockOf(ext), old);
}

void ResetSnapshotStartState(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(TickLockOf(ext), &old);
  ext->Jpeg.RoundRobin = 0;
  KeReleaseSpinLock(TickLockOf(ext), old);
}

void InitSnapshotEngine(DEVICE_EXTENSION* ext) {
  SnapshotEngine& e = ext->Jpeg;
  for (JpegPort& port : e.Port) port = JpegPort{};
  e.Picture = kPictureStart;
  e.PictureTicks = 0;
  PUCHAR r = ext->Registers;
  if (ReadRegister(r, kRegChipVersionJpeg) >= kChipVersionJpegDma) {
    // The enable register is shared with the interrupt routine's tick mask.
    SynchronizeWithInterrupt(ext, [](DEVICE_EXTENSION* x) {
      SetRegisterBits(x->Registers, kRegInterruptEnable, kJpegInterruptEnable);
    });
    WriteRegister(r, kRegJpegSetup, 0x1000000);
    WriteRegister(r, kRegPictureDmaSetup, 0x25800);
    const auto snapshot = static_cast<ULONG>(ext->SnapshotBufferPhysical.QuadPart);
    WriteRegister(r, kRegPictureDmaAddress, snapshot);
    for (ULONG k = 0; k < kJpegChipBuffers; ++k) {
      WriteRegister(r, kRegJpegDmaAddress + 4 * k, snapshot + kJpegDmaAreaOffset + kJpegBufferBytes * k);
    }
  }
  e.Sequence = 0;
  SnapshotSchedule& s = ext->Snapshots;
  InterlockedExchange(&s.DueMask, 0);
  // Each channel keeps the period of its stored rate: a channel switched on
  // again without a new rate is not due on every tick.
  for (int c = 0; c < kSnapshotChannels; ++c) {
    s.Period[c] = SnapshotPeriod(ext->SnapshotConfig[c].Rate);
    s.TickCount[c] = 0;
  }
}

void ResetJpegPorts(DEVICE_EXTENSION* ext) {
  PUCHAR r = ext->Registers;
  WriteRegister(r, kRegJpegReset, 1);
  WriteRegister(r, kRegJpegReset, 0);
  WriteRegister(r, kRegJpegReset, 0xF8000000);
  WriteRegister(r, kRegJpegReset2, 0x1000000);
}

void SnapshotTick(DEVICE_EXTENSION* ext) {
  if (!ext->JpegBlock || !ext->SnapshotBuffer) return;
  JpegPort0Step(ext);
  JpegPort1Step(ext);
  if (!InterlockedRead(reinterpret_cast<volatile LONG*>(&ext->Capture.Request))) {
    // A capture taken back (its request cancelled) starts afresh next time,
    // and port 0's next snapshot issues a command of its own (an idle port 0
    // has none pending but the capture's).
    if (ext->Jpeg.Port[0].State == kPortIdle) ext->Jpeg.Port[0].CommandPending = FALSE;
    // A transfer it started is over: its done bit must not end the next one.
    if (ext->Jpeg.Picture == kPictureWait) WriteRegister(ext->Registers, kRegInterruptStatus, kPictureDoneBit);
    ext->Jpeg.Picture = kPictureStart;
    ext->Jpeg.PictureTicks = 0;
  } else {
    ext->Jpeg.PictureHeld = FALSE;  // the client asked for the next picture
    if (ext->Jpeg.Port[0].State == kPortIdle) PictureCaptureStep(ext);
  }
  SnapshotSchedule& s = ext->Snapshots;
  const LONG periodic = InterlockedRead(&s.PeriodicMask);
  for (int c = 0; c < kSnapshotChannels; ++c) {
    if (!(periodic & (1 << c))) continue;
    if (++s.TickCount[c] >= s.Period[c]) {
      InterlockedOr(&s.DueMask, 1 << c);
      s.TickCount[c] = 0;
    }
  }
}

ULONG FillSnapshotRecord(ULONG channel, IRP* irp, DEVICE_EXTENSION* ext) {
  ZORV_SNAPSHOT_RECORD record = ext->Jpeg.Record[channel % kSnapshotChannels];
  record.UserAddress = UserAddressOf(
      InterlockedCompareExchangePointer(&ext->JpegBufferUser[channel % kSnapshotChannels], nullptr, nullptr));
  return StoreRecord(irp->AssociatedIrp.SystemBuffer, record);
}

ULONG FillPictureRecord(IRP* irp, DEVICE_EXTENSION* ext) {
  return StoreRecord(irp->AssociatedIrp.SystemBuffer, ext->Capture);
}

}  // namespace capdrv
