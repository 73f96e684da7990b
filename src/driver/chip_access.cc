/*
 * Gives the driver low-level access to the chip: memory-mapped registers, the indirect register
 * port, a command-register serial bus, a bus bit-banged on the GPIO register, client GPIO lists
 * and bulk transfers through the memory window. Indirect, serial and bit-banged accesses each take
 * a driver-wide spin lock for one access, or one block on the bit-banged bus, so calls from
 * different cards never interleave on a port. Every busy wait polls a bounded number of times.
 * Transfers report a timeout by returning false, and indirect reads return 0; the serial and
 * bit-banged buses report none.
 */
#include "driver/chip_access.h"

#include "zorv_le.h"

namespace capdrv {

namespace {

// One lock per port, across cards: an access is short and cards share nothing
// else, so a global lock per port serialises what must not interleave.
KSPIN_LOCK indirectPortLock;
KSPIN_LOCK serialBusLock;
KSPIN_LOCK i2cBusLock;

// Takes the lock in the constructor and releases it in the destructor on every return path. It
// cannot be copied, so the lock is released exactly once.
class PortGuard {
 public:
  explicit PortGuard(KSPIN_LOCK* lock) : lock_(lock) { KeAcquireSpinLock(lock_, &old_); }
  ~PortGuard() { KeReleaseSpinLock(lock_, old_); }
  PortGuard(const PortGuard&) = delete;
  PortGuard& operator=(const PortGuard&) = delete;

 private:
  KSPIN_LOCK* lock_;
  KIRQL old_;
};

// The offset counts bytes and is added before the cast, so 0x18004 addresses the word at that
// byte.
volatile ULONG* At(PUCHAR registers, ULONG offset) {
  return reinterpret_cast<volatile ULONG*>(registers + offset);
}

// Reads offset until (value & mask) == want, at most polls times.
bool PollFor(PUCHAR registers, ULONG offset, ULONG mask, ULONG want, int polls) {
  // Returns false after polls reads without a match; polls of zero or less returns false without
  // reading.
  for (int i = 0; i < polls; ++i) {
    if ((ReadRegister(registers, offset) & mask) == want) return true;
  }
  return false;
}

constexpr ULONG kIndirectBusy = 0x80000000u;
constexpr ULONG kIndirectRead = 0x02000000u;
constexpr ULONG kIndirectWrite = 0x03000000u;
constexpr ULONG kSerialDone = 1u << 24;

ULONG SerialCommand(PUCHAR registers, UCHAR address, UCHAR reg, UCHAR data, bool read) {
  PortGuard guard(&serialBusLock);
  // Puts address + 0x100 in bits 16 and up, the register in bits 8-15 and the data in bits 0-7.
  // Address 0x50, register 8 and data 0x50 give 0x01500850.
  ULONG word = ((static_cast<ULONG>(address) + 0x100) << 16) + (static_cast<ULONG>(reg) << 8) + data;
  WriteRegister(registers, kRegSerial, word);
  PollFor(registers, kRegSerial, kSerialDone, kSerialDone, kRegisterPolls);
  // A write returns 0; a read returns the low byte of the command register after the poll.
  return read ? (ReadRegister(registers, kRegSerial) & 0xFF) : 0;
}

// The bit-banged bus: line actions on the shadow, each written whole.
class I2cBus {
 public:
  // The shadow holds the GPIO register's last written value. Each line change rewrites the whole
  // word, so pins the bus does not touch keep the levels and enables the shadow records.
  I2cBus(PUCHAR registers, ULONG* shadow) : registers_(registers), shadow_(shadow) {}

  // Both lines are released first, then data falls while the clock is released (the start
  // condition), then the clock goes low.
  void Start() {
    ClockRelease();
    DataRelease();
    DataLow();
    ClockLow();
  }
  void Stop() {
    // Data rises while the clock is released, which is the stop condition.
    DataLow();
    ClockRelease();
    DataRelease();
    SpinDelay(10);
  }
  // Sends a byte, then the acknowledge clock with data left as it was.
  void SendByte(UCHAR byte) {
    // Sends most significant bit first. Each bit is set on data while the clock is low, then the
    // clock is pulsed.
    for (int bit = 7; bit >= 0; --bit) {
      if ((byte >> bit) & 1) DataRelease();
      else DataLow();
      ClockRelease();
      ClockLow();
    }
    // The ninth clock is the acknowledge slot; the acknowledge is not sampled.
    ClockRelease();
    ClockLow();
  }
  // Receives a byte, then one clock with data released (no acknowledge).
  UCHAR ReceiveByte() {
    DataRelease();
    UCHAR byte = 0;
    for (int i = 0; i < 8; ++i) {
      ClockRelease();
      // Samples bit 1 of the GPIO register while the clock is released, shifting the most
      // significant bit in first.
      byte = static_cast<UCHAR>((byte << 1) | Sample());
      ClockLow();
    }
    ClockRelease();
    ClockLow();
    return byte;
  }

