// The records that describe the card: the memory map against the opener's
// views, the identification text both ways the chip offers it, and the time
// base read from one counter value.
#include <gtest/gtest.h>

#include "control_fixture.h"
#include "driver/chip_access.h"
#include "driver/time_base.h"

namespace capdrv::testing {
namespace {

// Cuts a pointer or physical address, plus an offset, to its low 32 bits, the width of each word
// the memory map returns, so the expected words compare directly with the reply.
ULONG Low(const void* p, ULONG add = 0) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(p) + add); }
ULONG Low(PHYSICAL_ADDRESS a, ULONG add = 0) { return static_cast<ULONG>(a.QuadPart + add); }

using CardInfo = ControlTest;

TEST_F(CardInfo, TheMemoryMapNamesTheOpenersViewsAndTheirPhysicalAddresses) {
  // 88 bytes are 22 four-byte words, one for each entry of want below.
  Reply r = Send(IOCTL_ZORV_GET_MEMORY_MAP, {}, 88);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  ASSERT_EQ(r.bytes, 88u);
  DEVICE_EXTENSION* e = Ext();
  const ULONG want[22] = {Low(e->RegistersUser),
                          Low(e->RegistersPhysical),
                          Low(e->PreviewBufferUser[0][0]),
                          Low(e->PreviewBufferUser[1][0]),
                          Low(e->PreviewBufferPhysical[0][0]),
                          Low(e->PreviewBufferPhysical[1][0]),
                          0x4000,
                          Low(e->AudioSlotUser[0][0]),
                          Low(e->AudioSlotUser[1][0]),
                          Low(e->AudioSlotPhysical[0][0]),
                          Low(e->AudioSlotPhysical[1][0]),
                          Low(e->RegistersUser, 0x80000),
                          Low(e->RegistersPhysical, 0x80000),
                          128,
                          0x80000,
                          0x100000,
                          Low(e->EncoderBufferUser),
                          Low(e->EncoderBufferPhysical),
                          25920,
                          Low(e->EncoderBufferUser, 0xF0000),
                          Low(e->EncoderBufferPhysical, 0xF0000),
                          Low(e->JpegBlockUser)};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(Word(r.out, i), want[i]) << "word " << i;
  EXPECT_LT(Word(r.out, 0), 0x80000000u);
  // Words 7 and 8 are the audio slot views of sets 0 and 1, so their distance must be 16 slots of
  // 512 bytes, 8192 bytes.
  EXPECT_EQ(Word(r.out, 8) - Word(r.out, 7), 16u * 512) << "the second half of the audio area";
  EXPECT_NE(Word(r.out, 16), 0u);
}

TEST_F(CardInfo, TheIdentificationComesFromTheChipOrIsTheDefaultAfterAskingForIt) {
  PUCHAR regs = card_->Registers();
  // With bit 6 of register 0x14 clear the driver answers with its default text instead of reading
  // the chip.
  WriteRegister(regs, 0x14, 0x9);  // bit 6 clear
  Reply r = Send(IOCTL_ZORV_GET_DEVICE_ID, {}, 44);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  ASSERT_EQ(r.bytes, 44u);
  const ULONG head[5] = {0x10B0, 0x818, 0x1000, 0x813, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Word(r.out, i), head[i]);
  // The 15-character literal plus its terminating zero make 16 bytes, words 5 to 8 of the reply;
  // word 9 follows them.
  EXPECT_EQ(std::memcmp(r.out.data() + 20, "000010002000300", 16), 0);
  EXPECT_EQ(Word(r.out, 9), 1u);
  EXPECT_EQ(Word(r.out, 10), 8u) << "an eight-input board";
  // 0x9 with bit 7 added gives 0x89: the request leaves bit 7 set after asking the chip for the
  // text.
  EXPECT_EQ(Model().Peek(0x14), 0x89u) << "bit 7 asks the chip for the text";

  // 0x49 sets bit 6, so the text is taken from the four words at 0x50 to 0x5C poked next.
  Model().Poke(0x14, 0x49);
  const ULONG id[4] = {0x3231, 0x4433, 0x6665, 0xABCD6867};
  for (int i = 0; i < 4; ++i) Model().Poke(0x50 + 4 * i, id[i]);
  r = Send(IOCTL_ZORV_GET_DEVICE_ID, {}, 44);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(r.out.data() + 20, "123Defgh0000000", 16), 0)
      << std::string(reinterpret_cast<char*>(r.out.data() + 20), 16);
  // On this path the register keeps 0x49, with bit 7 still clear.
  EXPECT_EQ(Model().Peek(0x14), 0x49u);
}

TEST_F(CardInfo, TheClockIsOneCounterReadWithTheTimeBaseOfTheStart) {
  clock_.AdvanceMs(1234);
  Reply r = Send(IOCTL_ZORV_GET_CLOCK, {}, 40);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  ASSERT_EQ(r.bytes, 40u);
  const TimeBase base = CurrentTimeBase();
  const uint64_t counter = zorv::LoadLE64(r.out.data());
  // The virtual clock does not move during the request, so a fresh counter query equals the value
  // the reply carries.
  EXPECT_EQ(counter, static_cast<uint64_t>(KeQueryPerformanceCounter(nullptr).QuadPart)) << "time stands still";
  EXPECT_EQ(zorv::LoadLE64(r.out.data() + 8), static_cast<uint64_t>(base.frequency));
  EXPECT_EQ(zorv::LoadLE64(r.out.data() + 16), static_cast<uint64_t>(base.start));
  EXPECT_EQ(Word(r.out, 6), base.ticksPerMillisecond);
  EXPECT_EQ(Word(r.out, 7), base.ticksPerMicrosecond);
  EXPECT_EQ(Word(r.out, 8), GetMilliseconds());
  // Word 8 is the elapsed ticks divided by ticks per millisecond; for example 12,340,000 ticks at
  // 10,000 a millisecond gives 1234.
  EXPECT_EQ(Word(r.out, 8), (counter - base.start) / base.ticksPerMillisecond);
  EXPECT_EQ(Word(r.out, 9), 0u);
}

}  // namespace
}  // namespace capdrv::testing

namespace capdrv::testing {
namespace {

// A stopped card has no register window and no buffers: every request is
// refused until it is started again.
TEST_F(CardInfo, AStoppedCardRefusesRequestsUntilItStartsAgain) {
  clock_.SetAutoAdvance(true);
  ASSERT_EQ(card_->card.pnp.Stop(), STATUS_SUCCESS);
  for (ULONG code : {IOCTL_ZORV_GET_DEVICE_ID, IOCTL_ZORV_GET_MEMORY_MAP}) {
    // Each request gets the output size it needs, so a refusal comes from the stopped state and
    // not from a short buffer.
    Reply r = Send(code, {}, code == IOCTL_ZORV_GET_DEVICE_ID ? 44 : 88);
    EXPECT_EQ(r.status, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(r.bytes, 0u);
  }
  EXPECT_EQ(Send(IOCTL_ZORV_COMMAND, Record(208, {0, 30, 0x14}), 208).status, STATUS_INVALID_DEVICE_STATE);
  // After the restart the same handle's request succeeds again.
  ASSERT_EQ(card_->card.Start(), STATUS_SUCCESS);
  EXPECT_EQ(Send(IOCTL_ZORV_GET_DEVICE_ID, {}, 44).status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace capdrv::testing
