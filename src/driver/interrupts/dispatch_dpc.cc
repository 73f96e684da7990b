#include "driver/audio_slots.h"
#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"
#include "driver/live/live_paths.h"
#include "driver/motion/motion_paths.h"
#include "driver/parked_requests.h"
#include "driver/requests.h"
#include "driver/scheduler/scheduler.h"
#include "driver/snapshot/snapshot_engine.h"
#include "driver/tick_lock.h"
#include "zorv_le.h"

namespace capdrv {

namespace {

constexpr ULONG kAudioSlotLength = 512;
constexpr ULONG kRegPreviewDma = 0xC02C;
constexpr ULONG kRegStatusPoll = 0x8808;
constexpr LONG kDelayedCaptureTicks = 10;
constexpr LONG kMotionTickPeriod = 10;
constexpr LONG kStatusTickPeriod = 25;

// Counts one tick; true (and the counter back at 0) at the period's end.
bool CountTo(volatile LONG* counter, LONG period) {
  for (;;) {
    LONG old = InterlockedRead(counter);
    LONG next = old + 1 >= period ? 0 : old + 1;
    if (InterlockedCompareExchange(counter, next, old) == old) return next == 0;
  }
}

// Logs the event and hands the oldest unread entry to a waiting WAIT_EVENT.
void LogEvent(DEVICE_EXTENSION* ext, ULONG eventWord, ULONG ms) {
  KIRQL old;
  KeAcquireSpinLock(&ext->EventLogLock, &old);
  EventLogAppend(&ext->Events, eventWord, ms);
  IRP* waiting = TakeParkedRequest(ext, kSlotEvent);
  ZORV_EVENT_RECORD record{};
  bool filled = waiting && EventLogTakeOldest(&ext->Events, &record);
  KeReleaseSpinLock(&ext->EventLogLock, old);
  if (waiting) {
    if (filled) StoreEventRecord(record, waiting->AssociatedIrp.SystemBuffer);
    CompleteParkedRequest(ext, waiting, STATUS_SUCCESS, sizeof(ZORV_EVENT_RECORD));
  }
}

// At the 10th tick after a main-stream request switched capture off: each of
// the 16 port positions takes its channel's two option bytes, then capture
// goes back on for every channel.
void DelayedCaptureEnable(DEVICE_EXTENSION* ext) {
  if (!InterlockedRead(&ext->DelayedCaptureEnable)) return;
  if (!CountTo(&ext->DelayedCaptureTicks, kDelayedCaptureTicks)) return;
  PUCHAR r = ext->Registers;
  for (ULONG n = 0; n < kInputPorts * kPortPositions; ++n) {
    ULONG channel = ext->EncoderLayout.Port[n / kPortPositions].ChannelAt(static_cast<int>(n % kPortPositions));
    ULONG options = ext->MainConfig[channel].Option16;
    ULONG bit = 1u << n;
    if (options & 0xFF) SetRegisterBits(r, 0xD08, bit);
    else ClearRegisterBits(r, 0xD08, bit);
    if (options & 0xFF00) SetRegisterBits(r, 0xD0C, bit);
    else ClearRegisterBits(r, 0xD0C, bit);
  }
  InterlockedExchange(&ext->DelayedCaptureEnable, 0);
  WriteRegister(r, 0x28, 0xFFFF);
}

void PeriodicTick(DEVICE_EXTENSION* ext, ULONG ms) {
  {
    TickLockHeld held(ext);
    DelayedCaptureEnable(ext);
    SnapshotTick(ext);
    TickWork due = CountTick(ext);
    if (due.motionResults) MotionResultsTick(ext, ms);
    PreviewTick(ext, ms);
    if (due.statusEvents) {
      WriteRegister(ext->Registers, kRegStatusPoll, 8);
      PollStatusEvents(ext);
      WriteRegister(ext->Registers, kRegStatusPoll, 0);
    }
  }
  ReenableTick(ext);
}

// Whether the driver has the tick on, in step with the interrupt routine and
// the close, which change the driver's copy of the enable mask.
bool TickSwitchedOn(DEVICE_EXTENSION* ext) {
  bool on = false;
  auto read = [](DEVICE_EXTENSION* e, void* result) {
    *static_cast<bool*>(result) = (e->RegisterShadow[0] & kTickEnable) != 0;
  };
  SynchronizeWithInterrupt(ext, read, &on);
  return on;
}

}  // namespace

TickWork CountTick(DEVICE_EXTENSION* ext) {
  return {CountTo(&ext->MotionTicks, kMotionTickPeriod), CountTo(&ext->StatusTicks, kStatusTickPeriod)};
}

void DispatchDpc(KDPC*, void* deviceObject, void* eventWord, void* milliseconds) {
  DEVICE_EXTENSION* ext = ExtensionOf(static_cast<DEVICE_OBJECT*>(deviceObject));
  const auto word = static_cast<ULONG>(reinterpret_cast<uintptr_t>(eventWord));
  const auto ms = static_cast<ULONG>(reinterpret_cast<uintptr_t>(milliseconds));
  const ULONG type = word >> 16;
  const ULONG channel = word & 0xFFFF;
  if (type != kEventEncodeDone || InterlockedRead(&ext->ManualEncode)) LogEvent(ext, word, ms);

  switch (type) {
    case kEventAudio: {
      if (channel >= static_cast<ULONG>(kChannels)) break;
      ULONG slot = GetAudioSlotBit(ext->Registers, channel) ^ 1;  // the one the chip is not filling
      // Read atomically: cleanup may be forgetting the user address.
      void* user = InterlockedCompareExchangePointer(&ext->AudioSlotUser[slot][channel], nullptr, nullptr);
      OnAudioBuffer(channel, kAudioSlotLength, ext->AudioSlot[slot][channel], user, ms, ext);
      break;
    }
    case kEventEncodeDone: {
      KIRQL old;
      KeAcquireSpinLock(&ext->EncoderLock, &old);
      OnEncodeDone(ms, ext);
      KeReleaseSpinLock(&ext->EncoderLock, old);
      break;
    }
    case kEventPreviewDma:
      WriteRegister(ext->Registers, kRegPreviewDma, 1);
      break;
    case kEventTick:
      // A close switches the tick off while the interrupt routine may be
      // taking one: that tick's DPC may run in the next open, where counted it
      // would bring the motion results and the status poll a tick early.
      if (TickSwitchedOn(ext)) PeriodicTick(ext, ms);
      break;
    default:
      break;
  }
}

}  // namespace capdrv
