// The picture transfers on an opened card: each sample of a table of sizes,
// targets, indexes and layouts lands at (or comes from) the chip address the
// layouts give, computed here sample by sample; round trips where the write
// and the read share a layout; refused records and client buffers change
// nothing; and every window access holds the encoder lock, with register
// 0x4 set and put back in each hold.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "opened_card_test.h"
#include "cardmodel/chip_memory.h"
#include "driver/chip_access.h"
#include "driver/control/control_codes.h"
#include "driver/transfer/picture_transfer.h"
#include "platform/clock/clock.h"
#include "zorv_le.h"

namespace capdrv::testing {
namespace {

using Direction = TransferDirection;
constexpr uint64_t kPage = 0x80000;

struct Case {
  ULONG width, height, target, index;
  bool smallStripsBit;  // bit 6 of register 0x1C
};

// The chip byte address of one sample, by the layouts as described:
// plane 0 luma (x < W, y < H), planes 1 and 2 U and V (x < W/2, y < H/2).
uint64_t SampleAddress(const Case& c, Direction d, int plane, ULONG x, ULONG y) {
  const bool small = c.width <= 352 && c.height <= 288;
  const bool read = d == Direction::kRead;
  const bool quarter = read && small && !c.smallStripsBit;
  const ULONG q = c.index % 4;
  const ULONG add = quarter ? 16 * (c.index / 4) : 16 * c.index;
  ULONG y0, c0;
  if (c.target >= 8) {
    y0 = 2 * c.target + (read ? 0x3FF0 : 48);
    c0 = c.target + 4;
  } else if (c.target >= 1 && c.target <= 3) {
    y0 = 2 * c.target;
    c0 = 8 + c.target;
  } else {
    y0 = 0;
    c0 = 8;
  }
  // A page value as the plain view of the window shows it.
  auto at = [](ULONG pageValue, uint64_t offset) {
    return cardmodel::ChipMemory::PlainViewPage(pageValue) * kPage + offset;
  };
  const ULONG Y = y0 + add, C = c0 + add;
  if (c.target >= 8) {
    const ULONG g = y / 4, k = y % 4;
    if (plane == 0) {
      if (quarter) return at(Y + q / 2, 0x800 * (q % 2) + 4096 * g + 4 * x + 3 - k);
      return at(Y + g / 128, 4096 * (g % 128) + 4 * x + 3 - k);
    }
    const uint64_t word = 8 * x + 4 * (plane - 1) + 3 - k;
    if (quarter) return at(C, 0x800 * (q % 2) + 0x40000 * (q / 2) + 4096 * g + word);
    return at(C, 4096 * g + word);
  }
  if (plane == 0) {
    const ULONG s = x / 256, within = x % 256;
    const uint64_t line = 256 * y + within;
    if (quarter) return at(Y + q / 2, 0x20000 * (2 * (q % 2) + s) + line);
    if (read && small) return at(Y, 0x20000 * s + line);
    const ULONG pages[3] = {Y, Y, Y + 1};
    const uint64_t bases[3] = {0, 0x40000, 0};
    return at(pages[s], bases[s] + line);
  }
  const ULONG i = 2 * x + (plane - 1);  // U0 V0 U1 V1 ...
  const ULONG s = i / 256;
  const uint64_t line = 256 * y + i % 256;
  if (quarter) return at(C, 0x20000 * q + 0x10000 * s + line);
  if (read && small) return at(C + 1, 0x10000 * s + line);
  return at(C, 0x20000 * s + line);
}

// Whether a transfer moves the sample: the tile forms move whole groups of
// four lines only.
bool Moved(const Case& c, int plane, ULONG y) {
  if (c.target < 8) return true;
  const ULONG lines = plane == 0 ? c.height : c.height / 2;
  return y < lines / 4 * 4;
}

// Offsets of a sample in the client's buffer.
uint64_t BufferOffset(const Case& c, int plane, ULONG x, ULONG y) {
  if (plane == 0) return uint64_t{c.width} * y + x;
  return uint64_t{c.width} * c.height + uint64_t{c.width / 2} * (c.height / 2) * (plane - 1) +
         uint64_t{c.width / 2} * y + x;
}

template <class Visit>
void ForEachSample(const Case& c, Visit visit) {
  for (int plane = 0; plane < 3; ++plane) {
    const ULONG w = plane ? c.width / 2 : c.width, h = plane ? c.height / 2 : c.height;
    for (ULONG y = 0; y < h; ++y) {
      for (ULONG x = 0; x < w; ++x) visit(plane, x, y);
    }
  }
}

uint8_t PatternByte(uint64_t i, uint32_t seed) { return static_cast<uint8_t>((i * 2654435761u + seed) >> 13); }

// Chip memory gathered by whole pages, set sample by sample, stored back.
class PageImages {
 public:
  explicit PageImages(cardmodel::CardModel& model) : model_(model) {}
  uint8_t& Byte(uint64_t address) {
    auto [it, fresh] = pages_.try_emplace(address / kPage);
    if (fresh) {
      it->second.resize(kPage);
      model_.ReadChipMemory(address / kPage * kPage, it->second.data(), kPage);
    }
    return it->second[address % kPage];
  }
  void Store() {
    for (auto& [page, bytes] : pages_) model_.WriteChipMemory(page * kPage, bytes.data(), kPage);
  }

