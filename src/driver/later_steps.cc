#include "driver/later_steps.h"

#include "driver/chip_access.h"
#include "driver/requests.h"
#include "driver/time_base.h"

namespace capdrv {

void BringUpChip(DEVICE_EXTENSION*) {}
void ResetOpenState(DEVICE_EXTENSION*) {}
void ResetStartState(DEVICE_EXTENSION*) {}
ULONG ProbeMemory(PUCHAR, PUCHAR) { return 0; }
void ResetChipRegisters(DEVICE_EXTENSION*) {}
void DisableAllChannels(DEVICE_EXTENSION*) {}
void CancelParkedRequests(DEVICE_EXTENSION*) {}

namespace {
constexpr ULONG kRegInterruptStatus = 0x18000;
}

BOOLEAN InterruptService(KINTERRUPT*, void* context) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  ULONG status = ReadRegister(ext->Registers, kRegInterruptStatus);
  if (status == 0) return FALSE;
  ULONG bit = 0;
  while (!((status >> bit) & 1)) ++bit;
  WriteRegister(ext->Registers, kRegInterruptStatus, 1u << bit);
  ULONG n = static_cast<ULONG>(InterlockedIncrement(&ext->DpcRotation));
  KeInsertQueueDpc(&ext->Dpcs[n % kDpcObjects], reinterpret_cast<void*>(uintptr_t{bit} << 16),
                   reinterpret_cast<void*>(uintptr_t{GetMilliseconds()}));
  return TRUE;
}

void DispatchDpc(KDPC*, void*, void*, void*) {}

void PollEncoder(PUCHAR, ULONG, DEVICE_EXTENSION*) {}

NTSTATUS DispatchDeviceControl(DEVICE_OBJECT*, IRP* irp) {
  return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

}  // namespace capdrv
