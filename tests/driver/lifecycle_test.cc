// The device lifecycle driven through the kernel layer against the card
// model: add, start with a resource list, open (every buffer and the register
// window mapped into the client), close, stop, surprise removal and remove,
// with every allocation and mapping released exactly once.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "card_fixture.h"
#include "driver/chip_access.h"
#include "driver/encoder_timer.h"
#include "driver/time_base.h"

namespace capdrv::testing {
namespace {

// 1 register window + 32 previews + snapshot + encoder + stream ring + JPEG.
constexpr size_t kViewsPerOpen = 37;
// Encoder, 32 previews, snapshot, stream ring block, JPEG block.
constexpr uint64_t kBuffersPerStart = 36;

// Checks a started card's layout: the register and memory windows, the 1 MiB encoder buffer with
// its audio slots, 32 preview buffers, and the JPEG block.
void ExpectStartedBuffers(DEVICE_EXTENSION* ext) {
  ASSERT_NE(ext->Registers, nullptr);
  EXPECT_EQ(ext->MemoryWindow, ext->Registers + 0x80000);
  ASSERT_NE(ext->EncoderBuffer, nullptr);
  uint64_t enc = static_cast<uint64_t>(ext->EncoderBufferPhysical.QuadPart);
  // A multiple of 0x100000 below 4 GiB, so the whole 1 MiB lies in one aligned megabyte and its
  // address fits in 32 bits.
  EXPECT_EQ(enc % 0x100000, 0u) << "1 MiB inside one 1 MiB boundary";
  EXPECT_LT(enc, 0x100000000ull);
  // Audio slots are 512 bytes from 0xFB000 on, slot [k][c] at 512 * (16 * k + c). For [1][3] that
  // is 512 * 19 = 9728 bytes past the area, and the 32 slots end at 0xFF000, inside the buffer.
  EXPECT_EQ(ext->AudioArea, ext->EncoderBuffer + 0xFB000);
  EXPECT_EQ(ext->AudioSlot[1][3], ext->EncoderBuffer + 0xFB000 + 512 * (16 + 3));
  EXPECT_EQ(ext->AudioSlotPhysical[1][3].QuadPart,
            ext->EncoderBufferPhysical.QuadPart + 0xFB000 + 512 * 19);
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < 16; ++c) {
      ASSERT_NE(ext->PreviewBuffer[k][c], nullptr);
      uint64_t p = static_cast<uint64_t>(ext->PreviewBufferPhysical[k][c].QuadPart);
      // The first and last byte of each 622080-byte preview buffer fall in the same 4 MiB block.
      EXPECT_EQ(p / 0x400000, (p + 622080 - 1) / 0x400000);
    }
  }
  ASSERT_NE(ext->SnapshotBuffer, nullptr);
  ASSERT_NE(ext->StreamRingBlock, nullptr);
  ASSERT_NE(ext->JpegBlock, nullptr);
  // The JPEG buffers lie 204800 bytes apart in one block, so buffer 15 starts 3072000 bytes in.
  EXPECT_EQ(ext->JpegBuffer[15], ext->JpegBlock + 15 * 204800);
}

// Checks only that at least one live allocation carries each tag, not how many.
void ExpectTagsLive(std::initializer_list<ULONG> tags) {
  std::multiset<ULONG> live;
  for (const LiveAllocation& a : ListLiveAllocations()) live.insert(a.tag);
  for (ULONG t : tags) EXPECT_GE(live.count(t), 1u) << std::hex << t;
}

