// The command block's chip access: each bound at its edge (bus counts, GPIO
// counts, register offsets, indirect indexes), the buses both ways, and the
// completion rules (sub-commands outside 1-32, outputs of another length).
#include <gtest/gtest.h>

#include "control_fixture.h"
#include "driver/chip_access.h"

namespace capdrv::testing {
namespace {

// Every command block is exactly this many bytes: the test below refuses 204 and 212 bytes as an
// invalid parameter, and a command that returns data gives back this many.
constexpr size_t kCommandBytes = 208;

// Arguments fill consecutive 32-bit words from word 2 on, after the channel and sub-command that
// Record is given; any word not set stays as Record made it.
Bytes Command(ULONG channel, ULONG sub, std::initializer_list<ULONG> args = {}) {
  Bytes r = Record(kCommandBytes, {channel, sub});
  size_t w = 2;
  for (ULONG a : args) SetWord(r, w++, a);
  return r;
}

// A bus sub-command's byte arguments.
Bytes Bus(ULONG sub, uint8_t address, uint8_t first, uint16_t count, uint8_t select) {
  // Bus commands take bytes, not words: byte 8 is the address, 9 the first register, 10-11 a
  // little-endian count, and data starts at byte 12. In these tests select 0 reaches the serial
  // decoders and select 1 the bit-banged I2C device at 0xA0.
  Bytes r = Command(0, sub);
  r[8] = address;
  r[9] = first;
  zorv::StoreLE16(r.data() + 10, count);
  r[76] = select;
  return r;
}

using CommandBlock = ControlTest;

TEST_F(CommandBlock, SubCommandsOutsideTheTableAndShortOutputsCompleteWithNoBytes) {
  // 0 and 33 sit just outside 1-32, and 0xFFFFFFFF checks that a huge number is not wrapped into
  // range; each must finish with no card access at all.
  for (ULONG sub : {0u, 33u, 0xFFFFFFFFu}) {
    const uint64_t accesses = Model().Accesses();
    Reply r = Send(IOCTL_ZORV_COMMAND, Command(0, sub));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(Model().Accesses(), accesses) << sub;
  }
  // An output buffer of 100 bytes, shorter than a block, still succeeds but returns nothing.
  Reply r = Send(IOCTL_ZORV_COMMAND, Command(3, 4), 100);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, 0u);
  r = Send(IOCTL_ZORV_COMMAND, Command(3, 4));
  EXPECT_EQ(r.bytes, 208u);
  // Channel 3's two-bit field sits at bits 6-7, two bits per channel.
  EXPECT_EQ(Word(r.out, 2), (ReadRegister(card_->Registers(), 0x38) >> 6) & 3) << "channel 3's field of 0x38";

  const Bytes before = StoredState(Ext());
  // Channel 16 and input lengths of 204 and 212 are refused, and the stored state is compared
  // whole to prove nothing was half-applied.
  for (const Bytes& in : {Command(16, 29, {0x40, 1}), Bytes(204), Bytes(212)}) {
    r = Send(IOCTL_ZORV_COMMAND, in);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.bytes, 0u);
  }
  EXPECT_EQ(StoredState(Ext()), before);
}

struct Bound {
  const char* name;
  Bytes in;
  bool accepted;
};

