#include "cardmodel/card_model.h"

#include "platform/kernel/memory.h"
#include "platform/kernel/sync.h"

namespace cardmodel {

namespace {
constexpr uint8_t kDecoderAddresses[3] = {0x50, 0x52, 0x54};
}

CardModel::CardModel(const CardConfig& config) {
  registers_[kChipVersion / 4] = config.chipVersion;
  for (int i = 0; i < 3; ++i) {
    if (config.decoders[i]) serial_.AddDevice(kDecoderAddresses[i]);
  }
  gpio_.Target().SetAddress(config.i2cAddress);
  gpio_.Target().SetPresent(config.i2cPresent);
  gpio_.Target().SetWriteCycle(std::chrono::nanoseconds(config.i2cWriteCycleNs));
  bar_ = kernel::AttachBusDevice(this, kWindowBytes);
}

CardModel::~CardModel() {
  // Waits for accesses in flight; later ones read all ones.
  kernel::DetachBusDevice(this);
}

kernel::CM_RESOURCE_LIST CardModel::Resources() const {
  kernel::CM_PARTIAL_RESOURCE_DESCRIPTOR d[2] = {
      kernel::MemoryResource(bar_, kWindowBytes),
      kernel::InterruptResource(line_.Vector(), kernel::DEVICE_LEVEL, 1, false, true)};
  return kernel::MakeResourceList(d, 2);
}

kernel::ULONG CardModel::MmioRead(kernel::ULONG offset) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  ++accesses_;
  return ReadLocked(offset);
}

void CardModel::MmioWrite(kernel::ULONG offset, kernel::ULONG value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  ++accesses_;
  WriteLocked(offset, value);
}

uint32_t CardModel::ReadLocked(uint32_t offset) {
  if (offset >= kWindowBytes || (offset & 3)) return 0xFFFFFFFFu;
  for (CardBlock* b : blocks_) {
    uint32_t v;
    if (b->Read(*this, offset, &v)) return v;
  }
  if (offset >= ChipMemory::kWindowStart) {
    return memory_.ReadWindow(offset - ChipMemory::kWindowStart,
                              registers_[ChipMemory::kPageRegister / 4],
                              Stalled(stall_, Stall::kTransferBlock));
  }
  switch (offset) {
    case IndirectPort::kCommand:
      return indirect_.ReadCommand(Stalled(stall_, Stall::kIndirectPort));
    case IndirectPort::kData:
      return indirect_.ReadData();
    case SerialBus::kRegister:
      return serial_.Read(Stalled(stall_, Stall::kSerialBus));
    case Gpio::kRegister:
      return gpio_.Read();
    case InterruptStatus::kStatus:
      return interrupts_.Status();
    case InterruptStatus::kEnable:
      return interrupts_.Enable();
    case InterruptStatus::kChannelBits:
      return interrupts_.ChannelBits();
    default:
      return registers_[offset / 4];
  }
}

void CardModel::WriteLocked(uint32_t offset, uint32_t value) {
  if (offset >= kWindowBytes || (offset & 3)) return;
  for (CardBlock* b : blocks_) {
    if (b->Write(*this, offset, value)) return;
  }
  if (offset >= ChipMemory::kWindowStart) {
    memory_.WriteWindow(offset - ChipMemory::kWindowStart, value,
                        registers_[ChipMemory::kPageRegister / 4]);
    return;
  }
  switch (offset) {
    case IndirectPort::kCommand:
      if (!indirect_.WriteCommand(value)) ProtocolFault("indirect command written while the port is busy");
      return;
    case IndirectPort::kData:
      if (!indirect_.WriteData(value)) ProtocolFault("indirect data written while the port is busy");
      return;
    case SerialBus::kRegister:
      if (!serial_.Write(value, SerialEnabled())) ProtocolFault("serial command written while the master is busy");
      return;
    case Gpio::kRegister: {
      uint64_t before = gpio_.Target().Faults();
      gpio_.Write(value);
      if (gpio_.Target().Faults() != before) ProtocolFault("I2C START during the device's write cycle");
      return;
    }
    case InterruptStatus::kStatus:
      interrupts_.Acknowledge(value);
      UpdateLine();
      return;
    case InterruptStatus::kEnable:
      interrupts_.SetEnable(value);
      UpdateLine();
      return;
    case InterruptStatus::kChannelBits:
      interrupts_.AcknowledgeChannelBits(value);
      return;
    default:
      registers_[offset / 4] = value;
      return;
  }
}