 private:
  cardmodel::CardModel& model_;
  std::map<uint64_t, std::vector<uint8_t>> pages_;
};

// The test's thread calls the transfers as the client's dispatch would: in
// the client's context.
class PictureTransfer : public OpenedCardTest {
 protected:
  void SetUp() override {
    OpenedCardTest::SetUp();
    previous_ = kernel::detail::SetCurrentUserProcess(&card_->client);
  }
  void TearDown() override {
    kernel::detail::SetCurrentUserProcess(previous_);
    for (void* b : buffers_) card_->client.FreeUserBuffer(b);
    OpenedCardTest::TearDown();
  }
  uint8_t* Buffer(size_t bytes) {
    void* b = card_->client.AllocateUserBuffer(bytes);
    buffers_.push_back(b);
    return static_cast<uint8_t*>(b);
  }
  static ULONG Address(const void* p) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(p)); }
  ZORV_PICTURE_TRANSFER Record(const Case& c, const void* buffer) {
    return {c.index, c.target, c.width, c.height, Address(buffer)};
  }
  void SetSmallStripsBit(bool on) { Model().Poke(0x1C, on ? 0x40 : 0); }

  std::vector<void*> buffers_;
  kernel::UserProcess* previous_ = nullptr;
};

const Case kCases[] = {
    {720, 576, 1, 0, false},  {704, 480, 5, 3, false}, {720, 576, 0, 7, true},  {400, 300, 2, 1, false},
    {352, 288, 2, 6, false},  {352, 288, 6, 5, true},  {176, 144, 3, 15, false}, {352, 240, 0, 2, true},
    {720, 576, 9, 0, false},  {1024, 576, 15, 15, false}, {704, 288, 8, 4, false}, {352, 288, 12, 6, false},
    {352, 288, 13, 2, true},  {176, 120, 10, 9, false}, {88, 6, 11, 1, false},
};

std::string Name(const Case& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " target " + std::to_string(c.target) +
         " index " + std::to_string(c.index) + (c.smallStripsBit ? " bit 6" : "");
}

TEST_F(PictureTransfer, AWrittenPictureLiesWhereTheLayoutsSay) {
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    SetSmallStripsBit(c.smallStripsBit);
    const ZORV_PICTURE_TRANSFER t = Record(c, nullptr);
    uint8_t* client = Buffer(PictureBytes(t));
    for (uint64_t i = 0; i < PictureBytes(t); ++i) client[i] = PatternByte(i, seed);
    ASSERT_EQ(TransferPicture(ext_, Record(c, client), Direction::kWrite), STATUS_SUCCESS);
    PageImages chip(Model());
    size_t wrong = 0;
    ForEachSample(c, [&](int plane, ULONG x, ULONG y) {
      if (!Moved(c, plane, y)) return;
      wrong += chip.Byte(SampleAddress(c, Direction::kWrite, plane, x, y)) != client[BufferOffset(c, plane, x, y)];
    });
    EXPECT_EQ(wrong, 0u);
    ++seed;
  }
}

TEST_F(PictureTransfer, AReadPictureComesFromWhereTheLayoutsSay) {
  uint32_t seed = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    SetSmallStripsBit(c.smallStripsBit);
    PageImages chip(Model());
    ForEachSample(c, [&](int plane, ULONG x, ULONG y) {
      chip.Byte(SampleAddress(c, Direction::kRead, plane, x, y)) =
          PatternByte(BufferOffset(c, plane, x, y), seed);
    });
    chip.Store();
    const ZORV_PICTURE_TRANSFER t = Record(c, nullptr);
    uint8_t* client = Buffer(PictureBytes(t));
    std::memset(client, 0xEE, PictureBytes(t));
    ASSERT_EQ(TransferPicture(ext_, Record(c, client), Direction::kRead), STATUS_SUCCESS);
    size_t wrong = 0;
    ForEachSample(c, [&](int plane, ULONG x, ULONG y) {
      const uint64_t i = BufferOffset(c, plane, x, y);
      wrong += client[i] != (Moved(c, plane, y) ? PatternByte(i, seed) : 0xEE);
    });
    EXPECT_EQ(wrong, 0u);
    ++seed;
  }
}

