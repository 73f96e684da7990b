#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/encoder_timer.h"
#include "driver/interrupts/interrupts.h"
#include "driver/lifecycle.h"
#include "driver/live/live_paths.h"
#include "driver/scheduler/scheduler.h"
#include "driver/snapshot/snapshot_engine.h"
#include "driver/time_base.h"

namespace capdrv {

namespace {

struct CardResources {
  bool haveInterrupt = false;
  ULONG level = 0;
  ULONG vector = 0;
  KAFFINITY affinity = 0;
  KINTERRUPT_MODE mode = LevelSensitive;
  bool shared = false;
  bool haveMemory = false;
  PHYSICAL_ADDRESS memoryStart{};
  ULONG memoryLength = 0;
};

// The first full descriptor of the translated list; the last memory range wins.
CardResources ReadResources(const CM_RESOURCE_LIST* list) {
  CardResources r;
  if (!list || list->Count == 0) return r;
  const CM_PARTIAL_RESOURCE_LIST& partial = list->List[0].PartialResourceList;
  ULONG count = partial.Count < static_cast<ULONG>(kMaxPartialDescriptors)
                    ? partial.Count
                    : static_cast<ULONG>(kMaxPartialDescriptors);
  for (ULONG i = 0; i < count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
    if (d.Type == CmResourceTypeInterrupt) {
      r.haveInterrupt = true;
      r.level = d.u.Interrupt.Level;
      r.vector = d.u.Interrupt.Vector;
      r.affinity = d.u.Interrupt.Affinity;
      r.mode = d.Flags == CM_RESOURCE_INTERRUPT_LATCHED ? Latched : LevelSensitive;
      r.shared = d.ShareDisposition == CmResourceShareShared;
    } else if (d.Type == CmResourceTypeMemory) {
      r.haveMemory = true;
      r.memoryStart = d.u.Memory.Start;
      r.memoryLength = d.u.Memory.Length;
    }
  }
  return r;
}

PUCHAR AllocateDma(ULONG bytes, ULONG boundary, PHYSICAL_ADDRESS* physical) {
  void* p = MmAllocateContiguousMemorySpecifyCache(bytes, MakeLargeInteger(0),
                                                   MakeLargeInteger(0xFFFFFFFFll),
                                                   MakeLargeInteger(boundary), MmCached);
  *physical = p ? MmGetPhysicalAddress(p) : MakeLargeInteger(0);
  return static_cast<PUCHAR>(p);
}

// Steps 4-7 of the start: the buffers. False at the first failure; what was
// obtained stays recorded for the release that follows.
bool AllocateBuffers(DEVICE_EXTENSION* ext) {
  ext->EncoderBuffer = AllocateDma(kEncoderBufferBytes, kEncoderBufferBoundary,
                                   &ext->EncoderBufferPhysical);
  if (!ext->EncoderBuffer) return false;
  ext->AudioArea = ext->EncoderBuffer + kAudioAreaOffset;
  ext->AudioAreaPhysical = MakeLargeInteger(ext->EncoderBufferPhysical.QuadPart + kAudioAreaOffset);
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < kChannels; ++c) {
      ULONG offset = kAudioSlotBytes * (kChannels * k + c);
      ext->AudioSlot[k][c] = ext->AudioArea + offset;
      ext->AudioSlotPhysical[k][c] = MakeLargeInteger(ext->AudioAreaPhysical.QuadPart + offset);
    }
  }
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < kChannels; ++c) {
      ext->PreviewBuffer[k][c] =
          AllocateDma(kPreviewBufferBytes, kDmaBoundary, &ext->PreviewBufferPhysical[k][c]);
      if (!ext->PreviewBuffer[k][c]) return false;
    }
  }
  ext->SnapshotBuffer =
      AllocateDma(kSnapshotBufferBytes, kDmaBoundary, &ext->SnapshotBufferPhysical);
  if (!ext->SnapshotBuffer) return false;
  ext->StreamRingBlock = static_cast<PUCHAR>(
      ExAllocatePoolWithTag(NonPagedPool, kStreamRingBlockBytes, kTagStreamRing));
  if (!ext->StreamRingBlock) return false;
  ext->JpegBlock =
      static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kJpegBlockBytes, kTagJpeg));
  if (!ext->JpegBlock) return false;
  for (int k = 0; k < kChannels; ++k) ext->JpegBuffer[k] = ext->JpegBlock + k * kJpegBufferBytes;
  return true;
}

}  // namespace

