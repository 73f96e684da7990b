// A card in the test: the model on the bus, its device node, and the loaded
// driver, with the lifecycle's steps as one-liners.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cardmodel/card_model.h"
#include "driver/capdrv.h"
#include "driver/device_extension.h"
#include "driver/encoder/encoder_registers.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/user.h"
#include "support/card_capture.h"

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

// Capture on for the channels in mask, their main streams at resolution, with
// port p showing channels 4p to 4p + 3.
inline void CaptureChannels(DEVICE_EXTENSION* ext, ULONG mask, ULONG resolution = 7) {
  for (ULONG c = 0; c < 16; ++c) {
    ext->MainConfig[c].Enable = (mask >> c) & 1;
    ext->MainConfig[c].Resolution = resolution;
  }
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k) ext->EncoderLayout.Port[p].Word[1 + k] = static_cast<ULONG>(4 * p + k);
  }
  ProgramEncoderPortLayout(&ext->EncoderLayout, ext);
}

// The common beginning of a test: the card added, started and opened by client.
inline void AddStartOpen(TestCard& card, kernel::UserProcess& client,
                         std::unique_ptr<kernel::DeviceHandle>* handle) {
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  ASSERT_EQ(kernel::DeviceHandle::Open(client, card.ClientName(), handle), STATUS_SUCCESS);
}

// What the kernel layer holds before a test, to compare with after it.
struct Baseline {
  Baseline() : memory(QueryMemoryLedger()), names(QueryNamespace()), faults(KernelFaultCount()) {}
  void ExpectRestored() const {
    MemoryLedger now = QueryMemoryLedger();
    EXPECT_EQ(now.liveAllocations, memory.liveAllocations);
    EXPECT_EQ(now.liveIoMappings, memory.liveIoMappings);
    EXPECT_EQ(now.liveUserMappings, memory.liveUserMappings);
    EXPECT_EQ(now.liveMdls, memory.liveMdls);
    EXPECT_EQ(now.userMappingsTornDown, memory.userMappingsTornDown)
        << "the driver left views for the process's end to remove";
    EXPECT_EQ(now.allocations - memory.allocations, now.frees - memory.frees);
    NamespaceCounts n = QueryNamespace();
    EXPECT_EQ(n.devices, names.devices);
    EXPECT_EQ(n.namedDevices, names.namedDevices);
    EXPECT_EQ(n.symbolicLinks, names.symbolicLinks);
    EXPECT_EQ(n.enabledInterfaces, names.enabledInterfaces);
    EXPECT_EQ(KernelFaultCount(), faults) << LastKernelFault();
  }
  MemoryLedger memory;
  NamespaceCounts names;
  uint64_t faults;
};

// The driver loaded for each test, which must leave the kernel layer as it found it.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { driver_ = LoadCapdrv(); }
  void TearDown() override {
    driver_.reset();
    baseline_.ExpectRestored();
  }
  Baseline baseline_;
  std::unique_ptr<LoadedDriver> driver_;
};

// A card opened by a client with START's stream defaults applied and the
// started flag set, no stream on; the card model must see no protocol fault.
class StartedCardTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    card_ = std::make_unique<OpenedCard>(*driver_);
    ASSERT_TRUE(card_->Open());
    ext_ = card_->Ext();
    zorv::test::ApplyStartDefaults(ext_);
  }
  void TearDown() override {
    EXPECT_EQ(card_->Model().ProtocolFaults(), 0u);
    card_.reset();
    DriverTest::TearDown();
  }

  std::unique_ptr<OpenedCard> card_;
  DEVICE_EXTENSION* ext_ = nullptr;
};

}  // namespace capdrv::testing