 private:
  void Write() {
    WriteRegister(registers_, kRegGpio, *shadow_);
    SpinDelay(1);
  }
  void DataLow() {
    *shadow_ = (*shadow_ & ~0x2u) | 0x200u;
    Write();
  }
  void DataRelease() {
    *shadow_ &= ~0x200u;
    Write();
  }
  void ClockLow() {
    *shadow_ = (*shadow_ & ~0x1u) | 0x100u;
    Write();
  }
  void ClockRelease() {
    *shadow_ &= ~0x100u;
    Write();
  }
  UCHAR Sample() { return (ReadRegister(registers_, kRegGpio) >> 1) & 1; }

  PUCHAR registers_;
  ULONG* shadow_;
};

}  // namespace

void SpinDelay(ULONG n) {
  volatile ULONG counter = 0;
  // Runs n * 1000 volatile increments; the delay has no fixed time unit and depends on the
  // processor.
  for (ULONG i = 0; i < n * 1000; ++i) counter = counter + 1;
}

ULONG ReadRegister(PUCHAR registers, ULONG offset) { return READ_REGISTER_ULONG(At(registers, offset)); }

void WriteRegister(PUCHAR registers, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(At(registers, offset), value);
}

void ReadRegisters(PUCHAR registers, ULONG offset, ULONG* values, ULONG count) {
  READ_REGISTER_BUFFER_ULONG(At(registers, offset), values, count);
}

void WriteRegisters(PUCHAR registers, ULONG offset, const ULONG* values, ULONG count) {
  WRITE_REGISTER_BUFFER_ULONG(At(registers, offset), values, count);
}

void SetRegisterBits(PUCHAR registers, ULONG offset, ULONG bits) {
  // The read and the write are separate accesses. Two callers on the same register can lose each
  // other's bits unless a lock or interrupt synchronisation orders them.
  WriteRegister(registers, offset, ReadRegister(registers, offset) | bits);
}

void ClearRegisterBits(PUCHAR registers, ULONG offset, ULONG bits) {
  WriteRegister(registers, offset, ReadRegister(registers, offset) & ~bits);
}

namespace {

// One indirect access each; the caller holds the port's lock.
ULONG IndirectRead(PUCHAR registers, ULONG address) {
  // Waits for busy bit 31 to clear before each step. A timeout returns 0, which cannot be told
  // apart from a register holding 0.
  if (!PollFor(registers, kRegIndirectCommand, kIndirectBusy, 0, kRegisterPolls)) return 0;
  WriteRegister(registers, kRegIndirectCommand, address | kIndirectRead);
  if (!PollFor(registers, kRegIndirectCommand, kIndirectBusy, 0, kRegisterPolls)) return 0;
  return ReadRegister(registers, kRegIndirectData);
}

void IndirectWrite(PUCHAR registers, ULONG address, ULONG value) {
  if (!PollFor(registers, kRegIndirectCommand, kIndirectBusy, 0, kRegisterPolls)) return;
  // The data register is loaded before the command that starts the write.
  WriteRegister(registers, kRegIndirectData, value);
  WriteRegister(registers, kRegIndirectCommand, address | kIndirectWrite);
}

}  // namespace

ULONG ReadIndirectRegister(PUCHAR registers, ULONG address) {
  PortGuard guard(&indirectPortLock);
  return IndirectRead(registers, address);
}

void WriteIndirectRegister(PUCHAR registers, ULONG address, ULONG value) {
  PortGuard guard(&indirectPortLock);
  IndirectWrite(registers, address, value);
}

ULONG WriteThenReadIndirectRegister(PUCHAR registers, ULONG writeAddress, ULONG value,
                                    ULONG readAddress) {
  // One lock hold covers both steps, so no other indirect access lands between the write and the
  // read.
  PortGuard guard(&indirectPortLock);
  IndirectWrite(registers, writeAddress, value);
  return IndirectRead(registers, readAddress);
}

void I2cWriteBlock(PUCHAR registers, ULONG* i2cShadow, UCHAR writeAddress, UCHAR firstRegister,
                   const UCHAR* data, ULONG count) {
  PortGuard guard(&i2cBusLock);
  I2cBus bus(registers, i2cShadow);
  // Each byte is a separate start, address, register, data and stop sequence with register
  // firstRegister + i, which wraps past 255. A count of 0 sends nothing.
  for (ULONG i = 0; i < count; ++i) {
    bus.Start();
    bus.SendByte(writeAddress & 0xFE);
    bus.SendByte(static_cast<UCHAR>(firstRegister + i));
    bus.SendByte(data[i]);
    bus.Stop();
  }
}

void I2cReadBlock(PUCHAR registers, ULONG* i2cShadow, UCHAR writeAddress, UCHAR firstRegister,
                  UCHAR* buffer, ULONG count) {
  PortGuard guard(&i2cBusLock);
  I2cBus bus(registers, i2cShadow);
  // Each byte sends a register write and a stop, then a fresh start with the read address (bit 0
  // set) and one received byte.
  for (ULONG i = 0; i < count; ++i) {
    bus.Start();
    bus.SendByte(writeAddress & 0xFE);
    bus.SendByte(static_cast<UCHAR>(firstRegister + i));
    bus.Stop();
    bus.Start();
    bus.SendByte(static_cast<UCHAR>((writeAddress & 0xFE) | 1));
    buffer[i] = bus.ReceiveByte();
    bus.Stop();
  }
}

void SerialWrite(PUCHAR registers, UCHAR busAddress, UCHAR firstRegister, const UCHAR* data,
                 ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    SerialCommand(registers, busAddress, static_cast<UCHAR>(firstRegister + i), data[i], false);
  }
}