TEST_F(PictureTransfer, APictureReadBackWhereTheLayoutsMatchIsThePictureWritten) {
  const Case cases[] = {{720, 576, 1, 0, false}, {704, 480, 7, 11, true}, {720, 576, 9, 2, false},
                        {352, 288, 12, 3, true}, {1024, 576, 8, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c));
    SetSmallStripsBit(c.smallStripsBit);
    const size_t bytes = PictureBytes(Record(c, nullptr));
    uint8_t* in = Buffer(bytes);
    uint8_t* out = Buffer(bytes);
    for (size_t i = 0; i < bytes; ++i) in[i] = PatternByte(i, c.target);
    ASSERT_EQ(TransferPicture(ext_, Record(c, in), Direction::kWrite), STATUS_SUCCESS);
    ASSERT_EQ(TransferPicture(ext_, Record(c, out), Direction::kRead), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(in, out, bytes), 0);
  }
}

TEST_F(PictureTransfer, RefusedRecordsAndClientBuffersChangeNothing) {
  uint8_t* good = Buffer(720 * 576 * 3 / 2);
  uint8_t* gone = Buffer(4096);
  card_->client.FreeUserBuffer(gone);
  buffers_.pop_back();
  uint8_t* half = Buffer(352 * 288 * 3 / 4);  // a 352 x 288 picture runs into the page after it
  struct Refusal {
    const char* name;
    ZORV_PICTURE_TRANSFER record;
    Direction direction;
    NTSTATUS status;
  };
  const ULONG g = Address(good);
  const NTSTATUS kBad = STATUS_INVALID_PARAMETER;
  const NTSTATUS kFault = STATUS_ACCESS_VIOLATION;
  const Refusal refusals[] = {
      {"index 16", {16, 1, 352, 288, g}, Direction::kWrite, kBad},
      {"target 16", {0, 16, 352, 288, g}, Direction::kWrite, kBad},
      {"width 0", {0, 1, 0, 288, g}, Direction::kWrite, kBad},
      {"odd width", {0, 1, 351, 288, g}, Direction::kWrite, kBad},
      {"height 0", {0, 9, 352, 0, g}, Direction::kRead, kBad},
      {"odd height", {0, 9, 352, 287, g}, Direction::kWrite, kBad},
      {"a strip target 768 wide", {0, 0, 768, 288, g}, Direction::kWrite, kBad},
      {"a tile target 1026 wide", {0, 9, 1026, 288, g}, Direction::kWrite, kBad},
      {"578 lines", {0, 9, 352, 578, g}, Direction::kRead, kBad},
      {"a strip read of 704 x 288", {0, 0, 704, 288, g}, Direction::kRead, kBad},
      {"a strip read of 360 x 120", {0, 3, 360, 120, g}, Direction::kRead, kBad},
      {"a strip read of 352 x 576", {0, 3, 352, 576, g}, Direction::kRead, kBad},
      {"a kernel address", {0, 1, 352, 288, 0x80000000u}, Direction::kRead, kFault},
      {"a kernel address for a write", {0, 9, 352, 288, 0xC0001000u}, Direction::kWrite, kFault},
      {"an address near the top", {0, 9, 352, 288, 0x7FFFF000u}, Direction::kWrite, kFault},
      {"an unmapped buffer", {0, 1, 352, 288, Address(gone)}, Direction::kWrite, kFault},
      {"an unmapped buffer for a read", {0, 9, 352, 288, Address(gone)}, Direction::kRead, kFault},
      {"half a buffer", {0, 1, 352, 288, Address(half)}, Direction::kRead, kFault},
      {"half a buffer for a write", {0, 9, 352, 288, Address(half)}, Direction::kWrite, kFault},
  };
  std::memset(good, 0x3C, 720 * 576 * 3 / 2);
  std::memset(half, 0x3C, 352 * 288 * 3 / 4);
  // Only this thread's writes count: the periodic tick reads the motion ring
  // through the window on its own thread while the card is open.
  uint64_t windowWrites = 0;
  const std::thread::id caller = std::this_thread::get_id();
  Model().SetWriteObserver([&](uint32_t offset, uint32_t) {
    if (std::this_thread::get_id() == caller) windowWrites += offset >= 0x80000 || offset == 0x30;
  });
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(TransferPicture(ext_, r.record, r.direction), r.status);
  }
  Model().SetWriteObserver(nullptr);
  EXPECT_EQ(windowWrites, 0u) << "no page selected, nothing written to the window";
  for (size_t i = 0; i < 720 * 576 * 3 / 2; ++i) ASSERT_EQ(good[i], 0x3C) << i;
  for (size_t i = 0; i < 352 * 288 * 3 / 4; ++i) ASSERT_EQ(half[i], 0x3C) << i;
}

