// Chip bring-up through the client's open, on boards of both sizes, both
// chip versions and both memory parts: the card model shows its clocks set
// up, both microcode images whole, the memory probe's answer, the decoders'
// start values and the registers of each step; the line standards, picture
// adjustments and the reset at close.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "card_fixture.h"
#include "driver/bringup/bring_up.h"
#include "driver/chip_access.h"
#include "driver/images/chip_images.h"

namespace capdrv::testing {
namespace {

using cardmodel::CardConfig;
using cardmodel::CardModel;

struct Board {
  ULONG chipVersion;
  int inputs;
  // Memory parts that alias get address mask 0x400 in the model; full parts get none.
  bool aliasingMemory;
};

// Names each instance from its parameters, for example chipC012_8inputs_full.
std::string BoardName(const ::testing::TestParamInfo<Board>& info) {
  char name[64];
  std::snprintf(name, sizeof name, "chip%04X_%dinputs_%s", info.param.chipVersion, info.param.inputs,
                info.param.aliasingMemory ? "aliasing" : "full");
  return name;
}

class BringUp : public ::testing::TestWithParam<Board> {
 protected:
  static CardConfig ConfigOf(const Board& b) {
    CardConfig c = CardModel::Board(b.inputs, b.chipVersion);
    c.memoryAliasMask = b.aliasingMemory ? 0x400 : 0;
    return c;
  }
  void SetUp() override {
    // The kernel fault count before loading, so TearDown can require that the test added none.
    faults_ = KernelFaultCount();
    driver_ = LoadCapdrv();
    card_ = std::make_unique<OpenedCard>(*driver_, ConfigOf(GetParam()));
    ASSERT_TRUE(card_->Open());
  }
  void TearDown() override {
    // The card is closed before the driver is unloaded, and only then is the fault count compared.
    card_.reset();
    driver_.reset();
    EXPECT_EQ(KernelFaultCount(), faults_) << LastKernelFault();
  }
  CardModel& Model() { return card_->Model(); }
  // Reads all 256 registers of the decoder at that serial address. The EXPECT fails when no
  // decoder answers there.
  std::array<uint8_t, 256> Decoder(uint8_t address) {
    std::array<uint8_t, 256> r{};
    EXPECT_TRUE(Model().DecoderRegisters(address, &r));
    return r;
  }
  // Checks the four banks at 16-byte steps, the layout that the expected serial writes use.
  void ExpectBanks(const uint8_t (&bank)[images::kBankBytes]) {
    std::array<uint8_t, 256> chip = Decoder(0x50);
    for (int b = 0; b < 4; ++b) {
      for (size_t i = 0; i < images::kBankBytes; ++i) EXPECT_EQ(chip[16 * b + i], bank[i]) << b << "," << i;
    }
  }