TEST_F(CommandBlock, EveryCountIndexAndOffsetFromTheClientIsBoundedAtItsEdge) {
  // Each limit comes as a pair, the last accepted value and the first refused one. A bus write
  // carries at most 196 bytes because 12 + 196 = 208, and 98 pairs are 196 bytes. 16 GPIO entries
  // of 12 bytes after the count word end at byte 204, and a 17th would end at 216. Indirect word
  // 0x400000 is byte address 0x1000000. Registers must lie below 0x100000 and be 4-aligned.
  const Bound bounds[] = {
      {"bus write of 196 bytes", Bus(10, 0x54, 0, 196, 0), true},
      {"bus write of 197", Bus(10, 0x54, 0, 197, 0), false},
      {"98 pairs", Bus(11, 0x54, 0, 98, 0), true},
      {"99 pairs", Bus(11, 0x54, 0, 99, 0), false},
      {"bus read of 196 bytes", Bus(12, 0x55, 0, 196, 0), true},
      {"bus read of 197", Bus(12, 0x55, 0, 197, 0), false},
      {"16 GPIO entries", Command(0, 28, {16}), true},
      {"17 GPIO entries", Command(0, 28, {17}), false},
      {"indirect write at word 0x3FFFFF", Command(0, 26, {0x3FFFFF, 5}), true},
      {"indirect write at word 0x400000", Command(0, 26, {0x400000, 5}), false},
      {"indirect read at word 0x400000", Command(0, 27, {0x400000}), false},
      {"register 0xFFFFC", Command(0, 30, {0xFFFFC}), true},
      {"register 0x100000", Command(0, 30, {0x100000}), false},
      {"register 0xFFFFFFFC", Command(0, 29, {0xFFFFFFFC, 1}), false},
      {"register 0x42, unaligned", Command(0, 29, {0x42, 1}), false},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.name);
    const uint64_t accesses = Model().Accesses();
    const Bytes before = StoredState(Ext());
    Reply r = Send(IOCTL_ZORV_COMMAND, b.in);
    EXPECT_EQ(r.status, b.accepted ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    // Only refusals are checked in full: no bytes, no card access, no change to stored state.
    if (!b.accepted) {
      EXPECT_EQ(r.bytes, 0u);
      EXPECT_EQ(Model().Accesses(), accesses) << "nothing reached the card";
      EXPECT_EQ(StoredState(Ext()), before);
    }
  }
}

TEST_F(CommandBlock, RegistersAndTheIndirectPortAreReachedAtTheGivenAddresses) {
  ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, Command(0, 26, {0x100, 0x5A})).status, STATUS_SUCCESS);
  // The indirect index is in words: 0x100 times 4 is byte address 0x400.
  EXPECT_EQ(Model().IndirectRegister(0x400), 0x5Au) << "word 0x100 is byte address 0x400";
  Reply r = Send(IOCTL_ZORV_COMMAND, Command(0, 27, {0x100}));
  EXPECT_EQ(r.bytes, 208u);
  EXPECT_EQ(Word(r.out, 3), 0x5Au);

  ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, Command(0, 29, {0xC40, 0x1234})).status, STATUS_SUCCESS);
  EXPECT_EQ(Model().Peek(0xC40), 0x1234u);
  r = Send(IOCTL_ZORV_COMMAND, Command(0, 30, {0xC40}));
  EXPECT_EQ(Word(r.out, 3), 0x1234u);
  EXPECT_EQ(Word(r.out, 2), 0xC40u);

  // Sub-command 2 changes bit 3 of 0x18004 and the matching bit of shadow word 0 together, so the
  // shadow stays in step with the card.
  ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, Command(0, 2, {1})).status, STATUS_SUCCESS);
  EXPECT_EQ(ReadRegister(card_->Registers(), 0x18004) & 8, 8u);
  EXPECT_EQ(Ext()->RegisterShadow[0] & 8, 8u);
  Send(IOCTL_ZORV_COMMAND, Command(0, 2, {0}));
  EXPECT_EQ(ReadRegister(card_->Registers(), 0x18004) & 8, 0u);
  EXPECT_EQ(Ext()->RegisterShadow[0] & 8, 0u);

  const uint64_t fieldWrites = Model().WritesTo(0x10);
  // 7 mod 4 is 3, which lands at bits 10-11, channel 5 times two. The count of writes to 0x10
  // shows it takes a single register write.
  Send(IOCTL_ZORV_COMMAND, Command(5, 3, {7}));
  EXPECT_EQ((Ext()->RegisterShadow[6] >> 10) & 3, 3u) << "7 mod 4 into channel 5's field";
  EXPECT_EQ(Model().WritesTo(0x10), fieldWrites + 1);
  Send(IOCTL_ZORV_COMMAND, Command(0, 13, {2}));
  EXPECT_EQ(Model().Peek(0x20) & (1u << 12), 0u);
  Send(IOCTL_ZORV_COMMAND, Command(0, 13, {6}));
  EXPECT_EQ(Model().Peek(0x20) & (1u << 12), 1u << 12);

  // 50 counters fill words 2-51, 208 bytes exactly.
  for (int i = 0; i < 50; ++i) Ext()->InterruptCounters[i] = 1000 + i;
  r = Send(IOCTL_ZORV_COMMAND, Command(0, 9));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Word(r.out, 2 + i), 1000u + i);
}

