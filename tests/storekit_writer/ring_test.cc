// The writer's rings: whole frames in order across the wrap, and the two ways
// of making room (live ring up to a key frame, pre-record buffer by age).
#include <gtest/gtest.h>

#include "SDK/storekit/writer/ring_policies.h"
#include "storekit_writer/test_frames.h"

namespace {

using namespace zorv::test;
using zorv::writer::FrameRing;
using zorv::writer::StoreResult;

uint32_t TimeStamp(const uint8_t* f) { return zorv::LoadLE32(f + 12); }

// Sized frames: header + one record of n - 28 bytes.
Bytes Sized(uint16_t kind, uint32_t ts, size_t n) {
  return MakeFrame(kind, ts, {{kind == ZORV_KIND_AUDIO ? uint8_t{0xC1} : uint8_t{0xB5}, Bytes(n - 28, 9)}});
}

std::vector<uint32_t> Drain(FrameRing& ring) {
  std::vector<uint32_t> out;
  size_t size = 0;
  while (const uint8_t* f = ring.Oldest(&size)) {
    out.push_back(TimeStamp(f));
    ring.DropOldest();
  }
  return out;
}

TEST(FrameRing, FramesStayWholeAndInOrderAcrossTheWrap) {
  FrameRing ring(300);
  for (uint32_t ts : {1, 2, 3}) ASSERT_TRUE(ring.Store(Sized(0x21, ts, 100).data(), 100));
  EXPECT_FALSE(ring.Fits(1));  // exactly full
  size_t size = 0;
  ASSERT_EQ(TimeStamp(ring.Oldest(&size)), 1u);
  EXPECT_EQ(size, 100u);
  ring.DropOldest();
  // The ring ends exactly at its end: the next frame goes to 0 behind a wrap
  // marker in the spare bytes, and must stay strictly below the oldest frame.
  EXPECT_FALSE(ring.Fits(100));
  EXPECT_TRUE(ring.Fits(99));
  Bytes small = Sized(0x22, 4, 60);
  ASSERT_TRUE(ring.Store(small.data(), small.size()));
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_TRUE(ring.Empty());
  EXPECT_TRUE(ring.Fits(300));
  EXPECT_FALSE(ring.Fits(301));
}

TEST(LiveRing, OverrunDropsUpToAKeyFrame) {
  FrameRing ring(500);
  bool dropUntilKey = false;
  const Bytes frames[] = {Sized(0x21, 0, 100), Sized(0x22, 1, 100), Sized(0x22, 2, 100),
                          Sized(0x21, 3, 100), Sized(0x22, 4, 100)};
  for (const Bytes& f : frames)
    ASSERT_EQ(zorv::writer::StoreLiveFrame(ring, f.data(), f.size(), 0x21, dropUntilKey), StoreResult::kStored);
  const Bytes next = Sized(0x22, 5, 100);
  ASSERT_EQ(zorv::writer::StoreLiveFrame(ring, next.data(), next.size(), 0x21, dropUntilKey), StoreResult::kStored);
  EXPECT_FALSE(dropUntilKey);
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{3, 4, 5}));
}

TEST(LiveRing, OverrunWithoutAKeyFrameEmptiesTheRingUntilTheNextKey) {
  FrameRing ring(300);
  bool dropUntilKey = false;
  auto store = [&](uint16_t kind, uint32_t ts) {
    const Bytes f = Sized(kind, ts, 100);
    return zorv::writer::StoreLiveFrame(ring, f.data(), f.size(), 0x21, dropUntilKey);
  };
  ASSERT_EQ(store(0x22, 0), StoreResult::kStored);
  ASSERT_EQ(store(0x22, 1), StoreResult::kStored);
  ASSERT_EQ(store(0x22, 2), StoreResult::kStored);
  ASSERT_EQ(store(0x22, 3), StoreResult::kSkipped);  // overran, no key frame left
  EXPECT_TRUE(dropUntilKey);
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(store(ZORV_KIND_AUDIO, 4), StoreResult::kStored);
  EXPECT_EQ(store(0x31, 5), StoreResult::kStored);  // the other family's key does not end it
  EXPECT_EQ(store(0x22, 6), StoreResult::kSkipped);
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(store(0x21, 7), StoreResult::kStored);
  EXPECT_FALSE(dropUntilKey);
  EXPECT_EQ(store(0x22, 8), StoreResult::kStored);
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{7, 8}));
}

