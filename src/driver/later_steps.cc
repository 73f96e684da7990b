#include "driver/later_steps.h"

#include <cstring>

namespace capdrv {

void ResetLaterOpenState(DEVICE_EXTENSION* ext) {
  ext->CommandWords[2] = 1000;
  ResetStatusEvents(ext);
  for (ZORV_PREVIEW_CONFIG& preview : ext->PreviewConfig) preview = ZORV_PREVIEW_CONFIG{};
  ext->PreviewLayout = ZORV_PORT_LAYOUT{};
}
void ResetStartState(DEVICE_EXTENSION* ext) { ext->Scheduler.RoundRobin = 0; }

void InitSnapshotEngine(DEVICE_EXTENSION*) {}
void InitOsdDescriptors(DEVICE_EXTENSION*) {}

void SnapshotTick(DEVICE_EXTENSION*) {}

void UpdateOsd(DEVICE_EXTENSION*, ULONG, ULONG, ULONG) {}
void MarkOsdForRedraw(DEVICE_EXTENSION*, ULONG) {}

void ResetJpegPorts(DEVICE_EXTENSION*) {}
// The snapshot records are not built yet: the requests get zero bytes of the size.
static ULONG ZeroRecord(IRP* irp, ULONG bytes) {
  std::memset(irp->AssociatedIrp.SystemBuffer, 0, bytes);
  return bytes;
}
ULONG FillSnapshotRecord(ULONG, IRP* irp, DEVICE_EXTENSION*) { return ZeroRecord(irp, 36); }

}  // namespace capdrv
