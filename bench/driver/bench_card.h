// One card for a benchmark: the driver loaded, the card model added, started
// and opened by a client, START's stream defaults applied, no stream on.
#pragma once

#include <memory>
#include <string>

#include "cardmodel/card_model.h"
#include "driver/capdrv.h"
#include "driver/device_extension.h"
#include "driver/images/chip_images.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"
#include "support/card_capture.h"

namespace capdrv::bench {

struct BenchCard {
  BenchCard() {
    kernel::NTSTATUS status;
    driver = kernel::LoadedDriver::Load("\\Driver\\Capdrv", DriverEntry, &status);
    model = std::make_unique<cardmodel::CardModel>();
    // The decoders at 0x52 and 0x54 come up with their inputs on.
    for (uint8_t chip : {0x52, 0x54}) {
      for (int bank = 0; bank < 4; ++bank) {
        model->SetDecoderRegister(chip, static_cast<uint8_t>(16 * bank), images::kBankInputOn | images::kBankStandard625);
      }
    }
    pnp = std::make_unique<kernel::PnpDevice>(*driver);
    pnp->Add();
    const kernel::CM_RESOURCE_LIST resources = model->Resources();
    pnp->Start(resources, resources);
    ext = ExtensionOf(pnp->FunctionalDevice());
    const std::string link = kernel::NarrowString(ext->LinkName);
    kernel::DeviceHandle::Open(client, "\\\\.\\" + link.substr(link.rfind('\\') + 1), &handle);
    zorv::test::ApplyStartDefaults(ext);
  }
  ~BenchCard() {
    handle->Close();
    pnp->Remove();
  }

  std::unique_ptr<kernel::LoadedDriver> driver;
  std::unique_ptr<cardmodel::CardModel> model;
  std::unique_ptr<kernel::PnpDevice> pnp;
  kernel::UserProcess client{{"admin", true, false}};
  std::unique_ptr<kernel::DeviceHandle> handle;
  DEVICE_EXTENSION* ext = nullptr;
};

// Marks every record read, so that the ring never fills.
inline void MarkAllRead(DEVICE_EXTENSION* ext) {
  kernel::KIRQL old;
  kernel::KeAcquireSpinLock(&ext->StreamRingLock, &old);
  ext->Ring.ReadCount = ext->Ring.WrittenCount;
  ext->Ring.ReadPosition = ext->Ring.WritePosition;
  kernel::KeReleaseSpinLock(&ext->StreamRingLock, old);
}

}  // namespace capdrv::bench
