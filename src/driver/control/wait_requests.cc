// WAIT_EVENT, WAIT_LIVE, WAIT_SNAPSHOT, WAIT_MOTION, WAIT_STATUS_EVENT,
// GET_STATUS_EVENT and CAPTURE_PICTURE, and the hand-overs of their data.
#include "driver/control/wait_requests.h"

#include <atomic>

#include "driver/control/config_frame.h"
#include "driver/control/control_handlers.h"
#include "driver/control/spin_lock_held.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/parked_requests.h"
#include "driver/snapshot/snapshot_engine.h"

namespace capdrv {

namespace {

std::atomic<void (*)(DEVICE_EXTENSION*, int)> parkHook{nullptr};

constexpr ULONG kCaptureInputBytes = 16;  // words 0-3
constexpr ULONG kCaptureTakesRequest = 1u << 0;
constexpr ULONG kCaptureTakesSizeCode = 1u << 1;

// Takes what is ready into the request's buffer: its byte count, or 0.
using TakeReady = ULONG (*)(DEVICE_EXTENSION* ext, IRP* irp);

struct MaskedKind {
  ParkedSlot slot;
  PDRIVER_CANCEL cancel;
  TakeReady take;
  bool (*ready)(DEVICE_EXTENSION* ext);
};

// Clears the lowest channel of mask that is set and was still set when it
// was cleared (another reader may take it first): the channel, or -1.
int TakeLowestChannel(volatile LONG* mask) {
  for (;;) {
    const int c = LowestSetBit(static_cast<ULONG>(InterlockedRead(mask)));
    if (c < 0) return -1;
    const LONG bit = static_cast<LONG>(1u << c);
    if (InterlockedAnd(mask, ~bit) & bit) return c;
  }
}

// The ready bit and the record are taken in one hold of the configuration
// lock that the live paths change them under (live/live_paths.h).
ULONG TakeLive(DEVICE_EXTENSION* ext, IRP* irp) { return TakeReadyLiveRecord(irp, ext); }
bool LiveReady(DEVICE_EXTENSION* ext) {
  return InterlockedRead(&ext->Live.LiveAudioReady) | InterlockedRead(&ext->Live.PreviewReady);
}

ULONG TakeSnapshot(DEVICE_EXTENSION* ext, IRP* irp) {
  const int c = TakeLowestChannel(&ext->Snapshots.ReadyMask);
  return c >= 0 ? FillSnapshotRecord(static_cast<ULONG>(c), irp, ext) : 0;
}
bool SnapshotReady(DEVICE_EXTENSION* ext) { return InterlockedRead(&ext->Snapshots.ReadyMask) != 0; }

const MaskedKind kLiveKind{kSlotLive, CancelWaitLive, TakeLive, LiveReady};
const MaskedKind kSnapshotKind{kSlotSnapshot, CancelWaitSnapshot, TakeSnapshot, SnapshotReady};

// The request takes what is ready, or parks; what a producer made ready
// between the look and the park found no request, so the request looks again
// and, finding data, takes itself (or a newer request of its kind) back.
NTSTATUS TakeOrPark(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information, const MaskedKind& kind) {
  if (const ULONG n = kind.take(ext, irp)) {
    *information = n;
    return STATUS_SUCCESS;
  }
  if (auto hook = parkHook.load()) hook(ext, kind.slot);
  ParkRequest(ext, kind.slot, irp, kind.cancel);
  while (kind.ready(ext)) {
    IRP* parked = TakeParkedRequest(ext, kind.slot);
    if (!parked) break;  // a producer or a cancel has it
    if (const ULONG n = kind.take(ext, parked)) {
      CompleteParkedRequest(ext, parked, STATUS_SUCCESS, n);
      break;
    }
    ParkRequest(ext, kind.slot, parked, kind.cancel);  // another reader was first
  }
  return STATUS_PENDING;
}

// The oldest unread motion entry; a reader more than a ring behind goes on
// at the oldest entry still held. Caller holds the motion lock.
ULONG TakeMotionLocked(DEVICE_EXTENSION* ext, UCHAR* out) {
  MotionRing& m = ext->Motion;
  if (m.WriteCount == m.ReadCount) return 0;
  if (m.WriteCount - m.ReadCount > kMotionEntries) m.ReadCount = m.WriteCount - kMotionEntries;
  StoreWords(out, m.Entry[m.ReadCount % kMotionEntries]);
  ++m.ReadCount;
  return sizeof(ZORV_MOTION_RECORD);
}

ULONG StatusRecordInto(const DEVICE_EXTENSION* ext, UCHAR* out) {
  std::memcpy(out, ext->Status.Record.Bytes, sizeof ext->Status.Record.Bytes);
  return sizeof(ZORV_STATUS_EVENT_RECORD);
}

bool HandOverMasked(DEVICE_EXTENSION* ext, ULONG channel, volatile LONG* mask, const MaskedKind& kind) {
  if (IRP* parked = TakeParkedRequest(ext, kind.slot)) {
    // The record goes to the request straight away; a ready bit of another
    // channel stays for the next request.
    InterlockedOr(mask, static_cast<LONG>(1u << channel));
    if (const ULONG n = kind.take(ext, parked)) {
      CompleteParkedRequest(ext, parked, STATUS_SUCCESS, n);
      return true;
    }
    ParkRequest(ext, kind.slot, parked, kind.cancel);
    return false;
  }
  InterlockedOr(mask, static_cast<LONG>(1u << channel));
  return false;
}

}  // namespace

void SetWaitParkHook(void (*hook)(DEVICE_EXTENSION*, int)) { parkHook.store(hook); }

NTSTATUS WaitEvent(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  SpinLockHeld held(&ext->EventLogLock);
  ZORV_EVENT_RECORD record{};
  if (!EventLogTakeOldest(&ext->Events, &record)) return ParkRequest(ext, kSlotEvent, irp, CancelWaitEvent);
  StoreEventRecord(record, SystemBufferOf(irp));
  *information = sizeof record;
  return STATUS_SUCCESS;
}

NTSTATUS WaitLive(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  return TakeOrPark(ext, irp, information, kLiveKind);
}

NTSTATUS WaitSnapshot(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  // The tick rewrites the snapshot records: they are copied under its lock.
  SpinLockHeld tick(&ext->TickLock);
  return TakeOrPark(ext, irp, information, kSnapshotKind);
}

NTSTATUS WaitMotion(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  SpinLockHeld held(&ext->MotionLock);
  const ULONG n = TakeMotionLocked(ext, SystemBufferOf(irp));
  if (!n) return ParkRequest(ext, kSlotMotion, irp, CancelWaitMotion);
  *information = n;
  return STATUS_SUCCESS;
}

NTSTATUS WaitStatusEvent(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  SpinLockHeld held(&ext->MotionLock);
  if (!ext->Status.New) return ParkRequest(ext, kSlotStatus, irp, CancelWaitStatusEvent);
  ext->Status.New = FALSE;
  *information = StatusRecordInto(ext, SystemBufferOf(irp));
  return STATUS_SUCCESS;
}

NTSTATUS GetStatusEvent(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR* information) {
  SpinLockHeld held(&ext->MotionLock);
  *information = StatusRecordInto(ext, SystemBufferOf(irp));
  return STATUS_SUCCESS;
}

NTSTATUS CapturePicture(DEVICE_EXTENSION* ext, IRP* irp, ULONG_PTR*) {
  const RequestView v = ViewOf(irp);
  if (v.inputLength < kCaptureInputBytes) return STATUS_INVALID_PARAMETER;
  ZORV_PICTURE_RECORD& capture = ext->Capture;
  const ULONG channel = WordAt(v.buffer, 0);
  const ULONG flags = WordAt(v.buffer, 1);
  // The capture runs in the tick; and the request parks within the same hold
  // of the tick lock as it stores its request, so that an older request's
  // cancel, which clears the stored request while the older is the one
  // parked, cannot come between and leave this one parked with none.
  SpinLockHeld tick(&ext->TickLock);
  if (ChannelInRange(channel)) {
    capture.Channel = channel;
    capture.Flags |= flags;
    if (flags & kCaptureTakesRequest) capture.Request = WordAt(v.buffer, 2);
    if (flags & kCaptureTakesSizeCode) capture.SizeCode = WordAt(v.buffer, 3);
  }
  if (!capture.Request) return STATUS_INVALID_PARAMETER;
  if (auto hook = parkHook.load()) hook(ext, kSlotPicture);
  return ParkRequest(ext, kSlotPicture, irp, CancelCapturePicture);
}

bool HandOverSnapshot(DEVICE_EXTENSION* ext, ULONG channel) {
  return HandOverMasked(ext, channel, &ext->Snapshots.ReadyMask, kSnapshotKind);
}

void HandOverMotion(DEVICE_EXTENSION* ext) {
  IRP* parked = nullptr;
  ULONG n = 0;
  {
    SpinLockHeld held(&ext->MotionLock);
    if (ext->Motion.WriteCount == ext->Motion.ReadCount) return;
    parked = TakeParkedRequest(ext, kSlotMotion);
    if (parked) n = TakeMotionLocked(ext, SystemBufferOf(parked));
  }
  if (parked) CompleteParkedRequest(ext, parked, STATUS_SUCCESS, n);
}

void HandOverStatusEvent(DEVICE_EXTENSION* ext, const ZORV_STATUS_EVENT_RECORD& record) {
  IRP* parked = nullptr;
  {
    SpinLockHeld held(&ext->MotionLock);
    ext->Status.Record = record;
    parked = TakeParkedRequest(ext, kSlotStatus);
    if (parked) StatusRecordInto(ext, SystemBufferOf(parked));
    ext->Status.New = parked ? FALSE : TRUE;
  }
  if (parked) CompleteParkedRequest(ext, parked, STATUS_SUCCESS, sizeof(ZORV_STATUS_EVENT_RECORD));
}

}  // namespace capdrv
