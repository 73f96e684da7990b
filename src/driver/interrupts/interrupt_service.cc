/*
 * Services the card's interrupt by reading the status register, acknowledging one source and
 * queueing one of several DPCs with the event word and the millisecond time. While
 * EncoderResetFlag is set, every pending source is acknowledged and dropped instead.
 * SynchronizeWithInterrupt runs a routine under the interrupt object's lock. ReenableTick uses it
 * to restore the tick enable that the service routine clears when it queues a tick.
 */
#include "driver/chip_access.h"
#include "driver/interrupts/interrupts.h"
#include "driver/time_base.h"

namespace capdrv {

namespace {

constexpr ULONG kBitEncodeDone = 1u << 1;
constexpr ULONG kBitStatus3 = 1u << 3;
constexpr ULONG kBitPreviewDma = 1u << 5;
constexpr ULONG kBitTick = 1u << 6;
constexpr ULONG kBitAudio = 1u << 8;
constexpr ULONG kBitClaimOnly = 1u << 24;
constexpr ULONG kBitNotOurs = 1u << 25;
constexpr ULONG kAudioChannelBits = 0xFFFF0000u;

void QueueEvent(DEVICE_EXTENSION* ext, ULONG type, ULONG channel) {
  ++ext->InterruptCounters[kCounterEvents];
  // Rotates through the kDpcObjects DPC objects, so an event can be queued while an earlier one
  // still waits in another object; the event word and time go in the two system arguments.
  ULONG n = static_cast<ULONG>(InterlockedIncrement(&ext->DpcRotation));
  KeInsertQueueDpc(&ext->Dpcs[n % kDpcObjects], reinterpret_cast<void*>(uintptr_t{EventWord(type, channel)}),
                   reinterpret_cast<void*>(uintptr_t{GetMilliseconds()}));
}

ULONG EncodingChannel(const DEVICE_EXTENSION* ext) {
  const SchedulerState& s = ext->Scheduler;
  // The sub channel while the sub stream is being encoded, otherwise the main channel.
  LONG channel = InterlockedRead(&s.CurrentStream) == static_cast<LONG>(kStreamSub)
                     ? InterlockedRead(&s.CurrentSubChannel)
                     : InterlockedRead(&s.CurrentMainChannel);
  return static_cast<ULONG>(channel);
}

// While the encoder is reset the chip is being set up again: every event seen
// is acknowledged and dropped, so that the level-triggered line goes down.
void DropEverything(PUCHAR r) {
  ULONG status = ReadRegister(r, kRegInterruptStatus);
  if (status & kBitAudio) {
    // Only the upper 16 channel bits are audio; they are acknowledged before the status bit.
    ULONG audio = ReadRegister(r, kRegChannelBits) & kAudioChannelBits;
    if (audio) WriteRegister(r, kRegChannelBits, audio);
  }
  if (status) WriteRegister(r, kRegInterruptStatus, status);
}

struct SynchronizedCall {
  DEVICE_EXTENSION* ext;
  void (*routine)(DEVICE_EXTENSION*, void*);
  void* context;
};

// Adapts KeSynchronizeExecution's single-context routine to the two-argument form.
BOOLEAN RunSynchronized(void* context) {
  auto* call = static_cast<SynchronizedCall*>(context);
  call->routine(call->ext, call->context);
  return TRUE;
}

}  // namespace

void SynchronizeWithInterrupt(DEVICE_EXTENSION* ext, void (*routine)(DEVICE_EXTENSION*)) {
  struct Plain {
    void (*routine)(DEVICE_EXTENSION*);
  } plain{routine};
  // The capture-free lambda converts to a plain function pointer and reaches the routine through
  // plain.
  SynchronizeWithInterrupt(ext, [](DEVICE_EXTENSION* e, void* p) { static_cast<Plain*>(p)->routine(e); }, &plain);
}

void SynchronizeWithInterrupt(DEVICE_EXTENSION* ext, void (*routine)(DEVICE_EXTENSION*, void*), void* context) {
  SynchronizedCall call{ext, routine, context};
  // Release takes the object away (and waits for DPCs) before it disconnects it.
  auto* interrupt = static_cast<KINTERRUPT*>(InterlockedCompareExchangePointer(
      reinterpret_cast<void* volatile*>(&ext->Interrupt), nullptr, nullptr));
  // Without an interrupt object the routine runs directly, with nothing to serialize against.
  if (interrupt) KeSynchronizeExecution(interrupt, RunSynchronized, &call);
  else RunSynchronized(&call);
}

void ReenableTick(DEVICE_EXTENSION* ext) {
  SynchronizeWithInterrupt(ext, [](DEVICE_EXTENSION* e) {
    // Sets the hardware enable only while the shadow still has the tick on, so a close that
    // cleared the shadow keeps it off.
    if (e->RegisterShadow[0] & kTickEnable) SetRegisterBits(e->Registers, kRegInterruptEnable, kTickEnable);
  });
}

int LowestSetBit(ULONG value) {
  for (int bit = 0; bit < 16; ++bit) {
    if ((value >> bit) & 1) return bit;
  }
  return -1;
}

BOOLEAN InterruptService(KINTERRUPT*, void* context) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  PUCHAR r = ext->Registers;
  if (InterlockedRead(&ext->EncoderResetFlag)) {
    DropEverything(r);
    return TRUE;
  }
  ULONG status = ReadRegister(r, kRegInterruptStatus);
  // One source per call, in this order; the bits of other sources are left set.
  if (status & kBitEncodeDone) {
    WriteRegister(r, kRegInterruptStatus, kBitEncodeDone);
    WriteRegister(r, kRegEventAck, 1);
    ++ext->InterruptCounters[kCounterEncodeDone];
    QueueEvent(ext, kEventEncodeDone, EncodingChannel(ext));
  } else if (status & kBitStatus3) {
    WriteRegister(r, kRegInterruptStatus, kBitStatus3);
    ++ext->InterruptCounters[kCounterStatusBit3];
  } else if (status & kBitPreviewDma) {
    WriteRegister(r, kRegInterruptStatus, kBitPreviewDma);
    QueueEvent(ext, kEventPreviewDma, 0);
  } else if (status & kBitTick) {
    WriteRegister(r, kRegInterruptStatus, kBitTick);
    ClearRegisterBits(r, kRegInterruptEnable, kTickEnable);  // until the tick's DPC has run
    QueueEvent(ext, kEventTick, 0);
  } else if (status & kBitAudio) {
    // The channel is the lowest set bit among the register's top 16: for channel 2, 1 << 18 is
    // acknowledged there and 1 << 11 in the event ack.
    int c = LowestSetBit(ReadRegister(r, kRegChannelBits) >> 16);
    // Without a channel bit only the status bit is acknowledged: the other
    // writes would name bit 15 of the preview bits.
    if (c >= 0) WriteRegister(r, kRegChannelBits, 1u << (c + 16));
    WriteRegister(r, kRegInterruptStatus, kBitAudio);
    if (c < 0) return TRUE;
    WriteRegister(r, kRegEventAck, 1u << (c + 9));
    ++ext->InterruptCounters[CounterAudio(c)];
    QueueEvent(ext, kEventAudio, static_cast<ULONG>(c));
  } else if (status & kBitClaimOnly) {
    WriteRegister(r, kRegInterruptStatus, kBitClaimOnly);
  } else if (status & kBitNotOurs) {
    WriteRegister(r, kRegInterruptStatus, kBitNotOurs);
    // Acknowledged, but reported as not this device's interrupt.
    return FALSE;
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace capdrv
