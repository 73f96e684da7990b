/*
 * Completes requests, maps non-paged kernel memory into the calling process, records each mapping
 * in the opener's UserViews and in the extension's UserMdl, undoes those mappings together, and
 * forwards requests to the lower device.
 */
#include "driver/requests.h"

namespace capdrv {

NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void* MapToUser(DEVICE_EXTENSION* ext, UserViews* views, void* kernelAddress, ULONG length) {
  // A null address, a zero length or all 40 views in use return null before anything is allocated.
  if (!kernelAddress || !length || views->count == UserViews::kMax) return nullptr;
  MDL* mdl = IoAllocateMdl(kernelAddress, length, FALSE, FALSE, nullptr);
  if (!mdl) return nullptr;
  MmBuildMdlForNonPagedPool(mdl);
  void* user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                            NormalPagePriority);
  if (!user) {
    IoFreeMdl(mdl);
    return nullptr;
  }
  ext->UserMdl = mdl;
  views->views[views->count++] = {user, mdl};
  return user;
}

void ReleaseUserViews(DEVICE_EXTENSION* ext, UserViews* views) {
  for (int i = 0; i < views->count; ++i) {
    MmUnmapLockedPages(views->views[i].user, views->views[i].mdl);
    // UserMdl is cleared only when it is this descriptor, so it does not keep pointing at the MDL
    // freed next.
    if (ext->UserMdl == views->views[i].mdl) ext->UserMdl = nullptr;
    IoFreeMdl(views->views[i].mdl);
  }
  views->count = 0;
}

NTSTATUS ForwardIrp(DEVICE_OBJECT* device, IRP* irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ExtensionOf(device)->LowerDevice, irp);
}

}  // namespace capdrv