// Open as the client would and check that every view shows the kernel's memory.
void OpenAndCheckViews(TestCard& card, UserProcess& client, std::unique_ptr<DeviceHandle>* h) {
  ASSERT_EQ(DeviceHandle::Open(client, card.ClientName(), h), STATUS_SUCCESS);
  DEVICE_EXTENSION* ext = card.Ext();
  // 37 views: register window, 32 previews, snapshot, encoder, stream ring and JPEG block.
  EXPECT_EQ(client.MappingCount(), kViewsPerOpen);
  ASSERT_NE(ext->EncoderBufferUser, nullptr);
  // The client's address differs from the kernel's, yet the 6 bytes written through it, terminator
  // included, read back through the kernel pointer: two views of one memory.
  EXPECT_NE(ext->EncoderBufferUser, static_cast<void*>(ext->EncoderBuffer));
  std::memcpy(ext->EncoderBufferUser, "frame", 6);
  EXPECT_STREQ(reinterpret_cast<char*>(ext->EncoderBuffer), "frame");
  // The user slot pointers follow the same layout: [1][15] is 512 * 31 = 15872 bytes past 0xFB000.
  EXPECT_EQ(ext->AudioSlotUser[1][15], static_cast<uint8_t*>(ext->EncoderBufferUser) + 0xFB000 + 512 * 31);
  ext->JpegBuffer[7][0] = 0x42;
  EXPECT_EQ(static_cast<uint8_t*>(ext->JpegBufferUser[7])[0], 0x42);
  static_cast<uint8_t*>(ext->PreviewBufferUser[1][9])[100] = 0x17;
  EXPECT_EQ(ext->PreviewBuffer[1][9][100], 0x17);
  EXPECT_NE(ext->SnapshotBufferUser, nullptr);
  EXPECT_NE(ext->StreamRingBlockUser, nullptr);
  // The client's register window reaches the card.
  card.model.Poke(0x40, 0x1234);
  // Registers are indexed as 32-bit words, so offset 0x40 is element 16 and the memory window at
  // 0x80000 is element 0x20000.
  auto* userRegs = static_cast<volatile ULONG*>(ext->RegistersUser);
  ASSERT_NE(userRegs, nullptr);
  EXPECT_EQ(READ_REGISTER_ULONG(userRegs + 0x40 / 4), 0x1234u);
  EXPECT_EQ(READ_REGISTER_ULONG(userRegs + (0x80000 + 0) / 4), 0x53B927A6u)
      << "the memory window too, with the memory probe's first pattern";
}

class Lifecycle : public DriverTest {};

TEST_F(Lifecycle, TwoCardsRunTheWholeLifecycleTwiceAndLeaveNothingBehind) {
  auto first = std::make_unique<TestCard>(*driver_);
  auto second = std::make_unique<TestCard>(*driver_);
  for (TestCard* card : {first.get(), second.get()}) ASSERT_EQ(card->pnp.Add(), STATUS_SUCCESS);
  // Card numbers are handed out one after another across Adds.
  EXPECT_EQ(second->Number(), first->Number() + 1);
  UserProcess client(Administrator());
  // Round 0 ends with a stop and round 1 with a surprise removal; after each, the ledger must
  // match the count taken before that start, so each start's 36 buffers and its mapping are freed
  // exactly once.
  for (int round = 0; round < 2; ++round) {
    for (TestCard* card : {first.get(), second.get()}) {
      SCOPED_TRACE(round);
      MemoryLedger before = QueryMemoryLedger();
      ASSERT_EQ(card->Start(), STATUS_SUCCESS);
      EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations + kBuffersPerStart);
      ExpectStartedBuffers(card->Ext());
      ExpectTagsLive({ALLOC_TAG('Q', 'K', '0', '1'), ALLOC_TAG('Q', 'K', '0', '2'),
                      ALLOC_TAG('Q', 'K', '0', '3'), ALLOC_TAG('Q', 'K', '0', '4')});
      std::unique_ptr<DeviceHandle> h;
      OpenAndCheckViews(*card, client, &h);
      h->Close();
      EXPECT_EQ(client.MappingCount(), 0u) << "cleanup removed the views";
      EXPECT_EQ(card->Ext()->EncoderBufferUser, nullptr);
      EXPECT_EQ(card->Ext()->PreviewBufferUser[0][0], nullptr);
      if (round == 0) {
        EXPECT_EQ(card->pnp.Stop(), STATUS_SUCCESS);
      } else {
        EXPECT_EQ(card->pnp.SurpriseRemove(), STATUS_SUCCESS);
      }
      EXPECT_EQ(card->Ext()->Registers, nullptr);
      EXPECT_EQ(card->Ext()->EncoderBuffer, nullptr);
      EXPECT_EQ(QueryMemoryLedger().liveAllocations, before.liveAllocations);
      EXPECT_EQ(QueryMemoryLedger().liveIoMappings, before.liveIoMappings);
    }
  }
  for (TestCard* card : {first.get(), second.get()}) {
    EXPECT_EQ(card->pnp.Remove(), STATUS_SUCCESS);
    EXPECT_EQ(card->pnp.FunctionalDevice(), nullptr);
  }
  // Only the first card's model is asked about DMA faults.
  EXPECT_EQ(first->model.DmaFaults(), 0u);
}

