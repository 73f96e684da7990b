// The chip access primitives against the card model: plain registers, the
// indirect port, the serial bus with its decoder chips, the bit-banged I2C
// bus, GPIO lists and window transfers, and the silent time-outs of their
// bounded polls when the model stalls.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cardmodel/card_model.h"
#include "driver/chip_access.h"
#include "zorv_le.h"

namespace capdrv {
namespace {

using cardmodel::CardConfig;
using cardmodel::CardModel;
using cardmodel::Stall;

// The port routines a check runs: the driver's, or a variant for showing
// that the checks catch a routine that breaks the port's protocol.
struct PortRoutines {
  ULONG (*readIndirect)(PUCHAR, ULONG);
  void (*writeIndirect)(PUCHAR, ULONG, ULONG);
  void (*serialWrite)(PUCHAR, UCHAR, UCHAR, const UCHAR*, ULONG);
  void (*serialWriteByte)(PUCHAR, UCHAR, UCHAR, UCHAR);
  void (*serialWritePairs)(PUCHAR, UCHAR, const UCHAR*, ULONG);
  void (*serialRead)(PUCHAR, UCHAR, UCHAR, UCHAR*, ULONG);
};

constexpr PortRoutines kDriverRoutines = {ReadIndirectRegister, WriteIndirectRegister, SerialWrite,
                                          SerialWriteByte, SerialWritePairs, SerialRead};

// Test-only variants that skip their bounded polls: each command goes out
// without waiting for the port to be idle or for the command to be done.
ULONG ReadIndirectSkippingPoll(PUCHAR regs, ULONG address) {
  WriteRegister(regs, 0xB800, address | 0x02000000);
  return ReadRegister(regs, 0xB804);
}
void WriteIndirectSkippingPoll(PUCHAR regs, ULONG address, ULONG value) {
  WriteRegister(regs, 0xB804, value);
  WriteRegister(regs, 0xB800, address | 0x03000000);
}
ULONG SerialCommandSkippingPoll(PUCHAR regs, UCHAR address, UCHAR reg, UCHAR data) {
  WriteRegister(regs, 0x18014, ((ULONG{address} + 0x100) << 16) + (ULONG{reg} << 8) + data);
  return ReadRegister(regs, 0x18014) & 0xFF;
}
void SerialWriteSkippingPoll(PUCHAR regs, UCHAR address, UCHAR first, const UCHAR* data, ULONG count) {
  for (ULONG i = 0; i < count; ++i) SerialCommandSkippingPoll(regs, address, static_cast<UCHAR>(first + i), data[i]);
}
void SerialWriteByteSkippingPoll(PUCHAR regs, UCHAR address, UCHAR reg, UCHAR value) {
  SerialCommandSkippingPoll(regs, address, reg, value);
}
void SerialWritePairsSkippingPoll(PUCHAR regs, UCHAR address, const UCHAR* pairs, ULONG count) {
  for (ULONG i = 0; i < count; ++i) SerialCommandSkippingPoll(regs, address, pairs[2 * i], pairs[2 * i + 1]);
}
void SerialReadSkippingPoll(PUCHAR regs, UCHAR address, UCHAR first, UCHAR* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    buffer[i] = static_cast<UCHAR>(SerialCommandSkippingPoll(regs, address, static_cast<UCHAR>(first + i), 0));
  }
}

class ChipAccess : public ::testing::Test {
 protected:
  explicit ChipAccess(CardConfig config = {}) : model_(config) {}
  void SetUp() override {
    faults_ = KernelFaultCount();
    regs_ = static_cast<PUCHAR>(MmMapIoSpace(model_.BarAddress(), model_.BarLength(), MmNonCached));
    ASSERT_NE(regs_, nullptr);
    window_ = regs_ + 0x80000;
  }
  void TearDown() override {
    MmUnmapIoSpace(regs_, model_.BarLength());
    EXPECT_EQ(KernelFaultCount(), faults_) << LastKernelFault();
  }
  void SerialOn() {
    WriteRegister(regs_, 0x18048, ReadRegister(regs_, 0x18048) | 1);
    WriteRegister(regs_, 0x800C, 1);
  }


  // The indirect port: writes land, reads give what the chip holds, and no
  // access breaks the port's protocol.
  void CheckIndirectPort(const PortRoutines& ports) {
    uint64_t faults = model_.ProtocolFaults();
    ports.writeIndirect(regs_, 0x188, 0x03);
    ports.writeIndirect(regs_, 0x3B98, 1);
    EXPECT_EQ(ports.readIndirect(regs_, 0x3B98), 1u);
    EXPECT_EQ(model_.IndirectRegister(0x188), 0x03u);
    model_.SetIndirectRegister(0x980, 0x55);
    EXPECT_EQ(ports.readIndirect(regs_, 0x980), 0x55u);
    EXPECT_EQ(ports.readIndirect(regs_, 0x188), 0x03u);
    EXPECT_EQ(model_.ProtocolFaults(), faults);
  }

