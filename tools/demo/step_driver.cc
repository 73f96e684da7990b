// Step 4: the driver on the card model, through the kernel layer as the system
// and a client would drive it: load the driver, add one card, start it with
// the model's resources, open it as an administrator (every shared buffer and
// the register window are mapped into the client), close it and remove it,
// with every allocation and mapping given back.
#include <memory>
#include <string>

#include "cardmodel/card_model.h"
#include "demo_steps.h"
#include "driver/capdrv.h"
#include "driver/device_extension.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"

namespace demo {

namespace {

using namespace kernel;

// The open, what it mapped into the client, the register window seen through
// the client's view, and the close.
bool OpenAndClose(cardmodel::CardModel& model, capdrv::DEVICE_EXTENSION* ext, const std::string& clientName) {
  // The open as an ordinary user must return exactly STATUS_ACCESS_DENIED. Any other status,
  // success included, fails the step.
  UserProcess guest({"guest", false, false});
  std::unique_ptr<DeviceHandle> handle;
  const NTSTATUS refused = DeviceHandle::Open(guest, clientName, &handle);
  Say("open %s as an ordinary user: 0x%08X%s", clientName.c_str(), static_cast<uint32_t>(refused),
      refused == STATUS_ACCESS_DENIED ? " (access denied, as it should be)" : "");
  if (refused != STATUS_ACCESS_DENIED) return Fail("an ordinary user was not refused");

  UserProcess admin({"admin", true, false});
  // This reuses handle; a successful administrator open stores the new handle there.
  if (const NTSTATUS s = DeviceHandle::Open(admin, clientName, &handle); s != STATUS_SUCCESS) {
    return Fail("open as administrator: 0x%08X", static_cast<uint32_t>(s));
  }
  Say("opened as administrator: %zu views mapped into the client", admin.MappingCount());
  Say("  register window %p (%u KiB), encoder buffer %p, audio slots from %p",
      ext->RegistersUser, ext->RegistersLength / 1024, ext->EncoderBufferUser, ext->AudioAreaUser);
  Say("  32 preview buffers from %p, snapshot %p, stream ring %p, 16 JPEG buffers from %p",
      ext->PreviewBufferUser[0][0], ext->SnapshotBufferUser, ext->StreamRingBlockUser, ext->JpegBufferUser[0]);
  // The register is set on the model side. The client's ULONG pointer counts in 4-byte steps, so
  // offset 0x40 is element 0x40 / 4 = 16.
  model.Poke(0x40, 0xC0FFEE);
  auto* registers = static_cast<volatile ULONG*>(ext->RegistersUser);
  // A null register view reads as 0, so the compare below fails instead of dereferencing null.
  const ULONG seen = registers ? READ_REGISTER_ULONG(registers + 0x40 / 4) : 0;
  Say("card register 0x40 set to 0xC0FFEE, read through the client's view: 0x%X", seen);
  // This is judged before Close, because the close takes the client's views away.
  const bool viewsWork = admin.MappingCount() > 0 && seen == 0xC0FFEE;
  handle->Close();
  Say("closed: %zu views left in the client", admin.MappingCount());
  if (!viewsWork) return Fail("the client's views do not show the card");
  // This returns true when the close left no views. Otherwise it returns Fail's result.
  return admin.MappingCount() == 0 || Fail("views left behind after the close");
}

bool RunCard(LoadedDriver& driver) {
  cardmodel::CardModel model;
  PnpDevice pnp(driver);
  // The device must be added first; only then does the functional device, and so the extension
  // with its names, exist.
  if (const NTSTATUS s = pnp.Add(); s != STATUS_SUCCESS) return Fail("add device: 0x%08X", static_cast<uint32_t>(s));
  capdrv::DEVICE_EXTENSION* ext = capdrv::ExtensionOf(pnp.FunctionalDevice());
  const std::string deviceName = NarrowString(ext->DeviceName);
  const std::string linkName = NarrowString(ext->LinkName);
  Say("card added: device %s, link %s", deviceName.c_str(), linkName.c_str());

  // This snapshot comes after Add, so the difference printed below counts only the start's
  // allocations.
  const MemoryLedger beforeStart = QueryMemoryLedger();
  const CM_RESOURCE_LIST resources = model.Resources();
  // On a failed start the added device is still removed, undoing Add.
  if (const NTSTATUS s = pnp.Start(resources, resources); s != STATUS_SUCCESS) {
    pnp.Remove();
    return Fail("start device: 0x%08X", static_cast<uint32_t>(s));
  }
  Say("started: register window at physical 0x%llX, encoder buffer at 0x%llX, %llu buffers allocated",
      static_cast<unsigned long long>(ext->RegistersPhysical.QuadPart),
      static_cast<unsigned long long>(ext->EncoderBufferPhysical.QuadPart),
      static_cast<unsigned long long>(QueryMemoryLedger().liveAllocations - beforeStart.liveAllocations));

  const std::string clientName = "\\\\.\\" + linkName.substr(linkName.rfind('\\') + 1);
  // The open and close run while the device is started and the model is alive; Remove comes only
  // after them.
  const bool opened = OpenAndClose(model, ext, clientName);
  const NTSTATUS removed = pnp.Remove();
  Say("removed: 0x%08X, name %s %s", static_cast<uint32_t>(removed), deviceName.c_str(),
      NameExists(deviceName.c_str()) ? "still there" : "gone");
  // The device name must no longer exist after the remove, and the card model must report no DMA
  // faults.
  return opened && removed == STATUS_SUCCESS && !NameExists(deviceName.c_str()) && model.DmaFaults() == 0;
}

}  // namespace

bool RunDriverOnCardModel() {
  // These baselines are taken before the load, so the whole load, run and unload is measured
  // against them.
  const MemoryLedger before = QueryMemoryLedger();
  const uint64_t faultsBefore = KernelFaultCount();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::unique_ptr<LoadedDriver> driver = LoadedDriver::Load("\\Driver\\Capdrv", capdrv::DriverEntry, &status);
  if (!driver) return Fail("driver entry: 0x%08X", static_cast<uint32_t>(status));
  Say("driver \\Driver\\Capdrv loaded");
  bool ok = RunCard(*driver);
  // The driver is unloaded before the second snapshot. Otherwise its own allocations would count
  // as leaks.
  driver.reset();
  const MemoryLedger after = QueryMemoryLedger();
  // Allocations, user mappings, I/O mappings and MDLs must each return to their counts from before
  // the load.
  const bool clean = after.liveAllocations == before.liveAllocations &&
                     after.liveUserMappings == before.liveUserMappings &&
                     after.liveIoMappings == before.liveIoMappings && after.liveMdls == before.liveMdls;
  Say("driver unloaded: %s, %llu kernel faults", clean ? "every allocation and mapping given back" : "LEAKS",
      static_cast<unsigned long long>(KernelFaultCount() - faultsBefore));
  // Any kernel fault during the step fails it, even when every counter returned to its starting
  // value.
  if (KernelFaultCount() != faultsBefore) ok = Fail("kernel fault: %s", LastKernelFault());
  return ok && clean;
}

}  // namespace demo