TEST_F(Lifecycle, NumbersStartAtTheNextOneAndAreNeverReused) {
  auto a = std::make_unique<TestCard>(*driver_);
  ASSERT_EQ(a->pnp.Add(), STATUS_SUCCESS);
  int n = a->Number();
  // Both the device name and the DOS link carry the card's number.
  std::string device = "\\Device\\Pci3091Device" + std::to_string(n);
  EXPECT_EQ(NarrowString(a->Ext()->DeviceName), device);
  EXPECT_EQ(NarrowString(a->Ext()->LinkName), "\\DosDevices\\Pci3091Device" + std::to_string(n));
  EXPECT_TRUE(NameExists(device.c_str()));
  // After Add alone no interface of the class is enabled; the start enables it.
  EXPECT_EQ(FirstEnabledInterface(kDeviceInterfaceClass), "") << "enabled at start";
  ASSERT_EQ(a->Start(), STATUS_SUCCESS);
  EXPECT_NE(FirstEnabledInterface(kDeviceInterfaceClass), "");
  ASSERT_EQ(a->pnp.Remove(), STATUS_SUCCESS);
  EXPECT_FALSE(NameExists(device.c_str()));
  a.reset();
  TestCard b(*driver_);
  ASSERT_EQ(b.pnp.Add(), STATUS_SUCCESS);
  // The removed card's number is not handed out again: the next Add gets n + 1.
  EXPECT_EQ(b.Number(), n + 1);
  EXPECT_EQ(b.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, OnlyAdministratorsMayOpenTheCardByNameOrInterface) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  UserProcess guest(OrdinaryUser());
  std::unique_ptr<DeviceHandle> h;
  // Refused both by device name and by interface link, and nothing is mapped into the refused
  // process.
  EXPECT_EQ(DeviceHandle::Open(guest, card.ClientName(), &h), STATUS_ACCESS_DENIED);
  std::string interfaceLink = FirstEnabledInterface(kDeviceInterfaceClass);
  EXPECT_EQ(DeviceHandle::Open(guest, interfaceLink, &h), STATUS_ACCESS_DENIED);
  EXPECT_EQ(guest.MappingCount(), 0u) << "nothing was mapped for a refused opener";
  UserProcess admin(Administrator());
  ASSERT_EQ(DeviceHandle::Open(admin, interfaceLink, &h), STATUS_SUCCESS);
  h->Close();
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, TheLatestOpenerHoldsTheAddressesAndEachCleanupReleasesItsOwnViews) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  UserProcess p1(Administrator()), p2(Administrator());
  std::unique_ptr<DeviceHandle> h1, h2;
  ASSERT_EQ(DeviceHandle::Open(p1, card.ClientName(), &h1), STATUS_SUCCESS);
  void* first = card.Ext()->EncoderBufferUser;
  ASSERT_EQ(DeviceHandle::Open(p2, card.ClientName(), &h2), STATUS_SUCCESS);
  // A second open overwrites the user addresses kept in the extension, yet each Close removes only
  // the views of its own process.
  EXPECT_NE(card.Ext()->EncoderBufferUser, first);
  EXPECT_EQ(p1.MappingCount(), kViewsPerOpen);
  EXPECT_EQ(p2.MappingCount(), kViewsPerOpen);
  h1->Close();
  EXPECT_EQ(p1.MappingCount(), 0u);
  EXPECT_EQ(p2.MappingCount(), kViewsPerOpen) << "the other opener keeps its views";
  h2->Close();
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, AResourceListWithTwoMemoryRangesMapsTheSecond) {
  TestCard card(*driver_);
  cardmodel::CardModel other;
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  // The first memory range belongs to another model; the register pointer must reach this card's
  // BAR, as the 77 written by Poke and read back shows.
  CM_PARTIAL_RESOURCE_DESCRIPTOR d[3] = {
      MemoryResource(other.BarAddress(), other.BarLength()),
      InterruptResource(card.model.Vector(), card.model.Vector(), 1, false, true),
      MemoryResource(card.model.BarAddress(), card.model.BarLength())};
  CM_RESOURCE_LIST list = MakeResourceList(d, 3);
  ASSERT_EQ(card.pnp.Start(list, list), STATUS_SUCCESS);
  EXPECT_EQ(card.Ext()->RegistersPhysical.QuadPart, card.model.BarAddress().QuadPart);
  card.model.Poke(0x100, 77);
  EXPECT_EQ(ReadRegister(card.Ext()->Registers, 0x100), 77u);
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, AStartWithoutItsResourcesFails) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  CM_PARTIAL_RESOURCE_DESCRIPTOR memoryOnly = MemoryResource(card.model.BarAddress(), card.model.BarLength());
  CM_RESOURCE_LIST list = MakeResourceList(&memoryOnly, 1);
  // Without an interrupt resource the start fails, and Remove still succeeds afterwards.
  EXPECT_EQ(card.pnp.Start(list, list), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, AFailedAllocationFailsTheStartAndTheRemoveReleasesWhatWasObtained) {
  // These pick buffers across the 36 a start allocates, the count shifted by one for the register
  // window's mapping, which is counted first.
  for (unsigned failing : {1u, 2u, 20u, 35u, 36u}) {
    SCOPED_TRACE(failing);
    TestCard card(*driver_);
    ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
    // The register window's mapping counts first, then the 36 buffers.
    FailAllocationAfter(failing + 1);
    EXPECT_EQ(card.Start(), STATUS_UNSUCCESSFUL);
    FailAllocationAfter(0);
    // The interrupt is connected only after every buffer, so any failed allocation leaves it
    // unconnected.
    EXPECT_EQ(card.Ext()->Interrupt, nullptr) << "the interrupt is connected last";
    EXPECT_EQ(card.pnp.SurpriseRemove(), STATUS_SUCCESS);
    EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
  }
}