void SerialWriteByte(PUCHAR registers, UCHAR busAddress, UCHAR reg, UCHAR value) {
  SerialCommand(registers, busAddress, reg, value, false);
}

// pairs holds count (register, value) byte pairs, 2 * count bytes in all.
void SerialWritePairs(PUCHAR registers, UCHAR busAddress, const UCHAR* pairs, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    SerialCommand(registers, busAddress, pairs[2 * i], pairs[2 * i + 1], false);
  }
}

void SerialRead(PUCHAR registers, UCHAR readAddress, UCHAR firstRegister, UCHAR* buffer,
                ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    buffer[i] = static_cast<UCHAR>(
        SerialCommand(registers, readAddress, static_cast<UCHAR>(firstRegister + i), 0, true));
  }
}

// Sets bit 0 of 0x18048 and writes 1 to 0x800C; the video input code calls this before its serial
// traffic.
void SerialMasterOn(PUCHAR registers) {
  SetRegisterBits(registers, 0x18048, 1);
  WriteRegister(registers, 0x800C, 1);
}

// The list is a 4-byte little-endian count followed by 12-byte entries of pin, enable and level
// words. Fewer than 4 bytes does nothing. It always returns 0.
ULONG GpioApplyList(PUCHAR registers, UCHAR* list, ULONG bytes) {
  if (bytes < 4) return 0;
  // The count is clipped to the entries the buffer holds: 40 bytes hold (40 - 4) / 12 = 3.
  uint64_t fits = (bytes - 4) / 12;
  uint64_t count = zorv::LoadLE32(list);
  if (count > fits) count = fits;
  ULONG levels = ReadRegister(registers, kRegGpio) & 0xFF;
  ULONG enables = (ReadRegister(registers, kRegGpio) >> 8) & 0xFF;
  for (uint64_t i = 0; i < count; ++i) {
    const UCHAR* e = list + 4 + 12 * i;
    ULONG pin = zorv::LoadLE32(e);
    // Pins above 7 are skipped. When a pin appears twice, the later entry wins.
    if (pin > 7) continue;
    ULONG bit = 1u << pin;
    levels = (zorv::LoadLE32(e + 8) & 1) ? (levels | bit) : (levels & ~bit);
    enables = (zorv::LoadLE32(e + 4) & 1) ? (enables | bit) : (enables & ~bit);
  }
  // One write carries enables in bits 8-15 and levels in bits 0-7.
  WriteRegister(registers, kRegGpio, enables * 256 + levels);
  ULONG now = ReadRegister(registers, kRegGpio);
  for (uint64_t i = 0; i < count; ++i) {
    UCHAR* e = list + 4 + 12 * i;
    ULONG pin = zorv::LoadLE32(e);
    // Only entries whose enable word is exactly 0 get the pin's level read back into their level
    // word.
    if (pin > 7 || zorv::LoadLE32(e + 4) != 0) continue;
    zorv::StoreLE32(e + 8, (now >> pin) & 1);
  }
  return 0;
}

