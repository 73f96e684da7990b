// DEVICE_EXTENSION: all per-card state, in the non-paged extension of the
// card's device object, zero when created. The groups follow the order of
// the lifecycle's memory plan.
#pragma once

#include <type_traits>

#include "driver/config_records.h"
#include "driver/control/osd_state.h"
#include "driver/control/waiting_data.h"
#include "driver/interrupts/event_log.h"
#include "driver/live/live_state.h"
#include "driver/scheduler/channel_stats.h"
#include "driver/scheduler/rate_control.h"
#include "driver/scheduler/scheduler_state.h"
#include "driver/stream_ring/stream_ring_state.h"
#include "driver/snapshot/snapshot_state.h"
#include "platform/kernel/kernel.h"

namespace capdrv {

using namespace kernel;  // the driver is written against the kernel layer's names

using PUCHAR = uint8_t*;

constexpr int kChannels = 16;
constexpr int kDpcObjects = 256;
constexpr int kParkedSlots = 7;
constexpr int kRegisterShadowWords = 20;
constexpr int kInterruptCounters = 50;

// The memory plan.
constexpr ULONG kMemoryWindowOffset = 0x80000;
constexpr ULONG kEncoderBufferBytes = 0x100000;
constexpr ULONG kEncoderBufferBoundary = 0x100000;
constexpr ULONG kMotionVectorOffset = 0xF0000;
constexpr ULONG kAudioAreaOffset = 0xFB000;
constexpr ULONG kAudioAreaBytes = 0x4000;
constexpr ULONG kAudioSlotBytes = 512;
constexpr ULONG kPreviewBufferBytes = 720 * 576 * 3 / 2;  // 622,080
constexpr ULONG kSnapshotBufferBytes = 1708872;
constexpr ULONG kDmaBoundary = 0x400000;
constexpr ULONG kStreamRingBlockBytes = 0x410000;
constexpr ULONG kJpegBlockBytes = 0x320000;
constexpr ULONG kJpegBufferBytes = 204800;
constexpr ULONG kNameBufferBytes = 100;  // 50 wide characters

constexpr ULONG kTagDeviceName = ALLOC_TAG('Q', 'K', '0', '1');
constexpr ULONG kTagLinkName = ALLOC_TAG('Q', 'K', '0', '2');
constexpr ULONG kTagStreamRing = ALLOC_TAG('Q', 'K', '0', '3');
constexpr ULONG kTagJpeg = ALLOC_TAG('Q', 'K', '0', '4');

// {6F2D0048-E231-47B3-89A1-52CAF422074E}
constexpr GUID kDeviceInterfaceClass = {0x6F2D0048, 0xE231, 0x47B3,
                                        {0x89, 0xA1, 0x52, 0xCA, 0xF4, 0x22, 0x07, 0x4E}};

// Where the card is in its plug-and-play life; 0 once added.
enum PnpState : LONG { kPnpAdded = 0, kPnpStarted, kPnpStopped, kPnpSurpriseRemoved, kPnpRemoved };

// The views one opener holds, released at its cleanup.
struct UserViews;

// Interrupt counters: word 0 events queued, word 1 encode-done interrupts,
// word 2 status-bit-3 interrupts, then per channel c: 3 + 3c preview
// completions, 4 + 3c audio interrupts.
constexpr int kCounterEvents = 0;
constexpr int kCounterEncodeDone = 1;
constexpr int kCounterStatusBit3 = 2;
constexpr int CounterPreview(int channel) { return 3 + 3 * channel; }
constexpr int CounterAudio(int channel) { return 4 + 3 * channel; }

struct DEVICE_EXTENSION {
  // 1. Plug-and-play bookkeeping.
  DRIVER_OBJECT* DriverObject;
  DEVICE_OBJECT* DeviceObject;
  DEVICE_OBJECT* LowerDevice;
  DEVICE_OBJECT* PhysicalDevice;
  UNICODE_STRING InterfaceName;
  BOOLEAN LinkCreated;
  UNICODE_STRING LinkName;    // buffer "QK02"
  UNICODE_STRING DeviceName;  // buffer "QK01"
  BOOLEAN Attached;
  KINTERRUPT* Interrupt;
  // The request gate (request_gate.h) and the plug-and-play state.
  IO_REMOVE_LOCK RemoveLock;
  LONG RequestsInFlight;
  LONG HoldingRequests;
  KEVENT RequestsDrained;
  KEVENT RequestsResumed;
  // Requests that change the card's configuration run one at a time
  // (device_control.cc): a synchronization event used as a mutex.
  KEVENT ConfigurationTurn;
  LONG PnpState;  // PnpState below

  // 2. DPC objects of the interrupt routine and its rotation counter.
  KDPC Dpcs[kDpcObjects];
  LONG DpcRotation;

  // 3. The memory plan.
  PUCHAR Registers;     // the register window (kernel)
  PUCHAR MemoryWindow;  // Registers + 0x80000
  PHYSICAL_ADDRESS RegistersPhysical;
  ULONG RegistersLength;
  void* RegistersUser;
  PUCHAR EncoderBuffer;
  PHYSICAL_ADDRESS EncoderBufferPhysical;
  void* EncoderBufferUser;
  PUCHAR SnapshotBuffer;
  PHYSICAL_ADDRESS SnapshotBufferPhysical;
  void* SnapshotBufferUser;
  PUCHAR StreamRingBlock;
  void* StreamRingBlockUser;
  PUCHAR JpegBlock;
  void* JpegBlockUser;
  MDL* UserMdl;  // of the most recent user mapping

