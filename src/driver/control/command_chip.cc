// The command block's chip access: the interrupt enable's bit 3, the capture
// buffer fields, the interrupt counters, the buses, the resolution mode, the
// indirect port, GPIO lists and plain registers. Every count and address
// that comes from the client is bounded first: a transfer stays inside the
// record, a register inside the window, an indirect address inside the
// port's 24-bit address field.
#include "driver/chip_access.h"
#include "driver/control/command_block.h"
#include "driver/encoder/encoder_registers.h"
#include "driver/interrupts/interrupts.h"

namespace capdrv {

namespace {

constexpr ULONG kIndirectWordIndexes = 0x400000;  // byte addresses 0-0xFFFFFC
constexpr ULONG kMaxGpioEntries = 16;
constexpr int kGpioListWord = 2;
constexpr int kCounterWord = 2;

struct BusArguments {
  UCHAR address;
  UCHAR firstRegister;
  ULONG count;
  bool bitBanged;  // the I2C lines on the GPIO register, else the serial master
};

BusArguments BusArgumentsOf(const Command& c) {
  return {c.record[kBusAddressOffset], c.record[kBusFirstRegisterOffset],
          zorv::LoadLE16(c.record + kBusCountOffset), c.record[kBusSelectOffset] != 0};
}

bool RegisterInWindow(const DEVICE_EXTENSION* ext, ULONG offset) {
  return offset % 4 == 0 && static_cast<uint64_t>(offset) + 4 <= ext->RegistersLength;
}

void SetBit3(DEVICE_EXTENSION* ext, void* on) {
  SetInterruptBit3(ext->Registers, &ext->RegisterShadow[0], on != nullptr);
}

void ReadCounters(DEVICE_EXTENSION* ext, void* record) {
  for (int i = 0; i < kInterruptCounters; ++i) {
    SetWordAt(static_cast<UCHAR*>(record), kCounterWord + i, ext->InterruptCounters[i]);
  }
}

}  // namespace

// The enable mask's copy is shared with the interrupt routine and the tick's
// re-enable: it changes in step with them.
NTSTATUS InterruptBit3(Command& c) {
  SynchronizeWithInterrupt(c.ext, SetBit3, c.Word(2) ? c.record : nullptr);
  return STATUS_SUCCESS;
}

NTSTATUS SetBufferField(Command& c) {
  SetChannelBufferField(c.ext->Registers, c.ext->RegisterShadow, c.channel, c.Word(2));
  return STATUS_SUCCESS;
}

NTSTATUS GetBufferField(Command& c) {
  c.SetWord(2, GetChannelBufferField(c.ext->Registers, c.channel));
  return STATUS_SUCCESS;
}

// The interrupt routine counts them: they are read in step with it.
NTSTATUS CopyInterruptCounters(Command& c) {
  SynchronizeWithInterrupt(c.ext, ReadCounters, c.record);
  return STATUS_SUCCESS;
}

NTSTATUS BusWrite(Command& c) {
  const BusArguments a = BusArgumentsOf(c);
  if (a.count > kBusDataBytes) return STATUS_INVALID_PARAMETER;
  const UCHAR* data = c.record + kBusDataOffset;
  if (a.bitBanged) I2cWriteBlock(c.ext->Registers, &c.ext->I2cShadow, a.address, a.firstRegister, data, a.count);
  else SerialWrite(c.ext->Registers, a.address, a.firstRegister, data, a.count);
  return STATUS_SUCCESS;
}

NTSTATUS SerialPairsWrite(Command& c) {
  const BusArguments a = BusArgumentsOf(c);
  if (a.count > kBusPairs) return STATUS_INVALID_PARAMETER;
  SerialWritePairs(c.ext->Registers, a.address, c.record + kBusDataOffset, a.count);
  return STATUS_SUCCESS;
}

NTSTATUS BusRead(Command& c) {
  const BusArguments a = BusArgumentsOf(c);  // the select byte before the data overwrites it
  if (a.count > kBusDataBytes) return STATUS_INVALID_PARAMETER;
  UCHAR* data = c.record + kBusDataOffset;
  if (a.bitBanged) I2cReadBlock(c.ext->Registers, &c.ext->I2cShadow, a.address, a.firstRegister, data, a.count);
  else SerialRead(c.ext->Registers, a.address, a.firstRegister, data, a.count);
  return STATUS_SUCCESS;
}

NTSTATUS ResolutionMode(Command& c) {
  SetResolutionMode(c.ext->Registers, c.ext->RegisterShadow, c.channel, c.Word(2));
  return STATUS_SUCCESS;
}

// A word index from 0x400000 on would carry into the command bits above the
// address: a read would become a write.
NTSTATUS IndirectWrite(Command& c) {
  if (c.Word(2) >= kIndirectWordIndexes) return STATUS_INVALID_PARAMETER;
  WriteIndirectRegister(c.ext->Registers, c.Word(2) * 4, c.Word(3));
  return STATUS_SUCCESS;
}

NTSTATUS IndirectRead(Command& c) {
  if (c.Word(2) >= kIndirectWordIndexes) return STATUS_INVALID_PARAMETER;
  c.SetWord(3, ReadIndirectRegister(c.ext->Registers, c.Word(2) * 4));
  return STATUS_SUCCESS;
}

NTSTATUS GpioList(Command& c) {
  if (c.Word(kGpioListWord) > kMaxGpioEntries) return STATUS_INVALID_PARAMETER;
  GpioApplyList(c.ext->Registers, c.record + 4 * kGpioListWord, sizeof(ZORV_COMMAND) - 4 * kGpioListWord);
  return STATUS_SUCCESS;
}

NTSTATUS RegisterWrite(Command& c) {
  if (!RegisterInWindow(c.ext, c.Word(2))) return STATUS_INVALID_PARAMETER;
  WriteRegister(c.ext->Registers, c.Word(2), c.Word(3));
  return STATUS_SUCCESS;
}

NTSTATUS RegisterRead(Command& c) {
  if (!RegisterInWindow(c.ext, c.Word(2))) return STATUS_INVALID_PARAMETER;
  c.SetWord(3, ReadRegister(c.ext->Registers, c.Word(2)));
  return STATUS_SUCCESS;
}

}  // namespace capdrv
