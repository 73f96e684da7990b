// SET_VIDEO_INPUT, SET_MV and SET_SNAPSHOT: one channel's record each, fields
// selected by the request's flags, ORed into the stored flags.
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/control/config_frame.h"
#include "driver/control/control_handlers.h"
#include "driver/control/spin_lock_held.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/picture_tables.h"
#include "driver/snapshot/jpeg_header.h"
#include "driver/snapshot/snapshot_engine.h"

namespace capdrv {

namespace {

constexpr ULONG kRegAudioControl = 0x404C;
constexpr ULONG kAudioSlotRelease = 1u << 17;
constexpr ULONG kRegSnapshotFetchMode = 0xD0F8;
constexpr ULONG kMaxSnapshotSizeCode = 7;
constexpr ULONG kAudioModePulsed = 3;

}  // namespace

// Bit 17 of the audio control register set and cleared again: the chip
// releases the audio slot it holds.
void PulseForAudioMode(DEVICE_EXTENSION* ext, ULONG mode) {
  if (mode != kAudioModePulsed) return;
  SpinLockHeld held(&ext->ConfigLock);
  if (!ext->Live.LiveAudio && !ext->Live.InStreamAudio) {
    SetRegisterBits(ext->Registers, kRegAudioControl, kAudioSlotRelease);
    ClearRegisterBits(ext->Registers, kRegAudioControl, kAudioSlotRelease);
  }
}

NTSTATUS SetVideoInput(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  const RequestView v = ViewOf(irp);
  ZORV_VIDEO_INPUT_CONFIG req;
  LoadWords(v.buffer, &req);
  if (!ChannelInRange(req.Channel)) return STATUS_INVALID_PARAMETER;
  const ULONG c = req.Channel;
  const ULONG flags = req.PendingFlags;
  ZORV_VIDEO_INPUT_CONFIG& stored = ext->VideoInput[c];
  stored.PendingFlags |= flags;
  if (FlagSet(flags, 0)) {
    // One standard for the whole card.
    for (ZORV_VIDEO_INPUT_CONFIG& input : ext->VideoInput) input.Standard = req.Standard;
    if (req.Standard == kStandard525) SetStandard525(c, ext->Registers);
    else SetStandard625(c, ext->Registers);
  }
  for (int i = 0; i < kVideoAdjustments; ++i) {
    if (FlagSet(flags, 1 + i)) stored.Adjustment[i] = req.Adjustment[i];
  }
  if (FlagSet(flags, 11)) {
    stored.Word9 = req.Word9;
    // Under the encoder lock: the scheduler sets the scaler for each picture
    // it starts, and this must not land between its setting and the start.
    SpinLockHeld held(&ext->EncoderLock);
    const ZORV_ENCODER_CONFIG& main = ext->MainConfig[c];
    const PictureSize size = PictureSizeFor(stored.Standard, main.Resolution);
    SetupScaler(ext->Registers, size.width, size.height, 0, 0, 0, c, main.Enable);
  }
  if (FlagSet(flags, 12)) stored.Word10 = req.Word10;
  ApplyPictureAdjust(c, ext);
  return ReturnAfterApply(v, information, [&](UCHAR* out) { StoreWords(out, ext->VideoInput[c]); });
}

NTSTATUS SetMotionVectors(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  const RequestView v = ViewOf(irp);
  const ULONG c = WordAt(v.buffer, 0);
  if (!ChannelInRange(c)) return STATUS_INVALID_PARAMETER;
  ZORV_MV_CONFIG req;
  LoadWords(v.buffer, &req);
  ZORV_MV_CONFIG& stored = ext->MvConfig[c];
  stored.Flags |= req.Flags;
  if (FlagSet(req.Flags, 0)) stored.Enable = req.Enable;
  for (int i = 0; i < 4; ++i) {
    if (FlagSet(req.Flags, 1 + i)) stored.Kept[i] = req.Kept[i];
  }
  if (FlagSet(req.Flags, 5)) {
    stored.Parameter = req.Parameter;
    std::memcpy(stored.Words, req.Words, sizeof stored.Words);
  }
  return ReturnAfterApply(v, information, [&](UCHAR* out) { StoreWords(out, ext->MvConfig[c]); });
}

namespace {

// The flagged snapshot settings, in their order. Caller holds the tick lock:
// the snapshot engine runs in the tick.
void ApplySnapshot(DEVICE_EXTENSION* ext, ULONG c, const ZORV_SNAPSHOT_CONFIG& req) {
  const LONG bit = static_cast<LONG>(1u << c);
  const ULONG flags = req.Flags;
  ZORV_SNAPSHOT_CONFIG& stored = ext->SnapshotConfig[c];
  SnapshotSchedule& schedule = ext->Snapshots;
  stored.Flags |= flags;
  if (FlagSet(flags, 0)) {
    stored.Periodic = req.Periodic;
    if (req.Periodic) {
      if (!InterlockedRead(&schedule.PeriodicMask)) {
        ResetJpegPorts(ext);
        InitSnapshotEngine(ext);
      }
      InterlockedOr(&schedule.PeriodicMask, bit);
    } else {
      InterlockedAnd(&schedule.PeriodicMask, ~bit);
    }
  }
  if (FlagSet(flags, 1)) {
    stored.SizeCode = AtMost(req.SizeCode, kMaxSnapshotSizeCode);
    SetResolutionMode(ext->Registers, ext->RegisterShadow, c, stored.SizeCode);
  }
  if (FlagSet(flags, 3)) stored.QualityScale = BoundedQualityScale(req.QualityScale);
  if (FlagSet(flags, 4)) stored.Kept5 = req.Kept5;
  if (FlagSet(flags, 5)) stored.CommandBit = req.CommandBit;
  if (FlagSet(flags, 8)) {
    stored.Rate = AtLeast(req.Rate, 1);
    // In 64 bits: four times a rate of 2^30 or more does not fit 32.
    schedule.Period[c] = static_cast<ULONG>(1000 / (4 * static_cast<ULONGLONG>(stored.Rate)));
    InterlockedExchange(&schedule.DueMask, InterlockedRead(&schedule.PeriodicMask));
  }
  if (FlagSet(flags, 10)) stored.Kept8 = req.Kept8;
  if (FlagSet(flags, 11)) stored.Kept9 = req.Kept9;
  if (FlagSet(flags, 12)) stored.Kept10 = req.Kept10;
  if (FlagSet(flags, 13)) {
    stored.FetchMode = req.FetchMode;
    WriteRegister(ext->Registers, kRegSnapshotFetchMode, req.FetchMode ? 1 : 0);
  }
}

}  // namespace

NTSTATUS SetSnapshot(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  const RequestView v = ViewOf(irp);
  ZORV_SNAPSHOT_CONFIG req;
  LoadWords(v.buffer, &req);
  if (!ChannelInRange(req.Channel)) return STATUS_INVALID_PARAMETER;
  const ULONG c = req.Channel;
  {
    SpinLockHeld tick(&ext->TickLock);
    ApplySnapshot(ext, c, req);
  }
  return ReturnAfterApply(v, information, [&](UCHAR* out) { StoreWords(out, ext->SnapshotConfig[c]); });
}

}  // namespace capdrv