  // 4. The stream ring: index slots, positions and counts (under
  // StreamRingLock).
  StreamRing Ring;

  // 5. Buffers of the live paths: previews (two per channel), JPEG buffers,
  // the audio area and its slots (slot k of channel c).
  PUCHAR PreviewBuffer[2][kChannels];
  PHYSICAL_ADDRESS PreviewBufferPhysical[2][kChannels];
  void* PreviewBufferUser[2][kChannels];
  PUCHAR JpegBuffer[kChannels];
  void* JpegBufferUser[kChannels];
  PUCHAR AudioArea;
  PHYSICAL_ADDRESS AudioAreaPhysical;
  void* AudioAreaUser;
  PUCHAR AudioSlot[2][kChannels];
  PHYSICAL_ADDRESS AudioSlotPhysical[2][kChannels];
  void* AudioSlotUser[2][kChannels];
  // The live paths' masks, records and current preview buffers; what the
  // snapshot paths leave for the waiting requests, the one picture capture,
  // and the motion ring (under MotionLock).
  LivePaths Live;
  SnapshotSchedule Snapshots;
  ZORV_PICTURE_RECORD Capture;
  MotionRing Motion;
  // The JPEG ports, the picture capture's state and each channel's
  // snapshot record (under the tick lock).
  SnapshotEngine Jpeg;

  // 6. Counters of each channel, its video input and motion-vector settings.
  ZORV_CHANNEL_STATS Stats[kChannels];
  ZORV_VIDEO_INPUT_CONFIG VideoInput[kChannels];
  ZORV_MV_CONFIG MvConfig[kChannels];

  // 7. The on-screen display of the main and of the sub streams (kOsdMain,
  // kOsdSub; kept after the extension, OsdStatesAfter), and the second in
  // which each channel's line was last drawn.
  OsdState* Osd;
  ULONG OsdLastSecond[kChannels];

  // 8. Stream settings of each channel, the encoder's port layout, and the
  // registers the driver mirrors.
  ZORV_ENCODER_CONFIG MainConfig[kChannels];
  ZORV_ENCODER_CONFIG SubConfig[kChannels];
  ZORV_PORT_LAYOUT EncoderLayout;
  ZORV_PREVIEW_CONFIG PreviewConfig[kChannels];
  ZORV_SNAPSHOT_CONFIG SnapshotConfig[kChannels];
  ZORV_PORT_LAYOUT PreviewLayout;
  ULONG RegisterShadow[kRegisterShadowWords];

  // 9. Flags, counters, scheduler state and the event log.
  LONG Started;
  LONG EncoderResetFlag;  // set while the encoder is being reset
  SchedulerState Scheduler;
  ULONG InterruptCounters[kInterruptCounters];
  LONG ManualEncode;  // a hand-started encode runs: its done event is logged and frees Busy
  EventLog Events;    // under EventLogLock
  // The command block's: the time of its hand-started encode, and the words
  // of sub-commands 17, 20 and 25, which no path reads.
  ULONG HandEncodeTime;
  ULONG CommandWords[3];

  // 10. Spin locks and the parked-request slots.
  KSPIN_LOCK EventLogLock;
  KSPIN_LOCK EncoderLock;
  KSPIN_LOCK StreamRingLock;
  KSPIN_LOCK MotionLock;
  KSPIN_LOCK ConfigLock;
  KSPIN_LOCK TickLock;  // ticks never overlap (tick_lock.h)
  IRP* ParkedRequests[kParkedSlots];

  // 11. Rate states of the main and sub streams; the parameter sets last
  // written.
  RateState MainRate[kChannels];
  RateState SubRate[kChannels];
  ParameterSetCopy ParameterSets[kChannels][4];

  // 12. The encoder timer and its DPC; the tick's counters; the chip's serial
  // and I2C state.
  KTIMER EncoderTimer;
  KDPC EncoderTimerDpcObject;
  KSPIN_LOCK EncoderTimerLock;  // guards the stop flag against the re-arm
  BOOLEAN EncoderTimerStopped;
  BOOLEAN EncoderTimerCancelled;  // no stream on: its DPC does not re-arm it
  // Capture back on at the 10th tick; the tick's counters. Changed with
  // interlocked operations: a tick DPC may run while a request sets the flag.
  LONG DelayedCaptureEnable;
  LONG DelayedCaptureTicks;
  LONG MotionTicks;
  LONG StatusTicks;
  BOOLEAN TimeBaseHeld;  // this card counts as running for the time base
  ULONG I2cShadow;
  ULONG InputCount;
  ULONG MemoryConfig;
  StatusEvents Status;  // under MotionLock
};

static_assert(std::is_trivially_destructible_v<DEVICE_EXTENSION>);

// The display states follow the extension in the device's extension memory,
// outside its value-initialization: see osd_state.h.
constexpr ULONG kExtensionBytes = sizeof(DEVICE_EXTENSION) + kOsdStreams * sizeof(OsdState);
static_assert(sizeof(DEVICE_EXTENSION) % alignof(OsdState) == 0);
inline OsdState* OsdStatesAfter(DEVICE_EXTENSION* ext) { return reinterpret_cast<OsdState*>(ext + 1); }

inline DEVICE_EXTENSION* ExtensionOf(DEVICE_OBJECT* device) {
  return static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
}

}  // namespace capdrv