NTSTATUS StartDevice(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  CardResources r = ReadResources(
      IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated);
  // A card without its register window or its interrupt cannot run.
  if (!r.haveMemory || !r.haveInterrupt) return STATUS_UNSUCCESSFUL;

  IoSetDeviceInterfaceState(&ext->InterfaceName, TRUE);

  ext->Registers = static_cast<PUCHAR>(MmMapIoSpace(r.memoryStart, r.memoryLength, MmNonCached));
  if (!ext->Registers) return STATUS_UNSUCCESSFUL;
  ext->RegistersPhysical = r.memoryStart;
  ext->RegistersLength = r.memoryLength;
  ext->MemoryWindow = ext->Registers + kMemoryWindowOffset;

  if (!AllocateBuffers(ext)) return STATUS_UNSUCCESSFUL;

  ext->Scheduler.RoundRobin = 0;
  ResetSnapshotStartState(ext);
  ext->MemoryConfig = ProbeMemory(ext->Registers, ext->MemoryWindow);
  HoldTimeBase(ext);

  KIRQL level = static_cast<KIRQL>(r.level);
  // The routine may run (and queue DPCs) before the connection returns; DPCs
  // read the interrupt object, so it is published atomically once it exists.
  KINTERRUPT* interrupt = nullptr;
  NTSTATUS status = IoConnectInterrupt(&interrupt, InterruptService, ext, nullptr, r.vector, level,
                                       level, r.mode, r.shared ? TRUE : FALSE, r.affinity, FALSE);
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&ext->Interrupt), interrupt);
  return status;
}

void ReleaseHardware(DEVICE_EXTENSION* ext) {
  // Nothing of the card runs once this returns: the interrupt routine is
  // disconnected first, the encoder timer stopped, and queued or running DPCs
  // are waited for before any buffer goes.
  // DPCs synchronise with the interrupt through its object: they lose it
  // first, and those that may still hold it are waited for before it goes.
  auto* interrupt = static_cast<KINTERRUPT*>(
      InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&ext->Interrupt), nullptr));
  if (interrupt) {
    KeFlushQueuedDpcs();
    IoDisconnectInterrupt(interrupt);
  }
  StopEncoderTimer(ext);
  ReleaseTimeBase(ext);
  // Audio keeps running through cleanup and close; it must not go on
  // writing into the buffers freed below.
  if (ext->Registers) StopLiveDma(ext);
  if (ext->StreamRingBlock) {
    ExFreePoolWithTag(ext->StreamRingBlock, kTagStreamRing);
    ext->StreamRingBlock = nullptr;
  }
  if (ext->JpegBlock) {
    for (PUCHAR& b : ext->JpegBuffer) b = nullptr;
    ExFreePoolWithTag(ext->JpegBlock, kTagJpeg);
    ext->JpegBlock = nullptr;
  }
  ext->AudioArea = nullptr;
  ext->AudioAreaPhysical = MakeLargeInteger(0);
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < kChannels; ++c) {
      ext->AudioSlot[k][c] = nullptr;
      ext->AudioSlotPhysical[k][c] = MakeLargeInteger(0);
    }
  }
  if (ext->EncoderBuffer) {
    MmFreeContiguousMemory(ext->EncoderBuffer);
    ext->EncoderBuffer = nullptr;
  }
  if (ext->SnapshotBuffer) {
    MmFreeContiguousMemory(ext->SnapshotBuffer);
    ext->SnapshotBuffer = nullptr;
  }
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < kChannels; ++c) {
      if (ext->PreviewBuffer[k][c]) {
        MmFreeContiguousMemory(ext->PreviewBuffer[k][c]);
        ext->PreviewBuffer[k][c] = nullptr;
      }
    }
  }
  if (ext->Registers) {
    MmUnmapIoSpace(ext->Registers, ext->RegistersLength);
    ext->Registers = nullptr;
    ext->MemoryWindow = nullptr;
  }
}

}  // namespace capdrv