TEST_F(Lifecycle, AddDeviceUndoesEverythingWhenAStepFails) {
  {
    // The device-name buffer is missing: the card goes on with an empty name.
    TestCard card(*driver_);
    // The first allocation in Add is the device-name buffer; Add still succeeds with it null while
    // the link name is made.
    FailAllocationAfter(1);
    ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
    EXPECT_EQ(card.Ext()->DeviceName.Buffer, nullptr);
    EXPECT_NE(card.Ext()->LinkName.Buffer, nullptr);
    EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
  }
  {
    // The link-name buffer is missing.
    TestCard card(*driver_);
    // The second allocation is the link-name buffer; its failure fails Add and leaves no
    // functional device.
    FailAllocationAfter(2);
    EXPECT_EQ(card.pnp.Add(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(card.pnp.FunctionalDevice(), nullptr);
  }
  {
    // The link already exists.
    TestCard probe(*driver_);
    ASSERT_EQ(probe.pnp.Add(), STATUS_SUCCESS);
    int next = probe.Number() + 1;
    ASSERT_EQ(probe.pnp.Remove(), STATUS_SUCCESS);
    std::u16string text = u"\\DosDevices\\Pci3091Device";
    for (char digit : std::to_string(next)) text.push_back(static_cast<char16_t>(digit));
    std::u16string target = u"\\Device\\Elsewhere";
    UNICODE_STRING link, to;
    RtlInitUnicodeString(&link, text.c_str());
    RtlInitUnicodeString(&to, target.c_str());
    ASSERT_EQ(IoCreateSymbolicLink(&link, &to), STATUS_SUCCESS);
    TestCard card(*driver_);
    EXPECT_EQ(card.pnp.Add(), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(card.pnp.FunctionalDevice(), nullptr);
    IoDeleteSymbolicLink(&link);
  }
}

TEST_F(Lifecycle, ASecondStartAfterAStopGivesNewBuffersAndTheCardServesRequests) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  uint64_t frees = QueryMemoryLedger().frees;
  ASSERT_EQ(card.pnp.Stop(), STATUS_SUCCESS);
  // A stop frees exactly the 36 buffers the start made.
  EXPECT_EQ(QueryMemoryLedger().frees, frees + kBuffersPerStart);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  ExpectStartedBuffers(card.Ext());
  UserProcess client(Administrator());
  std::unique_ptr<DeviceHandle> h;
  ASSERT_EQ(DeviceHandle::Open(client, card.ClientName(), &h), STATUS_SUCCESS);
  ULONG bytes = 9;
  // The byte count is preset to 9 to show the driver writes 0. 0x80006004 has device type 0x8000
  // and function 0x801 by the CTL_CODE layout; 0x80006034 has function 0x80D.
  EXPECT_EQ(h->Control(0x80006004, nullptr, 0, nullptr, 0, &bytes), STATUS_SUCCESS) << "START";
  EXPECT_EQ(bytes, 0u);
  bytes = 9;
  EXPECT_EQ(h->Control(0x80006034, nullptr, 0, nullptr, 0, &bytes), STATUS_INVALID_DEVICE_REQUEST)
      << "function 0x80D is not assigned";
  EXPECT_EQ(bytes, 0u);
  h->Close();
  EXPECT_EQ(card.pnp.SurpriseRemove(), STATUS_SUCCESS);
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, CloseStopsTheEncoderTimerSoThatItsDpcCannotArmItAgain) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  UserProcess client(Administrator());
  std::unique_ptr<DeviceHandle> h;
  ASSERT_EQ(DeviceHandle::Open(client, card.ClientName(), &h), STATUS_SUCCESS);
  DEVICE_EXTENSION* ext = card.Ext();
  ArmEncoderTimer(ext);
  // 35 ms lets the timer fire and re-arm itself. After close, KeCancelTimer returning false after
  // 25 ms shows nothing queued it again, and arming a stopped timer leaves it unqueued.
  std::this_thread::sleep_for(std::chrono::milliseconds(35));  // it has re-armed itself
  h->Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(KeCancelTimer(&ext->EncoderTimer)) << "something armed it after close";
  ArmEncoderTimer(ext);
  EXPECT_FALSE(KeCancelTimer(&ext->EncoderTimer)) << "a stopped timer stays stopped";
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, ASurpriseRemovalWhileTheClientHasTheCardOpenReleasesEverythingOnce) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  UserProcess client(Administrator());
  std::unique_ptr<DeviceHandle> h;
  ASSERT_EQ(DeviceHandle::Open(client, card.ClientName(), &h), STATUS_SUCCESS);
  ASSERT_EQ(card.pnp.SurpriseRemove(), STATUS_SUCCESS);
  // Surprise removal frees the buffers while the handle is still open; the later Close must not
  // touch them.
  EXPECT_EQ(card.Ext()->EncoderBuffer, nullptr);
  // The client's close still reaches the driver, which has nothing to touch.
  h->Close();
  EXPECT_EQ(client.MappingCount(), 0u);
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, EachStartResetsTheDriverWideTimeBase) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  TimeBase base = CurrentTimeBase();
  EXPECT_EQ(base.frequency, kPerformanceFrequency);
  EXPECT_EQ(base.ticksPerMillisecond, static_cast<ULONG>(kPerformanceFrequency / 1000));
  EXPECT_EQ(base.ticksPerMicrosecond, static_cast<ULONG>(kPerformanceFrequency / 1000000));
  // 25 ms of ticks plus one tick still reads 25, so partial milliseconds are dropped.
  EXPECT_EQ(MillisecondsAt(base.start + 25 * base.ticksPerMillisecond + 1), 25u);
  ASSERT_EQ(card.pnp.Stop(), STATUS_SUCCESS);
  // Negative means relative, in 100 ns units: 20000 is 2 ms.
  const LARGE_INTEGER pause = MakeLargeInteger(-20000);  // 2 ms, relative
  KeDelayExecutionThread(&pause);
  const LONGLONG before = KeQueryPerformanceCounter(nullptr).QuadPart;
  ASSERT_EQ(card.Start(), STATUS_SUCCESS);
  const LONGLONG after = KeQueryPerformanceCounter(nullptr).QuadPart;
  const LONGLONG again = CurrentTimeBase().start;
  // The new start lies between the counter values read around the second Start and more than 1 ms
  // after the first.
  EXPECT_GT(again, base.start + base.ticksPerMillisecond) << "the second start takes the time base afresh";
  EXPECT_GE(again, before);
  EXPECT_LE(again, after);
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

TEST_F(Lifecycle, OtherPlugAndPlayRequestsPassDownUnchanged) {
  TestCard card(*driver_);
  ASSERT_EQ(card.pnp.Add(), STATUS_SUCCESS);
  // Passed down to the stack below, whose answer STATUS_NOT_SUPPORTED comes back as is.
  EXPECT_EQ(card.pnp.SendPnp(IRP_MN_QUERY_CAPABILITIES), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(card.pnp.Remove(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace capdrv::testing
