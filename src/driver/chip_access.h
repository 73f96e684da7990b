// Every access of the driver to the card: plain registers, the indirect
// register port, the chip's serial-bus master, the bit-banged I2C bus on the
// GPIO register, GPIO lists, window transfers and the busy-wait delay. No
// primitive reports an error: each wait is a bounded poll whose time-out is
// silent. Each access to a port (one indirect access, one serial command, one
// I2C transaction) holds that port's lock, so that accesses from requests and
// from DPCs never interleave on one port.
#pragma once

#include "driver/device_extension.h"

namespace capdrv {

constexpr int kRegisterPolls = 3000;
constexpr int kTransferPolls = 1000;

constexpr ULONG kRegPage = 0x30;
constexpr ULONG kRegGpio = 0x9800;
constexpr ULONG kRegIndirectCommand = 0xB800;
constexpr ULONG kRegIndirectData = 0xB804;
constexpr ULONG kRegSerial = 0x18014;
constexpr ULONG kRegChipTime = 0x1806C;

void SpinDelay(ULONG n);

ULONG ReadRegister(PUCHAR registers, ULONG offset);
void WriteRegister(PUCHAR registers, ULONG offset, ULONG value);
// count consecutive registers from offset, in order.
void ReadRegisters(PUCHAR registers, ULONG offset, ULONG* values, ULONG count);
void WriteRegisters(PUCHAR registers, ULONG offset, const ULONG* values, ULONG count);
// The chip's own time stamp that records carry: the low 16 bits of kRegChipTime.
inline ULONG ReadChipTime(PUCHAR registers) { return ReadRegister(registers, kRegChipTime) & 0xFFFF; }
// Read-modify-write of a register's bits (no lock: callers serialise).
void SetRegisterBits(PUCHAR registers, ULONG offset, ULONG bits);
void ClearRegisterBits(PUCHAR registers, ULONG offset, ULONG bits);

ULONG ReadIndirectRegister(PUCHAR registers, ULONG address);
void WriteIndirectRegister(PUCHAR registers, ULONG address, ULONG value);
// Writes one indirect register and then reads another as one access of the
// port, so that no other access comes between them (a selector and the
// register it selects).
ULONG WriteThenReadIndirectRegister(PUCHAR registers, ULONG writeAddress, ULONG value,
                                    ULONG readAddress);

void I2cWriteBlock(PUCHAR registers, ULONG* i2cShadow, UCHAR writeAddress, UCHAR firstRegister,
                   const UCHAR* data, ULONG count);
void I2cReadBlock(PUCHAR registers, ULONG* i2cShadow, UCHAR writeAddress, UCHAR firstRegister,
                  UCHAR* buffer, ULONG count);

void SerialWrite(PUCHAR registers, UCHAR busAddress, UCHAR firstRegister, const UCHAR* data,
                 ULONG count);
void SerialWriteByte(PUCHAR registers, UCHAR busAddress, UCHAR reg, UCHAR value);
// pairs: count (register, value) byte pairs.
void SerialWritePairs(PUCHAR registers, UCHAR busAddress, const UCHAR* pairs, ULONG count);
void SerialRead(PUCHAR registers, UCHAR readAddress, UCHAR firstRegister, UCHAR* buffer,
                ULONG count);
// Switches the serial master on: bit 0 of 0x18048 and 1 to 0x800C.
void SerialMasterOn(PUCHAR registers);

// A GpioList of `bytes` bytes: u32 count, then count entries of u32 pin,
// output, level. Entries beyond the buffer, and pins above 7, are skipped.
// Returns 0.
ULONG GpioApplyList(PUCHAR registers, UCHAR* list, ULONG bytes);

// Window transfers between the memory window's transfer block and chip
// memory: page is the page of chipAddress; polls bounds each wait.
// Returns true when the transfer completed.
bool WindowTransferRead(PUCHAR memoryWindow, PUCHAR registers, ULONG page, ULONG chipAddress,
                        UCHAR* out, ULONG count, int polls = kTransferPolls);
bool WindowTransferWrite(PUCHAR memoryWindow, PUCHAR registers, ULONG page, ULONG chipAddress,
                         const UCHAR* data, ULONG count, int polls = kTransferPolls);

}  // namespace capdrv