  uint64_t faults_ = 0;
  std::unique_ptr<LoadedDriver> driver_;
  std::unique_ptr<OpenedCard> card_;
};

TEST_P(BringUp, TheOpenBringsTheChipUp) {
  const Board& board = GetParam();
  DEVICE_EXTENSION* ext = card_->Ext();
  EXPECT_TRUE(Model().ClocksRunning());
  EXPECT_TRUE(Model().FirstMicrocodeWhole());
  EXPECT_TRUE(Model().SecondMicrocodeWhole());
  EXPECT_TRUE(Model().EncoderReady());

  // The probe's answer, written into both memory controllers by the upload.
  const ULONG config = board.aliasingMemory ? 4 : 5;
  // An aliasing part gives 4 and a full part gives 5.
  EXPECT_EQ(ext->MemoryConfig, config);
  EXPECT_EQ(Model().Peek(0xA01C), config);
  EXPECT_EQ(Model().Peek(0xA81C), config);

  EXPECT_EQ(ext->InputCount, static_cast<ULONG>(board.inputs));
  std::array<uint8_t, 256> chip;
  // A decoder answers at 0x50 only on 8-input boards.
  ASSERT_EQ(Model().DecoderRegisters(0x50, &chip), board.inputs == 8);
  if (board.inputs == 8) {
    ExpectBanks(images::kDecoderBankStart);
    for (const auto& pair : images::kDecoderStartPairs3) EXPECT_EQ(chip[pair[0]], pair[1]);
    for (size_t i = 0; i < images::kStartBlock1; ++i) {
      EXPECT_EQ(chip[images::kStartBlock1Register + i], images::kDecoderStartBlock1[i]);
    }
    EXPECT_EQ(chip[images::kStartBlock2Register + 5], images::kDecoderStartBlock2[5]);
  }

  // Version-dependent set-up.
  if (board.chipVersion >= 0xC012) {
    EXPECT_EQ(ext->RegisterShadow[0], 0xF7u);
    EXPECT_EQ(Model().Peek(0x1800C), 0x3A2u);
    EXPECT_EQ(Model().Peek(0x18064), 0x300016Fu);
    const ULONG snapshot = static_cast<ULONG>(ext->SnapshotBufferPhysical.QuadPart);
    EXPECT_EQ(Model().Peek(0x18180), snapshot + 0x19F348);
    EXPECT_EQ(Model().Peek(0x181FC), snapshot + 0x19F348 + 31 * 256);
  } else {
    EXPECT_EQ(ext->RegisterShadow[0], 0x77u);
    EXPECT_EQ(ReadRegister(card_->Registers(), 0x18004) | 0x40, 0x77u) << "bit 6 may be masked by a tick in flight";
    EXPECT_EQ(Model().Peek(0x1800C), 0x122u);
    // The older chip never receives these registers or the snapshot addresses.
    for (ULONG offset : {0x18054u, 0x18064u, 0x18020u}) EXPECT_EQ(Model().WritesTo(offset), 0u) << std::hex << offset;
    for (ULONG k = 0; k < 32; ++k) EXPECT_EQ(Model().WritesTo(0x18180 + 4 * k), 0u);
  }

  // Global registers, quantisation tables and the buffers the chip writes to.
  const ULONG encoder = static_cast<ULONG>(ext->EncoderBufferPhysical.QuadPart);
  EXPECT_EQ(Model().Peek(0x18080), encoder);
  EXPECT_EQ(Model().Peek(0x18084), encoder + 0xF0000) << "the motion vectors";
  // The last of the 32 encoder-address registers keeps its value, while 0x18084 and 0x180A0
  // through 0x180BC are overwritten afterwards.
  EXPECT_EQ(Model().Peek(0x180FC), encoder);
  for (ULONG k = 0; k < 4; ++k) {
    // Each pair holds slot 4k of both audio rings: k = 3 puts slot 12 at 0x180B8 and 0x180BC.
    EXPECT_EQ(Model().Peek(0x180A0 + 8 * k), static_cast<ULONG>(ext->AudioSlotPhysical[0][4 * k].QuadPart));
    EXPECT_EQ(Model().Peek(0x180A4 + 8 * k), static_cast<ULONG>(ext->AudioSlotPhysical[1][4 * k].QuadPart));
  }
  EXPECT_EQ(Model().WritesTo(0x800), 2u) << "both tables go through the same registers";
  EXPECT_EQ(Model().Peek(0x800), 10u | 0x8000) << "the dequantisation scales come last";
  // 0x97C is 0x800 + 4 * 95, which is entry 95: row 5, position 15.
  EXPECT_EQ(Model().Peek(0x97C), 29u | 0x8000) << "QP mod 6 = 5, both coordinates odd";
  EXPECT_EQ(Model().Peek(0x4), 0x5Fu);
  EXPECT_EQ(Model().Peek(0x20000), 0xC003CFu);
  EXPECT_EQ(Model().Peek(0x28), 0xFFFFu);
  EXPECT_EQ(Model().Peek(0xC100), 0xFFFFu);
  EXPECT_EQ(Model().Peek(0xC17C), 0xFFFFu);
  EXPECT_EQ(Model().Peek(0xC014), 0x318u);
  EXPECT_EQ(ext->RegisterShadow[7], 0x1Au);
  EXPECT_EQ(Model().Peek(0x30) & 0x80, 0u) << "the page register left the microcode page";

  // The decoders' set-up through the indirect port.
  EXPECT_EQ(Model().IndirectRegister(0x188), 0x03u);
  EXPECT_EQ(Model().IndirectRegister(0x3CC), 0xE4u);
  EXPECT_EQ(Model().IndirectRegister(0x1E4), 0xC8u) << "625 lines at start";
  EXPECT_EQ(Model().IndirectRegister(0x90C), 0x23u);
  EXPECT_EQ(Model().IndirectRegister(0xEE8), 5u);
  EXPECT_EQ(Model().IndirectRegister(0xB7C), 0xFFu);
  EXPECT_EQ(Model().IndirectRegister(0xBAC), 0xFFu);
  EXPECT_EQ(Model().ProtocolFaults(), 0u);
}

TEST_P(BringUp, TheStandardsSwitchEveryChannelAndEveryBank) {
  PUCHAR r = card_->Registers();
  SetStandard525(2, r);
  for (ULONG i = 0; i < 16; ++i) {
    EXPECT_EQ(Model().IndirectRegister(0x804 + 16 * i), 60u) << i;
    EXPECT_EQ(Model().IndirectRegister(0x80C + 16 * i), 30u) << i;
  }
  // Bit 0 of 0x980 is clear for 525 lines and set for 625 lines.
  EXPECT_EQ(Model().IndirectRegister(0x980) & 1, 0u);
  EXPECT_EQ(Model().IndirectRegister(0x1E0), 0xD5u);
  EXPECT_EQ(Model().IndirectRegister(0x1E4), 0xA6u);
  if (GetParam().inputs == 8) ExpectBanks(images::kDecoderBank525);

  SetStandard625(9, r);
  for (ULONG i = 0; i < 16; ++i) EXPECT_EQ(Model().IndirectRegister(0x80C + 16 * i), 36u) << i;
  EXPECT_EQ(Model().IndirectRegister(0x804 + 16 * 15), 72u);
  EXPECT_EQ(Model().IndirectRegister(0x980) & 1, 1u);
  EXPECT_EQ(Model().IndirectRegister(0x1E0), 0u);
  EXPECT_EQ(Model().IndirectRegister(0x1E4), 0xC8u);
  if (GetParam().inputs == 8) ExpectBanks(images::kDecoderBank625);
  EXPECT_EQ(Model().ProtocolFaults(), 0u);
}

TEST_P(BringUp, CloseZeroesTheGlobalRegistersAndTheShadow) {
  // Close runs the zeroing; the checks read the registers back afterwards.
  card_->Close();
  for (ULONG offset : {0x8000u, 0x14u,   0x18004u, 0x28u,    0x20u,    0x24u,   0x20Cu,
                       0x204u,  0x410u,  0x2Cu,    0x208u,   0x4u,     0x200u,  0x40u,
                       0x8808u, 0x880Cu, 0x8820u,  0x4004u,  0x4008u,  0xC020u, 0xC024u,
                       0xC00Cu, 0x18044u, 0x18040u, 0xC004u, 0x1Cu,    0x18020u}) {
    EXPECT_EQ(ReadRegister(card_->Registers(), offset), 0u) << std::hex << offset;
  }
  // Every shadow word must be zero, not only those whose registers are checked above.
  for (ULONG w : card_->Ext()->RegisterShadow) EXPECT_EQ(w, 0u);
  EXPECT_FALSE(Model().EncoderReady()) << "the cores stop with bit 3 of 0x14";
  EXPECT_TRUE(Model().ClocksRunning()) << "the clocks are not the reset's";
}

// The four boards pair each chip version with both input counts and both memory kinds, and each
// input count with both memory kinds.
INSTANTIATE_TEST_SUITE_P(Boards, BringUp,
                         ::testing::Values(Board{0xC012, 8, false}, Board{0xC012, 4, true},
                                           Board{0xC011, 8, true}, Board{0xC011, 4, false}),
                         BoardName);

}  // namespace
}  // namespace capdrv::testing