TEST(LiveRing, APictureThatWouldPushOutTheLastKeyFrameIsDroppedInstead) {
  FrameRing ring(300);
  bool dropUntilKey = false;
  auto store = [&](uint16_t kind, uint32_t ts, size_t n) {
    const Bytes f = Sized(kind, ts, n);
    return zorv::writer::StoreLiveFrame(ring, f.data(), f.size(), 0x21, dropUntilKey);
  };
  ASSERT_EQ(store(0x21, 0, 100), StoreResult::kStored);
  ASSERT_EQ(store(0x22, 1, 100), StoreResult::kStored);
  // Room for the whole ring would take the key frame and leave nothing it
  // could be decoded from: the key group stays, the picture goes.
  EXPECT_EQ(store(0x22, 2, 300), StoreResult::kSkipped);
  EXPECT_TRUE(dropUntilKey);
  EXPECT_EQ(store(0x22, 3, 50), StoreResult::kSkipped);
  // Refused pictures make no room: the audio frame that fills the ring stays.
  ASSERT_EQ(store(ZORV_KIND_AUDIO, 4, 100), StoreResult::kStored);
  EXPECT_EQ(store(0x22, 5, 100), StoreResult::kSkipped);
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{0, 1, 4}));
  EXPECT_EQ(store(0x21, 6, 100), StoreResult::kStored);
  EXPECT_FALSE(dropUntilKey);
  EXPECT_EQ(store(0x22, 7, 100), StoreResult::kStored);
}

TEST(LiveRing, PinnedFrameIsNeverDroppedOrOverwritten) {
  FrameRing ring(300);
  bool dropUntilKey = false;
  auto store = [&](uint16_t kind, uint32_t ts) {
    const Bytes f = Sized(kind, ts, 100);
    return zorv::writer::StoreLiveFrame(ring, f.data(), f.size(), 0x21, dropUntilKey);
  };
  ASSERT_EQ(store(0x21, 0), StoreResult::kStored);
  ASSERT_EQ(store(0x22, 1), StoreResult::kStored);
  size_t size = 0;
  const uint8_t* pinned = ring.PinNext(&size);
  ASSERT_NE(pinned, nullptr);
  ASSERT_NE(ring.PinNext(&size), nullptr);  // a run of the oldest frames
  EXPECT_EQ(ring.PinNext(&size), nullptr);
  const Bytes before(pinned, pinned + size);
  ASSERT_EQ(store(0x22, 2), StoreResult::kStored);
  // Full: the oldest is being written, so the new frame is the one dropped,
  // and pictures after it until a key frame.
  EXPECT_EQ(store(0x22, 3), StoreResult::kSkipped);
  EXPECT_TRUE(dropUntilKey);
  EXPECT_EQ(Bytes(pinned, pinned + size), before);
  ring.ReleasePinned();  // both lent frames are written and go
  EXPECT_EQ(ring.Count(), 1u);
  EXPECT_EQ(store(0x22, 4), StoreResult::kSkipped);
  EXPECT_EQ(store(0x21, 5), StoreResult::kStored);
  EXPECT_FALSE(dropUntilKey);
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{2, 5}));
}

TEST(PreRecordBuffer, KeepsTheLastWholeSeconds) {
  FrameRing ring(100000);
  for (uint32_t ts = 0; ts <= 10000; ts += 500) {
    const Bytes f = Sized(0x22, ts, 40);
    ASSERT_EQ(zorv::writer::StorePreRecordFrame(ring, f.data(), f.size(), 2), StoreResult::kStored);
  }
  // Ages up to 2 whole seconds: (10000 - ts) / 1000 <= 2, so ts >= 7500.
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{7500, 8000, 8500, 9000, 9500, 10000}));

  for (uint32_t ts : {5000, 6000, 4000}) {  // an earlier time stamp makes the others ancient
    const Bytes f = Sized(0x22, ts, 40);
    zorv::writer::StorePreRecordFrame(ring, f.data(), f.size(), 2);
  }
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{4000}));
}

// The frames an open recording is still to write stay, however old the new
// frame makes them, and a frame with no room beside them is skipped.
TEST(PreRecordBuffer, NeverDropsTheFramesARecordingIsStillToWrite) {
  FrameRing ring(350);
  for (uint32_t ts = 0; ts < 2; ++ts) {
    const Bytes f = Sized(0x22, ts, 100);
    ASSERT_EQ(zorv::writer::StorePreRecordFrame(ring, f.data(), f.size(), 60), StoreResult::kStored);
  }
  const Bytes late = Sized(0x22, 5000, 100);  // ages both out of 1 s
  EXPECT_EQ(zorv::writer::StorePreRecordFrame(ring, late.data(), late.size(), 1, true), StoreResult::kStored);
  const Bytes large = Sized(0x22, 5001, 100);  // room only without the oldest
  EXPECT_EQ(zorv::writer::StorePreRecordFrame(ring, large.data(), large.size(), 1, true), StoreResult::kSkipped);
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{0, 1, 5000}));
}

TEST(PreRecordBuffer, DropsTheOldestWhenFull) {
  FrameRing ring(350);
  for (uint32_t ts = 0; ts < 5; ++ts) {
    const Bytes f = Sized(0x22, ts, 100);
    ASSERT_EQ(zorv::writer::StorePreRecordFrame(ring, f.data(), f.size(), 60), StoreResult::kStored);
  }
  EXPECT_EQ(Drain(ring), (std::vector<uint32_t>{3, 4}));
}

}  // namespace
