// The card model's own behaviour as seen over the bus: the interrupt line,
// status and enable registers, chip memory pages, and DMA into the host's
// memory by physical address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "cardmodel/card_model.h"
#include "cardmodel/jpeg_ports.h"
#include "platform/kernel/memory.h"

namespace cardmodel {
namespace {

using kernel::ULONG;

class CardModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    regs_ = static_cast<volatile ULONG*>(kernel::MmMapIoSpace(card_.BarAddress(), card_.BarLength(), kernel::MmNonCached));
    ASSERT_NE(regs_, nullptr);
  }
  void TearDown() override { kernel::MmUnmapIoSpace(const_cast<ULONG*>(regs_), card_.BarLength()); }
  ULONG Read(ULONG offset) { return kernel::READ_REGISTER_ULONG(regs_ + offset / 4); }
  void Write(ULONG offset, ULONG v) { kernel::WRITE_REGISTER_ULONG(regs_ + offset / 4, v); }

  CardModel card_;
  volatile ULONG* regs_ = nullptr;
};

TEST_F(CardModelTest, TheLineFollowsEnabledStatusBitsUntilEachIsAcknowledged) {
  card_.RaiseInterrupt(0x40);
  EXPECT_FALSE(card_.InterruptAsserted()) << "the tick is masked while its enable bit is clear";
  Write(0x18004, 0x40);
  EXPECT_TRUE(card_.InterruptAsserted());
  card_.RaiseInterrupt(0x102);
  Write(0x18000, 0x40);
  EXPECT_EQ(Read(0x18000), 0x102u);
  EXPECT_TRUE(card_.InterruptAsserted()) << "bit 8 needs no enable";
  Write(0x18000, 0x100);
  EXPECT_FALSE(card_.InterruptAsserted()) << "bit 1 is pending but masked";
  Write(0x18004, 0x02);
  EXPECT_TRUE(card_.InterruptAsserted());
  Write(0x18000, 0xFFFFFFFF);
  EXPECT_FALSE(card_.InterruptAsserted());

  card_.RaiseChannelBits(0x00280000);
  Write(0x18008, 1u << 19);
  EXPECT_EQ(Read(0x18008), 0x00200000u);
}

kernel::BOOLEAN Claim(kernel::KINTERRUPT*, void* context) {
  auto* c = static_cast<std::pair<CardModel*, std::atomic<int>*>*>(context);
  ULONG status = c->first->InterruptStatusBits();
  if (!status) return kernel::FALSE;
  c->first->MmioWrite(0x18000, status & (0u - status));  // the lowest bit
  ++*c->second;
  return kernel::TRUE;
}