  void CheckSerialBus(const PortRoutines& ports) {
    uint64_t faults = model_.ProtocolFaults();
    SerialOn();
  const UCHAR bank[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                          0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  for (UCHAR first : {0x00, 0x10, 0x20, 0x30}) ports.serialWrite(regs_, 0x50, first, bank, 16);
  const UCHAR pairs[] = {0xD0, 1, 0x08, 0x50, 0xD0, 2};  // in order: the later 0xD0 wins
  ports.serialWritePairs(regs_, 0x54, pairs, 3);
  std::array<uint8_t, 256> chip;
  ASSERT_TRUE(model_.DecoderRegisters(0x50, &chip));
  EXPECT_EQ(chip[0x00], 0x10);
  EXPECT_EQ(chip[0x3F], 0x1F);
  ASSERT_TRUE(model_.DecoderRegisters(0x54, &chip));
  EXPECT_EQ(chip[0xD0], 2);
  EXPECT_EQ(chip[0x08], 0x50);

  UCHAR back[4] = {};
  ports.serialRead(regs_, 0x51, 0x0E, back, 4);
  EXPECT_EQ(back[0], 0x1E);
  EXPECT_EQ(back[2], 0x10) << "0x10, the first of the second bank";
  ports.serialWriteByte(regs_, 0x52, 8, 0x50);
  ports.serialRead(regs_, 0x53, 8, back, 1);
  EXPECT_EQ(back[0], 0x50) << "a present decoder echoes what was written";
    EXPECT_EQ(model_.ProtocolFaults(), faults);
  }

  CardModel model_;
  PUCHAR regs_ = nullptr;
  PUCHAR window_ = nullptr;
  ULONG shadow_ = 0;
  uint64_t faults_ = 0;
};

TEST_F(ChipAccess, PlainRegistersAreWholeWordStorage) {
  WriteRegister(regs_, 0x40, 0xDEADBEEF);
  EXPECT_EQ(ReadRegister(regs_, 0x40), 0xDEADBEEFu);
  EXPECT_EQ(model_.Peek(0x40), 0xDEADBEEFu);
  EXPECT_EQ(ReadRegister(regs_, 0xB004), 0xC012u) << "the chip version";
}

TEST_F(ChipAccess, IndirectRegistersAreWrittenAndReadBack) { CheckIndirectPort(kDriverRoutines); }

TEST_F(ChipAccess, AStuckIndirectPortReadsZeroAndWritesNothing) {
  model_.SetIndirectRegister(0x980, 0x55);
  model_.SetStall(Stall::kIndirectPort, true);
  EXPECT_EQ(ReadIndirectRegister(regs_, 0x980), 0u);
  WriteIndirectRegister(regs_, 0x188, 7);
  EXPECT_EQ(model_.IndirectRegister(0x188), 0u);
  model_.SetStall(Stall::kIndirectPort, false);
  EXPECT_EQ(ReadIndirectRegister(regs_, 0x980), 0x55u) << "the port works again";
}

TEST_F(ChipAccess, SerialBlocksAndPairsReachTheDecoderChips) { CheckSerialBus(kDriverRoutines); }

// Each port accepts a command only once the previous one is done, so the
// checks above fail for a routine that skips its poll.
TEST_F(ChipAccess, TheChecksFailForARoutineThatSkipsItsBoundedPoll) {
  PortRoutines indirect = kDriverRoutines;
  indirect.readIndirect = ReadIndirectSkippingPoll;
  indirect.writeIndirect = WriteIndirectSkippingPoll;
  PortRoutines serial = {ReadIndirectRegister, WriteIndirectRegister, SerialWriteSkippingPoll,
                         SerialWriteByteSkippingPoll, SerialWritePairsSkippingPoll, SerialReadSkippingPoll};
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  for (const Case& c : {Case{"indirect", [&] { CheckIndirectPort(indirect); }},
                        Case{"serial", [&] { CheckSerialBus(serial); }}}) {
    const char* name = c.name;
    uint64_t faults = model_.ProtocolFaults();
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      c.check();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) failed += results.GetTestPartResult(i).failed();
    EXPECT_GT(failed, 0) << name;
    EXPECT_GT(model_.ProtocolFaults(), faults) << name << ": commands written while busy";
    // Let the last command finish so the next check starts on an idle port.
    for (int i = 0; i < 10; ++i) ReadRegister(regs_, 0xB800), ReadRegister(regs_, 0x18014);
  }
  faults_ = KernelFaultCount();  // the variants' faults were expected
}

class ChipAccessFourInputs : public ChipAccess {
 protected:
  static CardConfig NoDecoders() {
    CardConfig c;
    c.decoders[0] = c.decoders[1] = c.decoders[2] = false;
    return c;
  }
  ChipAccessFourInputs() : ChipAccess(NoDecoders()) {}
};

TEST_F(ChipAccessFourInputs, AMissingDecoderAnswersNothingAndTheReadShowsTheCommandsLowByte) {
  SerialOn();
  SerialWriteByte(regs_, 0x50, 8, 0x50);
  UCHAR back = 0xEE;
  SerialRead(regs_, 0x51, 8, &back, 1);
  EXPECT_EQ(back, 0) << "no echo: the board has four inputs";
}

TEST_F(ChipAccess, TheSerialMasterDoesNothingUntilSwitchedOnOrWhenStalled) {
  SerialWriteByte(regs_, 0x50, 3, 9);  // master still off
  std::array<uint8_t, 256> chip;
  ASSERT_TRUE(model_.DecoderRegisters(0x50, &chip));
  EXPECT_EQ(chip[3], 0);
  SerialOn();
  model_.SetDecoderRegister(0x50, 4, 0x77);
  model_.SetStall(Stall::kSerialBus, true);
  UCHAR back = 0xEE;
  SerialRead(regs_, 0x51, 4, &back, 1);  // 3000 polls, then silently on
  EXPECT_EQ(back, 0) << "the command never got done: the register still shows the command word";
}

TEST_F(ChipAccess, I2cBlocksGoThroughTheGpioLinesOneTransactionPerByte) {
  const UCHAR data[3] = {0xA5, 0x00, 0xFF};
  I2cWriteBlock(regs_, &shadow_, 0xA0, 0x10, data, 3);
  std::array<uint8_t, 256> target = model_.I2cRegisters();
  EXPECT_EQ(target[0x10], 0xA5);
  EXPECT_EQ(target[0x11], 0x00);
  EXPECT_EQ(target[0x12], 0xFF);
  model_.SetI2cRegister(0xFF, 0x3C);
  UCHAR back[4] = {};
  I2cReadBlock(regs_, &shadow_, 0xA0, 0x10, back, 3);
  EXPECT_EQ(std::memcmp(back, data, 3), 0);
  I2cReadBlock(regs_, &shadow_, 0xA0, 0xFF, back, 1);
  EXPECT_EQ(back[0], 0x3C);
  // The register is only ever written from the shadow; both lines end released.
  EXPECT_EQ(model_.Peek(0x9800), 0u);
  EXPECT_EQ(shadow_ & 0x300, 0u);
}

// A device whose write cycle outlasts the driver's pause after a STOP: what
// the model does when a transaction comes too early.
class ChipAccessSlowI2cDevice : public ChipAccess {
 protected:
  static CardConfig LongWriteCycle() {
    CardConfig c;
    c.i2cWriteCycleNs = 100'000'000;
    return c;
  }
  ChipAccessSlowI2cDevice() : ChipAccess(LongWriteCycle()) {}
};

TEST_F(ChipAccessSlowI2cDevice, AWriteLandsAtTheEndOfItsWriteCycleAndAnEarlierStartIsAFault) {
  model_.SetI2cRegister(0x20, 0x11);
  const UCHAR value = 0x99;
  I2cWriteBlock(regs_, &shadow_, 0xA0, 0x20, &value, 1);
  EXPECT_EQ(model_.I2cRegisters()[0x20], 0x11) << "still in the write cycle";
  uint64_t faults = model_.ProtocolFaults();
  UCHAR back = 0;
  I2cReadBlock(regs_, &shadow_, 0xA0, 0x20, &back, 1);
  EXPECT_EQ(back, 0x11) << "a read inside the write cycle sees the old byte";
  EXPECT_GT(model_.ProtocolFaults(), faults);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(model_.I2cRegisters()[0x20], 0x99);
  faults = model_.ProtocolFaults();
  I2cReadBlock(regs_, &shadow_, 0xA0, 0x20, &back, 1);
  EXPECT_EQ(back, 0x99);
  EXPECT_EQ(model_.ProtocolFaults(), faults);
  faults_ = KernelFaultCount();  // the early transaction's faults were expected
}

TEST_F(ChipAccess, AnI2cReadFromAnAbsentDeviceGivesTheReleasedLine) {
  UCHAR back = 0;
  I2cReadBlock(regs_, &shadow_, 0x40, 0, &back, 1);
  EXPECT_EQ(back, 0xFF);
  const UCHAR data = 0x12;
  I2cWriteBlock(regs_, &shadow_, 0x40, 0, &data, 1);  // no acknowledge is checked
  EXPECT_EQ(model_.I2cRegisters()[0], 0) << "the device at 0xA0 ignored it";
}

// A GpioList: count, then (pin, output, level) entries.
std::vector<UCHAR> List(std::initializer_list<std::array<ULONG, 3>> entries, ULONG count) {
  std::vector<UCHAR> b(4 + 12 * entries.size());
  zorv::StoreLE32(b.data(), count);
  size_t at = 4;
  for (auto& e : entries) {
    for (ULONG v : e) {
      zorv::StoreLE32(b.data() + at, v);
      at += 4;
    }
  }
  return b;
}

TEST_F(ChipAccess, GpioListsDriveOutputsAndReadInputsAfterTheWrite) {
  WriteRegister(regs_, 0x9800, 0x0400);  // pin 2 driven low
  std::vector<UCHAR> empty = List({}, 0);
  EXPECT_EQ(GpioApplyList(regs_, empty.data(), static_cast<ULONG>(empty.size())), 0u);
  EXPECT_EQ(ReadRegister(regs_, 0x9800) & 0xFFFF, 0x04FBu) << "written back with present levels";

  model_.SetGpioInput(5, false);
  // Pin 2 becomes an input: read after the write, its pull-up shows (before
  // the write it was driven low). Pin 3 is driven low, pin 5 read.
  std::vector<UCHAR> l = List({{2, 0, 9}, {3, 1, 0}, {5, 0, 9}}, 3);
  GpioApplyList(regs_, l.data(), static_cast<ULONG>(l.size()));
  EXPECT_EQ(zorv::LoadLE32(l.data() + 4 + 8), 1u);
  EXPECT_EQ(zorv::LoadLE32(l.data() + 4 + 12 + 8), 0u) << "an output's level stays as given";
  EXPECT_EQ(zorv::LoadLE32(l.data() + 4 + 24 + 8), 0u);
  EXPECT_EQ((ReadRegister(regs_, 0x9800) >> 8) & 0xFF, 0x08u);
}

TEST_F(ChipAccess, AGpioListNeverReadsPastItsBufferNorShiftsPastTheEightPins) {
  std::vector<UCHAR> l = List({{1, 1, 0}, {40, 1, 1}}, 1000);  // count far beyond the buffer
  GpioApplyList(regs_, l.data(), static_cast<ULONG>(l.size()));
  EXPECT_EQ(ReadRegister(regs_, 0x9800) & 0xFFFF, 0x02FDu) << "only pin 1 changed";
  // The next I2C action writes the shadow again, restoring its lines.
  UCHAR b;
  I2cReadBlock(regs_, &shadow_, 0xA0, 0, &b, 1);
  EXPECT_EQ(model_.Peek(0x9800) & 0xFFFF, 0u);
}

TEST_F(ChipAccess, WindowTransfersCarryBytesToAndFromChipMemory) {
  std::vector<UCHAR> out(4097);
  std::iota(out.begin(), out.end(), 0);
  ULONG page = 3, chip = page * 0x80000 + 0x1230;
  ASSERT_TRUE(WindowTransferWrite(window_, regs_, page, chip, out.data(), 4097));
  EXPECT_EQ(model_.Peek(0x30), page + 0x8000);
  std::vector<UCHAR> seen(4097);
  model_.ReadChipMemory(chip, seen.data(), seen.size());
  EXPECT_EQ(seen, out);

  std::vector<UCHAR> back(5, 0xEE);
  ASSERT_TRUE(WindowTransferRead(window_, regs_, page, chip + 10, back.data(), 3));
  EXPECT_EQ(model_.Peek(0x30), page + 0xC000);
  EXPECT_EQ(back, (std::vector<UCHAR>{10, 11, 12, 0xEE, 0xEE}));
  // Without the transfer bits the window shows the page itself.
  WriteRegister(regs_, 0x30, page);
  EXPECT_EQ(ReadRegister(window_, 0x1230), zorv::LoadLE32(out.data()));
}

TEST_F(ChipAccess, AStuckTransferBlockSkipsTheTransferSilently) {
  const UCHAR data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  model_.SetStall(Stall::kTransferBlock, true);
  EXPECT_FALSE(WindowTransferWrite(window_, regs_, 0, 0x100, data, 8));
  UCHAR back[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(WindowTransferRead(window_, regs_, 0, 0x100, back, 8, 50));
  EXPECT_EQ(back[0], 9) << "nothing copied";
  model_.SetStall(Stall::kTransferBlock, false);
  UCHAR zero[8];
  model_.ReadChipMemory(0x100, zero, 8);
  EXPECT_EQ(zero[0], 0);
}

}  // namespace
}  // namespace capdrv
