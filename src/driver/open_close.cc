#include "driver/bringup/bring_up.h"
#include "driver/encoder_timer.h"
#include "driver/interrupts/interrupts.h"
#include "driver/lifecycle.h"
#include "driver/parked_requests.h"
#include "driver/requests.h"

namespace capdrv {

namespace {

// Forgets the user addresses of every shared buffer but the register window.
// DPCs may be reading them meanwhile (the audio slots' for a live record), so
// each is cleared atomically: a DPC sees the address or null.
void Forget(void*& address) { InterlockedExchangePointer(&address, nullptr); }

void ForgetBufferUserAddresses(DEVICE_EXTENSION* ext) {
  Forget(ext->AudioAreaUser);
  for (auto& slots : ext->AudioSlotUser) {
    for (void*& a : slots) Forget(a);
  }
  Forget(ext->StreamRingBlockUser);
  Forget(ext->EncoderBufferUser);
  Forget(ext->SnapshotBufferUser);
  Forget(ext->JpegBlockUser);
  for (void*& a : ext->JpegBufferUser) Forget(a);
  for (auto& buffers : ext->PreviewBufferUser) {
    for (void*& a : buffers) Forget(a);
  }
}

// Step 1 of create: every view the opener works with, each replacing the
// addresses of an earlier opener.
void MapViews(DEVICE_EXTENSION* ext, UserViews* views) {
  ext->RegistersUser = MapToUser(ext, views, ext->Registers, ext->RegistersLength);
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < kChannels; ++c) {
      ext->PreviewBufferUser[k][c] =
          MapToUser(ext, views, ext->PreviewBuffer[k][c], kPreviewBufferBytes);
    }
  }
  ext->SnapshotBufferUser = MapToUser(ext, views, ext->SnapshotBuffer, kSnapshotBufferBytes);
  ext->EncoderBufferUser = MapToUser(ext, views, ext->EncoderBuffer, kEncoderBufferBytes);
  auto* encoderUser = static_cast<PUCHAR>(ext->EncoderBufferUser);
  ext->AudioAreaUser = encoderUser ? encoderUser + kAudioAreaOffset : nullptr;
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < kChannels; ++c) {
      ext->AudioSlotUser[k][c] =
          encoderUser ? encoderUser + kAudioAreaOffset + kAudioSlotBytes * (kChannels * k + c)
                      : nullptr;
    }
  }
  ext->StreamRingBlockUser = MapToUser(ext, views, ext->StreamRingBlock, kStreamRingBlockBytes);
  ext->JpegBlockUser = MapToUser(ext, views, ext->JpegBlock, kJpegBlockBytes);
  auto* jpegUser = static_cast<PUCHAR>(ext->JpegBlockUser);
  for (int k = 0; k < kChannels; ++k) {
    ext->JpegBufferUser[k] = jpegUser ? jpegUser + k * kJpegBufferBytes : nullptr;
  }
}

}  // namespace

NTSTATUS DispatchCreate(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  auto* views = new UserViews;
  if (file) file->FsContext = views;
  MapViews(ext, views);
  if (!file) {
    ReleaseUserViews(ext, views);
    delete views;
  }
  InterlockedExchange(&ext->DpcRotation, 0);
  ResetTickCounters(ext);
  // Bring-up only on a started card: without its register window there is
  // nothing to bring up.
  if (ext->Registers) BringUpChip(ext);
  ResetOpenState(ext);
  InitEncoderTimer(ext);
  return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  StopEncoderTimer(ext);
  if (ext->Registers) {
    // An encode-done DPC still running may start the next frame, which
    // writes the shadow words under the encoder lock.
    KIRQL old;
    KeAcquireSpinLock(&ext->EncoderLock, &old);
    ResetChipRegisters(ext);
    KeReleaseSpinLock(&ext->EncoderLock, old);
  }
  return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchCleanup(DEVICE_OBJECT* device, IRP* irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  InterlockedExchange(&ext->Started, 0);
  if (ext->Registers) DisableAllChannels(ext);
  CancelParkedRequests(ext);
  ForgetBufferUserAddresses(ext);
  // Cleanup runs in the opener's process: its views go with it.
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (file && file->FsContext) {
    auto* views = static_cast<UserViews*>(file->FsContext);
    ReleaseUserViews(ext, views);
    delete views;
    file->FsContext = nullptr;
  }
  return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

}  // namespace capdrv