TEST_F(CardModelTest, EachRaisedEventReachesTheConnectedRoutine) {
  std::atomic<int> taken{0};
  std::pair<CardModel*, std::atomic<int>*> context{&card_, &taken};
  kernel::KINTERRUPT* in = nullptr;
  ASSERT_EQ(kernel::IoConnectInterrupt(&in, Claim, &context, nullptr, card_.Vector(), 5, 5,
                                       kernel::LevelSensitive, kernel::TRUE, 1, kernel::FALSE),
            kernel::STATUS_SUCCESS);
  card_.RaiseInterrupt(0x0300'0100);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (taken.load() < 3 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  kernel::IoDisconnectInterrupt(in);
  EXPECT_EQ(taken.load(), 3) << "one event per call, while the line stays asserted";
  EXPECT_FALSE(card_.InterruptAsserted());
}

TEST_F(CardModelTest, ChipMemoryIsSparseAndTheTransferBlockIsBusyForAFewReads) {
  Write(0x30, 0x80);  // page 0x80, as the microcode upload uses
  Write(0x80000 + 0x2000, 0x11223344);
  EXPECT_EQ(card_.Peek(0x30), 0x80u);
  uint8_t b[4];
  card_.ReadChipMemory(0x80ull * 0x80000 + 0x2000, b, 4);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(Read(0x80000 + 0x7FFFC), 0u) << "untouched memory reads zero";

  Write(0x30, 0x8000);  // transfer block, toward chip memory
  Write(0x80000 + 0x4000, 0xCAFEF00D);
  Write(0x80000 + 4, 0x10);
  Write(0x80000, 0x30000 + 4);
  int reads = 0;
  ULONG status;
  do {
    status = Read(0x80000);
    ++reads;
  } while (status & 0x80000000u);
  EXPECT_GT(reads, 1) << "busy shows on the first poll";
  EXPECT_TRUE(status & 0x01000000u);
  Write(0x80000, status);  // acknowledge
  EXPECT_FALSE(Read(0x80000) & 0x01000000u);
  card_.ReadChipMemory(0x10, b, 4);
  EXPECT_EQ(b[0], 0x0D);
}

// A buffer read of the memory window (the transfer data, above all) against
// the same words read one by one on a second card in the same state: the same
// values, each counted as an access, the transfer block's busy polls included.
TEST(CardModelBufferReads, ServeEachWordOfTheWindowAsASingleReadWould) {
  struct Case {
    const char* what;
    ULONG page;
    ULONG offset;
    ULONG words;
  };
  const Case cases[] = {{"a page's plain view", 0x80, 0x80000 + 0x1FF0, 8},
                        {"the transfer block's control words while busy", 0x8000, 0x80000, 6},
                        {"the transfer data", 0x8000, 0x80000 + 0x4000, 8},
                        {"up to the window's end", 0x8000, 0x100000 - 16, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ULONG> got[2];
    uint64_t counted[2];
    for (int way = 0; way < 2; ++way) {
      CardModel card;
      auto* regs = static_cast<volatile ULONG*>(kernel::MmMapIoSpace(card.BarAddress(), card.BarLength(), kernel::MmNonCached));
      ASSERT_NE(regs, nullptr);
      const auto write = [&](ULONG offset, ULONG v) { kernel::WRITE_REGISTER_ULONG(regs + offset / 4, v); };
      write(0x30, 0x80);
      for (ULONG i = 0; i < 16; ++i) write(0x80000 + 0x1FF0 + 4 * i, 0x1000 + i);
      write(0x30, 0x8000);
      for (ULONG i = 0; i < 8; ++i) write(0x80000 + 0x4000 + 4 * i, 0xA0000 + i);
      write(0x100000 - 16, 0xE0);
      write(0x80000 + 4, 0x10);
      write(0x80000, 0x30000 + 4);  // a transfer starts: busy for a few polls
      write(0x30, c.page);
      got[way].assign(c.words, 0);
      const uint64_t before = card.Accesses();
      if (way == 0) {
        kernel::READ_REGISTER_BUFFER_ULONG(regs + c.offset / 4, got[way].data(), c.words);
      } else {
        for (ULONG i = 0; i < c.words; ++i) got[way][i] = kernel::READ_REGISTER_ULONG(regs + c.offset / 4 + i);
      }
      counted[way] = card.Accesses() - before;
      got[way].push_back(kernel::READ_REGISTER_ULONG(regs + 0x80000 / 4));  // the block's state after
      kernel::MmUnmapIoSpace(const_cast<ULONG*>(regs), card.BarLength());
    }
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(counted[0], c.words);
    EXPECT_EQ(counted[1], c.words);
  }
}

// A block that takes over every offset it is asked about: it reaches the
// offsets it lists (the others stay the card's plain registers), or every one
// when it lists none.
struct GreedyBlock : CardBlock {
  std::vector<uint32_t> listed;
  std::vector<uint32_t> writes;
  bool Read(CardModel&, uint32_t, uint32_t* value) override {
    *value = 0x5A5A;
    return true;
  }
  bool Write(CardModel&, uint32_t offset, uint32_t) override {
    writes.push_back(offset);
    return true;
  }
  std::vector<uint32_t> Offsets() const override { return listed; }
};

TEST(CardBlocks, ServeTheOffsetsTheyListOrEveryOneWhenTheyListNone) {
  struct Case {
    std::vector<uint32_t> listed;
    bool blockHasOther;  // 0x3004
  };
  for (const Case& c : {Case{{0x3000}, false}, Case{{}, true}}) {
    SCOPED_TRACE(c.listed.size());
    GreedyBlock block;  // outlives the card, whose thread asks it for its deadline
    CardModel card;
    block.listed = c.listed;
    card.AddBlock(&block);
    auto* regs = static_cast<volatile ULONG*>(kernel::MmMapIoSpace(card.BarAddress(), card.BarLength(), kernel::MmNonCached));
    ASSERT_NE(regs, nullptr);
    kernel::WRITE_REGISTER_ULONG(regs + 0x3000 / 4, 7);
    kernel::WRITE_REGISTER_ULONG(regs + 0x3004 / 4, 8);
    EXPECT_EQ(kernel::READ_REGISTER_ULONG(regs + 0x3000 / 4), 0x5A5Au);
    EXPECT_EQ(kernel::READ_REGISTER_ULONG(regs + 0x3004 / 4), c.blockHasOther ? 0x5A5Au : 8u);
    const std::vector<uint32_t> taken = c.blockHasOther ? std::vector<uint32_t>{0x3000, 0x3004} : std::vector<uint32_t>{0x3000};
    EXPECT_EQ(block.writes, taken);
    kernel::MmUnmapIoSpace(const_cast<ULONG*>(regs), card.BarLength());
  }
}

// The JPEG ports list every register they serve: a read they answer or a
// write they take over at an offset they do not list would reach the card's
// plain registers instead.
TEST(JpegPortOffsets, ListEveryRegisterThePortsServe) {
  CardModel card;
  JpegPorts ports;
  const std::vector<uint32_t> listed = ports.Offsets();
  for (uint32_t offset = 0; offset < CardModel::kRegisterBytes; offset += 4) {
    const bool isListed = std::find(listed.begin(), listed.end(), offset) != listed.end();
    uint32_t value = 0;
    if (ports.Read(card, offset, &value)) {
      EXPECT_TRUE(isListed) << std::hex << "read of 0x" << offset;
    }
    if (ports.Write(card, offset, 0)) {
      EXPECT_TRUE(isListed) << std::hex << "write of 0x" << offset;
    }
  }
}

// Reads and writes that cross a page, reach a page never written, and go
// through an alias mask (a low bit, as a smaller part ignores, or a high one)
// agree byte for byte with a plain map of the memory.
TEST(ChipMemoryRanges, AgreeWithAByteMapAcrossPagesAndAliasMasks) {
  constexpr uint64_t kPage = ChipMemory::kPageBytes;
  for (uint64_t mask : {uint64_t{0}, uint64_t{0x400}, uint64_t{1} << 24}) {
    SCOPED_TRACE(mask);
    CardModel card;
    card.MmioWrite(0xA01C, 1);  // the controller set for the larger part: the mask applies
    card.SetMemoryAliasMask(mask);
    std::map<uint64_t, uint8_t> reference;
    const uint64_t start = 3 * kPage - 1000;
    std::vector<uint8_t> pattern(3000);
    for (size_t i = 0; i < pattern.size(); ++i) {
      pattern[i] = static_cast<uint8_t>(i * 7 + 1);
      reference[(start + i) & ~mask] = pattern[i];
    }
    card.WriteChipMemory(start, pattern.data(), pattern.size());
    // From before the pattern into page 4, which nothing wrote.
    const uint64_t from = start - 8;
    std::vector<uint8_t> got(4 * kPage + 16 - from);
    card.ReadChipMemory(from, got.data(), got.size());
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      auto it = reference.find((from + i) & ~mask);
      wrong += got[i] != (it == reference.end() ? 0 : it->second);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Both command ports: a command written while one runs is a protocol fault
// and is ignored, and the result read before a command is done is stale.
TEST_F(CardModelTest, PortCommandsTakeEffectWhenDoneAndACommandWhileBusyIsAFault) {
  card_.SetIndirectRegister(0x40, 7);
  Write(0x18048, 1);
  Write(0x800C, 1);
  struct Port {
    const char* name;
    std::function<void()> issue;       // a write command, then a read command
    std::function<bool()> done;      // one poll: the command is done
    std::function<ULONG()> written;  // where the write command lands
  };
  Port ports[] = {
      {"indirect",
       [&] {
         Write(0xB804, 0x99);
         Write(0xB800, 0x03000000 | 0x40);
       },
       [&] { return !(Read(0xB800) & 0x80000000u); }, [&] { return card_.IndirectRegister(0x40); }},
      {"serial", [&] { Write(0x18014, 0x1500499); }, [&] { return (Read(0x18014) & 0x1000000u) != 0; },
       [&] {
         std::array<uint8_t, 256> chip;
         card_.DecoderRegisters(0x50, &chip);
         return ULONG{chip[4]};
       }},
  };
  for (Port& p : ports) {
    SCOPED_TRACE(p.name);
    uint64_t faults = card_.ProtocolFaults();
    p.issue();
    p.issue();  // while busy: refused
    uint64_t refused = card_.ProtocolFaults();
    EXPECT_GT(refused, faults);
    int polls = 0;
    while (!p.done() && polls < 100) ++polls;
    EXPECT_GT(polls, 0);
    EXPECT_EQ(p.written(), 0x99u);
    EXPECT_EQ(card_.ProtocolFaults(), refused);
  }
  // A read: before it is done the data is the previous one.
  Write(0xB800, 0x02000000 | 0x44);
  EXPECT_EQ(Read(0xB804), 0x99u) << "stale: the data of the last write";
  while (Read(0xB800) & 0x80000000u) {
  }
  EXPECT_EQ(Read(0xB804), 0u);
  Write(0x18014, 0x1510400);  // read register 4 at 0x51
  EXPECT_EQ(Read(0x18014) & 0xFF, 0u) << "stale: the command's own low byte";
  while (!(Read(0x18014) & 0x1000000u)) {
  }
  EXPECT_EQ(Read(0x18014) & 0xFF, 0x99u);
}

TEST_F(CardModelTest, DmaReachesTheHostsMemoryByPhysicalAddressOnly) {
  void* block = kernel::MmAllocateContiguousMemorySpecifyCache(
      8192, kernel::MakeLargeInteger(0), kernel::MakeLargeInteger(0xFFFFFFFF),
      kernel::MakeLargeInteger(0), kernel::MmCached);
  ASSERT_NE(block, nullptr);
  uint64_t physical = static_cast<uint64_t>(kernel::MmGetPhysicalAddress(block).QuadPart);
  const char data[] = "encoded";
  EXPECT_TRUE(card_.DmaToHost(physical + 4096, data, sizeof data));
  EXPECT_STREQ(static_cast<char*>(block) + 4096, data);
  char back[sizeof data];
  EXPECT_TRUE(card_.DmaFromHost(physical + 4096, back, sizeof back));
  EXPECT_STREQ(back, data);
  EXPECT_FALSE(card_.DmaToHost(physical + 8190, data, sizeof data)) << "runs past the block";
  EXPECT_EQ(card_.DmaFaults(), 1u);
  kernel::MmFreeContiguousMemory(block);
}

}  // namespace
}  // namespace cardmodel