void CardModel::ProtocolFault(const char* what) {
  ++protocolFaults_;
  kernel::ReportKernelFault(what);
}

uint64_t CardModel::ProtocolFaults() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return protocolFaults_;
}

bool CardModel::SerialEnabled() const {
  return (registers_[kSerialEnable / 4] & 1) && registers_[kSerialPower / 4] == 1;
}

void CardModel::UpdateLine() {
  bool level = interrupts_.Asserted();
  // Told on every change and on every new event while asserted, so a routine
  // that did not claim the line is called again for the new event.
  if (level != lineLevel_ || level) line_.SetLevel(level);
  lineLevel_ = level;
}

void CardModel::SetStall(Stall which, bool on) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  uint32_t bit = static_cast<uint32_t>(which);
  stall_ = on ? (stall_ | bit) : (stall_ & ~bit);
}

void CardModel::RaiseInterrupt(uint32_t bits) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  interrupts_.Raise(bits);
  UpdateLine();
}

void CardModel::RaiseChannelBits(uint32_t bits) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  interrupts_.RaiseChannelBits(bits);
}

uint32_t CardModel::InterruptStatusBits() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return interrupts_.Status();
}

bool CardModel::InterruptAsserted() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return interrupts_.Asserted();
}

uint32_t CardModel::Peek(uint32_t offset) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return offset < kRegisterBytes ? registers_[offset / 4] : 0;
}

void CardModel::Poke(uint32_t offset, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (offset < kRegisterBytes) registers_[offset / 4] = value;
}

uint32_t CardModel::IndirectRegister(uint32_t address) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return indirect_.Register(address);
}

void CardModel::SetIndirectRegister(uint32_t address, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  indirect_.SetRegister(address, value);
}

bool CardModel::DecoderRegisters(uint8_t address, std::array<uint8_t, 256>* out) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::array<uint8_t, 256>* d = serial_.Device(address);
  if (!d) return false;
  *out = *d;
  return true;
}

bool CardModel::SetDecoderRegister(uint8_t address, uint8_t index, uint8_t value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::array<uint8_t, 256>* d = serial_.Device(address);
  if (!d) return false;
  (*d)[index] = value;
  return true;
}

std::array<uint8_t, 256> CardModel::I2cRegisters() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return gpio_.Target().Registers();
}

void CardModel::SetI2cRegister(uint8_t index, uint8_t value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  gpio_.Target().Registers()[index] = value;
}

void CardModel::SetGpioInput(int pin, bool level) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  gpio_.SetInputLevel(pin, level);
}

void CardModel::ReadChipMemory(uint64_t address, void* out, size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  memory_.Read(address, out, bytes);
}

void CardModel::WriteChipMemory(uint64_t address, const void* data, size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  memory_.Write(address, data, bytes);
}

void CardModel::SetMemoryAliasMask(uint64_t mask) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  memory_.SetAliasMask(mask);
}

bool CardModel::DmaToHost(uint64_t physical, const void* data, size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (kernel::PhysicalWrite(physical, data, bytes)) return true;
  ++dmaFaults_;
  return false;
}

bool CardModel::DmaFromHost(uint64_t physical, void* out, size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (kernel::PhysicalRead(physical, out, bytes)) return true;
  ++dmaFaults_;
  return false;
}

uint64_t CardModel::DmaFaults() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return dmaFaults_;
}

void CardModel::AddBlock(CardBlock* block) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  blocks_.push_back(block);
}

uint64_t CardModel::Accesses() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return accesses_;
}

}  // namespace cardmodel