// A request reaches only its own client's memory: another client's buffer,
// and a transfer made outside any client's context, are refused untouched.
TEST_F(PictureTransfer, AClientsRequestNeverReachesAnotherClientsBuffer) {
  kernel::UserProcess other({"other", false, false});
  constexpr size_t kBytes = 352 * 288 * 3 / 2;
  auto* theirs = static_cast<uint8_t*>(other.AllocateUserBuffer(kBytes));
  ASSERT_NE(theirs, nullptr);
  std::memset(theirs, 0x3C, kBytes);
  ULONG none = 0;
  ASSERT_EQ(card_->handle->Control(IOCTL_ZORV_START, nullptr, 0, nullptr, 0, &none), STATUS_SUCCESS);
  for (ULONG code : {IOCTL_ZORV_READ_PICTURE, IOCTL_ZORV_WRITE_PICTURE}) {
    SCOPED_TRACE(code);
    const uint32_t words[5] = {0, 1, 352, 288, Address(theirs)};
    uint8_t in[20];
    for (int w = 0; w < 5; ++w) zorv::StoreLE32(in + 4 * w, words[w]);
    ULONG bytes = 0;
    EXPECT_EQ(card_->handle->Control(code, in, sizeof in, nullptr, 0, &bytes), STATUS_ACCESS_VIOLATION);
  }
  kernel::detail::SetCurrentUserProcess(nullptr);
  uint8_t* mine = Buffer(kBytes);
  EXPECT_EQ(TransferPicture(ext_, Record({352, 288, 9, 0, false}, mine), Direction::kRead), STATUS_ACCESS_VIOLATION)
      << "no client's context, no client's memory";
  kernel::detail::SetCurrentUserProcess(&card_->client);
  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(theirs[i], 0x3C) << i;
}

// Every write of the page register and of register 0x4 comes with the
// encoder lock held by the writer, and each hold puts 0x4 back: a scaler
// set-up made between two holds stays.
TEST_F(PictureTransfer, EachHoldOfTheWindowTakesTheEncoderLockAndPutsRegisterFourBack) {
  const Case c = {720, 576, 2, 1, false};
  uint8_t* client = Buffer(PictureBytes(Record(c, nullptr)));
  DEVICE_EXTENSION* ext = ext_;
  for (Direction d : {Direction::kWrite, Direction::kRead}) {
    WriteRegister(ext->Registers, 0x4, 0x5F);
    std::vector<ULONG> register4;
    size_t unlocked = 0, pages = 0;
    Model().SetWriteObserver([&](uint32_t offset, uint32_t value) {
      if (offset != 0x4 && offset != 0x30) return;
      unlocked += ext->EncoderLock.owner.load() != plat::CurrentThreadKey();
      if (offset == 0x4) register4.push_back(value);
      else ++pages;
    });
    ASSERT_EQ(TransferPicture(ext, Record(c, client), d), STATUS_SUCCESS);
    Model().SetWriteObserver(nullptr);
    EXPECT_EQ(unlocked, 0u);
    const size_t holds = c.height + c.height / 2;
    ASSERT_EQ(register4.size(), 2 * holds);
    bool pairs = true;
    for (size_t i = 0; i < register4.size(); i += 2) pairs = pairs && register4[i] == 1 && register4[i + 1] == 0x5F;
    EXPECT_TRUE(pairs) << "set to 1, then back to 0x5F, in every hold";
    EXPECT_GE(pages, holds) << "each hold selects its page";
    EXPECT_EQ(ReadRegister(ext->Registers, 0x4), 0x5Fu);
  }
  // The tile write leaves register 0x4 alone.
  const Case tiles = {720, 576, 9, 0, false};
  size_t register4Writes = 0;
  Model().SetWriteObserver([&](uint32_t offset, uint32_t) { register4Writes += offset == 0x4; });
  ASSERT_EQ(TransferPicture(ext, Record(tiles, client), Direction::kWrite), STATUS_SUCCESS);
  Model().SetWriteObserver(nullptr);
  EXPECT_EQ(register4Writes, 0u);
}

}  // namespace
}  // namespace capdrv::testing
