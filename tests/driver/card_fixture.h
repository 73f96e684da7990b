// A card in the test: the model on the bus, its device node, and the loaded
// driver, with the lifecycle's steps as one-liners.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cardmodel/card_model.h"
#include "driver/capdrv.h"
#include "driver/device_extension.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"

namespace capdrv::testing {

inline std::unique_ptr<LoadedDriver> LoadCapdrv() {
  NTSTATUS status;
  auto driver = LoadedDriver::Load("\\Driver\\Capdrv", DriverEntry, &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  return driver;
}

struct TestCard {
  explicit TestCard(LoadedDriver& driver, const cardmodel::CardConfig& config = {})
      : model(config), pnp(driver) {}

  NTSTATUS Start() {
    kernel::CM_RESOURCE_LIST list = model.Resources();
    return pnp.Start(list, list);
  }
  DEVICE_EXTENSION* Ext() {
    DEVICE_OBJECT* fdo = pnp.FunctionalDevice();
    return fdo ? ExtensionOf(fdo) : nullptr;
  }
  // The number n in the card's names.
  int Number() {
    std::string name = NarrowString(Ext()->DeviceName);
    return std::stoi(name.substr(name.find("Device", 8) + 6));
  }
  std::string ClientName() { return "\\\\.\\Pci3091Device" + std::to_string(Number()); }

  cardmodel::CardModel model;
  kernel::PnpDevice pnp;
};

inline kernel::CallerIdentity Administrator() { return {"admin", true, false}; }
inline kernel::CallerIdentity OrdinaryUser() { return {"guest", false, false}; }

// A card added, started and opened by a client, as an application has it.
struct OpenedCard {
  OpenedCard(LoadedDriver& driver, const cardmodel::CardConfig& config = {})
      : card(driver, config), client(Administrator()) {}
  ~OpenedCard() {
    if (handle) handle->Close();
    if (card.pnp.FunctionalDevice()) card.pnp.Remove();
  }
  // Add, start, open; false (with a test failure) when a step fails.
  bool Open() {
    EXPECT_EQ(card.pnp.Add(), STATUS_SUCCESS);
    EXPECT_EQ(card.Start(), STATUS_SUCCESS);
    EXPECT_EQ(DeviceHandle::Open(client, card.ClientName(), &handle), STATUS_SUCCESS);
    return handle != nullptr;
  }
  void Close() {
    handle->Close();
    handle.reset();
  }
  DEVICE_EXTENSION* Ext() { return card.Ext(); }
  PUCHAR Registers() { return card.Ext()->Registers; }
  cardmodel::CardModel& Model() { return card.model; }

  TestCard card;
  kernel::UserProcess client;
  std::unique_ptr<kernel::DeviceHandle> handle;
};

}  // namespace capdrv::testing
