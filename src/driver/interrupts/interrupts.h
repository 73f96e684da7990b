// The card's interrupt routine and the DPC routine of its 256 DPC objects.
// The interrupt routine takes one event per call from the status register,
// acknowledges it and queues the next DPC object with the event word (type
// << 16 | channel) and the time in ms; the DPC logs the event and does its
// work. Event types: 2 audio slot done, 3 encode done, 6 preview DMA, 7 the
// chip's periodic tick.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

constexpr ULONG kRegInterruptStatus = 0x18000;
constexpr ULONG kRegInterruptEnable = 0x18004;
constexpr ULONG kRegChannelBits = 0x18008;
constexpr ULONG kRegEventAck = 0x8814;
constexpr ULONG kTickEnable = 1u << 6;

constexpr ULONG kEventAudio = 2;
constexpr ULONG kEventEncodeDone = 3;
constexpr ULONG kEventPreviewDma = 6;
constexpr ULONG kEventTick = 7;

// The index (0-15) of the lowest set bit among bits 0-15, or -1.
int LowestSetBit(ULONG value);

BOOLEAN InterruptService(KINTERRUPT* interrupt, void* context);
void DispatchDpc(KDPC* dpc, void* deviceObject, void* eventWord, void* milliseconds);

// Unmasks the tick again after its DPC, while the driver's copy of the enable
// mask (shadow word 0) has it; in step with the interrupt routine, so that a
// reset of the mask between the two cannot be undone.
void ReenableTick(DEVICE_EXTENSION* ext);
// Runs routine(ext) in step with the interrupt routine (at once while no
// interrupt is connected).
void SynchronizeWithInterrupt(DEVICE_EXTENSION* ext, void (*routine)(DEVICE_EXTENSION*));
void SynchronizeWithInterrupt(DEVICE_EXTENSION* ext, void (*routine)(DEVICE_EXTENSION*, void*), void* context);

// Which of the periodic tick's counted works are due on this tick; advances
// the counters (motion results every 10th tick, status events every 25th).
struct TickWork {
  bool motionResults;
  bool statusEvents;
};
TickWork CountTick(DEVICE_EXTENSION* ext);

}  // namespace capdrv