namespace {

constexpr ULONG kTransferBusy = 1u << 31;
constexpr ULONG kTransferDone = 1u << 24;
constexpr ULONG kTransferToChip = 1u << 16;
constexpr ULONG kTransferData = 0x4000;
constexpr ULONG kChunkWords = 64;  // data words moved in one register run

// The little-endian word of bytes [at, at + 4), zeros past count.
ULONG LoadWord(const UCHAR* bytes, ULONG count, ULONG at) {
  // With count 6 and at 4, the word holds bytes 4 and 5 and two zeros.
  if (at + 4 <= count) return zorv::LoadLE32(bytes + at);
  UCHAR b[4] = {0, 0, 0, 0};
  for (ULONG k = 0; at + k < count; ++k) b[k] = bytes[at + k];
  return zorv::LoadLE32(b);
}

// Stores the word's bytes that fall before count.
void StoreWord(ULONG word, UCHAR* bytes, ULONG count, ULONG at) {
  // With count 6 and at 4, only two bytes are stored, so nothing is written at or past count.
  if (at + 4 <= count) {
    zorv::StoreLE32(bytes + at, word);
    return;
  }
  UCHAR b[4];
  zorv::StoreLE32(b, word);
  for (ULONG k = 0; at + k < count; ++k) bytes[at + k] = b[k];
}

bool RunTransfer(PUCHAR window, PUCHAR registers, ULONG page, ULONG chipAddress, UCHAR* out,
                 const UCHAR* in, ULONG count, int polls) {
  // Only the low 16 bits are kept, because count is added into the control word; 0x10005 becomes
  // 5.
  count &= 0xFFFF;
  // The page is offset by 0x8000 for a write to the chip and 0xC000 for a read.
  WriteRegister(registers, kRegPage, page + (in ? 0x8000 : 0xC000));
  if (!PollFor(window, 0, kTransferBusy, 0, polls)) return false;
  // Rounds up to whole words: 6 bytes make 2 words.
  ULONG words = (count + 3) / 4;
  ULONG chunk[kChunkWords];
  // Stages the data at window offset 0x4000 in runs of at most 64 words, so 130 words go as 64, 64
  // and 2.
  for (ULONG w = 0; in && w < words; w += kChunkWords) {
    const ULONG n = words - w < kChunkWords ? words - w : kChunkWords;
    for (ULONG i = 0; i < n; ++i) chunk[i] = LoadWord(in, count, 4 * (w + i));
    WriteRegisters(window, kTransferData + 4 * w, chunk, n);
  }
  WriteRegister(window, 8, 0);
  WriteRegister(window, 4, chipAddress);
  // The control word keeps the bits read from window offset 0. A write sets bits 16 and 17; a read
  // clears bit 16 and sets bit 17. Both add the byte count.
  ULONG control = ReadRegister(window, 0);
  if (in) {
    control |= 0x30000 + count;
  } else {
    control = (control & ~kTransferToChip) | (0x20000 + count);
  }
  WriteRegister(window, 0, control);
  ULONG status = 0;
  bool done = false;
  // Returns false if done bit 24 is not seen within polls reads; out is then left untouched.
  for (int i = 0; i < polls && !done; ++i) {
    status = ReadRegister(window, 0);
    done = (status & kTransferDone) != 0;
  }
  if (!done) return false;
  WriteRegister(window, 0, status | kTransferDone);
  // Reads results back from 0x4000 in the same runs; StoreWord keeps the copy within count bytes.
  for (ULONG w = 0; out && w < words; w += kChunkWords) {
    const ULONG n = words - w < kChunkWords ? words - w : kChunkWords;
    ReadRegisters(window, kTransferData + 4 * w, chunk, n);
    for (ULONG i = 0; i < n; ++i) StoreWord(chunk[i], out, count, 4 * (w + i));
  }
  return true;
}

}  // namespace

bool WindowTransferRead(PUCHAR memoryWindow, PUCHAR registers, ULONG page, ULONG chipAddress,
                        UCHAR* out, ULONG count, int polls) {
  return RunTransfer(memoryWindow, registers, page, chipAddress, out, nullptr, count, polls);
}

bool WindowTransferWrite(PUCHAR memoryWindow, PUCHAR registers, ULONG page, ULONG chipAddress,
                         const UCHAR* data, ULONG count, int polls) {
  return RunTransfer(memoryWindow, registers, page, chipAddress, nullptr, data, count, polls);
}

}  // namespace capdrv