TEST_F(CommandBlock, TheSerialBusReadsTheBoardDetectionByteAndTheI2cLinesReachTheirDevice) {
  // Reads go to address 0x51 while writes go to 0x50, yet the byte returned is decoder 0x50's
  // register 8.
  Reply r = Send(IOCTL_ZORV_COMMAND, Bus(12, 0x51, 8, 1, 0));
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, 208u);
  std::array<uint8_t, 256> decoder{};
  ASSERT_TRUE(Model().DecoderRegisters(0x50, &decoder));
  EXPECT_EQ(r.out[12], decoder[8]) << "the byte the board detection tests";

  Bytes write = Bus(10, 0x50, 0x30, 3, 0);
  write[12] = 0x11, write[13] = 0x22, write[14] = 0x33;
  ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, write).status, STATUS_SUCCESS);
  ASSERT_TRUE(Model().DecoderRegisters(0x50, &decoder));
  EXPECT_EQ(decoder[0x32], 0x33);
  Bytes pairs = Bus(11, 0x50, 0, 2, 0);
  pairs[12] = 0x40, pairs[13] = 0x44, pairs[14] = 0x41, pairs[15] = 0x45;
  ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, pairs).status, STATUS_SUCCESS);
  ASSERT_TRUE(Model().DecoderRegisters(0x50, &decoder));
  EXPECT_EQ(decoder[0x40], 0x44);
  EXPECT_EQ(decoder[0x41], 0x45);

  // The bit-banged bus; 65 data bytes reach over the select byte at 76.
  Bytes i2c = Bus(10, 0xA0, 0x10, 65, 1);
  // Bus has put the select byte 1 at byte 76, the 65th data byte. The loop keeps any byte that is
  // not zero, so bytes 0-63 become 0x80 + i and byte 64 stays 1, which ends up in register 0x10 +
  // 64.
  for (int i = 0; i < 65; ++i) i2c[12 + i] = static_cast<uint8_t>(i2c[12 + i] ? i2c[12 + i] : 0x80 + i);
  ASSERT_EQ(Send(IOCTL_ZORV_COMMAND, i2c).status, STATUS_SUCCESS);
  EXPECT_EQ(Model().I2cRegisters()[0x10], 0x80);
  EXPECT_EQ(Model().I2cRegisters()[0x10 + 64], 1) << "the select byte, sent as data";
  r = Send(IOCTL_ZORV_COMMAND, Bus(12, 0xA0, 0x10, 2, 1));
  EXPECT_EQ(r.out[12], 0x80);
  EXPECT_EQ(r.out[13], 0x81);
}

TEST_F(CommandBlock, AGpioListDrivesOutputsAndReadsInputsAfterTheWrite) {
  // With a count of 0 no entry is applied, so the whole block comes back as sent, including the
  // stray 0xDEAD in word 3.
  Reply r = Send(IOCTL_ZORV_COMMAND, Command(0, 28, {0, 0xDEAD}));
  EXPECT_EQ(r.bytes, 208u);
  EXPECT_EQ(r.out, Command(0, 28, {0, 0xDEAD})) << "a count of 0 returns the list unchanged";

  Model().SetGpioInput(5, true);
  // Two entries from word 3: pin 4 as an output driven high, then pin 5 as an input. 0x1010 is pin
  // 4's level bit 4 together with bit 12, which is 8 above it, and pin 5's level is read into its
  // entry's third word, word 8.
  r = Send(IOCTL_ZORV_COMMAND, Command(0, 28, {2, 4, 1, 1, 5, 0, 0}));
  EXPECT_EQ(ReadRegister(card_->Registers(), 0x9800) & 0x1010, 0x1010u) << "pin 4 driven high";
  EXPECT_EQ(Word(r.out, 8), 1u) << "pin 5's level read back";
}

}  // namespace
}  // namespace capdrv::testing
