// Capture buffers on the null device: notifications at their virtual times.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/virtual_clock.h"
#include "platform/sound/dsound_capture.h"
#include "platform/sound/sound_testing.h"
#include "sound_test_support.h"

namespace plat {
namespace {

using sound_test::kMs;

const WAVEFORMATEX kMono16 = MakePcmFormat(1, 16, 8000);
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kPositions = 25;

DSCBUFFERDESC Description(const WAVEFORMATEX* format, uint32_t bytes) {
  DSCBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = format;
  return d;
}

// A wait with zero timeout polls the event; on an auto-reset event a successful wait also resets
// it, so a second poll fails until another position passes.
bool Signaled(Event& e) { return WaitForSingleObject(e, 0).status == WaitStatus::kSignaled; }

class SoundCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_test::UseBackend("null");
    ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &capture_, nullptr), DS_OK);
  }

  // The talk channel's buffer: 25 blocks of 1,024 bytes, each position the
  // last byte of a block, all on one auto-reset event.
  void MakeTalkBuffer() {
    const DSCBUFFERDESC d = Description(&kMono16, kPositions * kBlock);
    ASSERT_EQ(capture_->CreateCaptureBuffer(&d, &buffer_, nullptr), DS_OK);
    ASSERT_EQ(buffer_->QueryNotify(&notify_), DS_OK);
    std::vector<DSBPOSITIONNOTIFY> positions;
    for (uint32_t i = 0; i < kPositions; ++i) positions.push_back({(i + 1) * kBlock - 1, &event_});
    ASSERT_EQ(notify_->SetNotificationPositions(kPositions, positions.data()), DS_OK);
  }

  VirtualClock clock_;  // before the buffer, so that its thread is a worker
  SoundTesting testing_;
  Event event_{false, false};
  std::unique_ptr<DirectSoundCapture> capture_;
  std::unique_ptr<DirectSoundCaptureBuffer> buffer_;
  std::unique_ptr<DirectSoundNotify> notify_;
};

TEST_F(SoundCaptureTest, TwentyFiveNotificationsEachPassAtTheirVirtualTimes) {
  MakeTalkBuffer();
  // Started at 7 ms, notification n comes at 7 + 64·n ms; 50 of them take two laps of the buffer,
  // so each position fires again on every lap.
  clock_.AdvanceMs(7);
  ASSERT_EQ(buffer_->Start(DSCBSTART_LOOPING), DS_OK);
  // 1,024 bytes are 64 ms at 16,000 bytes a second.
  for (int n = 1; n <= 2 * static_cast<int>(kPositions); ++n) {
    // AdvanceToNext jumps the virtual clock to the next pending deadline and returns false when
    // none is left.
    ASSERT_TRUE(clock_.AdvanceToNext()) << n;
    EXPECT_EQ(clock_.Now(), 7 * kMs + n * 64 * kMs) << n;
    EXPECT_TRUE(Signaled(event_)) << n;
    EXPECT_FALSE(Signaled(event_)) << n;  // once per position
  }
  ASSERT_EQ(buffer_->Stop(), DS_OK);
  EXPECT_FALSE(clock_.AdvanceToNext()) << "a stopped buffer sleeps without a deadline";
}

TEST_F(SoundCaptureTest, PositionsCanBeSetOnlyWhileStoppedAndTheCursorGoesOnAfterAStop) {
  MakeTalkBuffer();
  ASSERT_EQ(buffer_->Start(DSCBSTART_LOOPING), DS_OK);
  const DSBPOSITIONNOTIFY one{0, &event_};
  // Positions cannot be changed while the buffer is running.
  EXPECT_EQ(notify_->SetNotificationPositions(1, &one), DSERR_INVALIDCALL);
  // 96 ms is 1,536 bytes, past the first position at byte 1,023.
  clock_.AdvanceMs(96);  // 1,536 bytes: past the first position
  EXPECT_TRUE(Signaled(event_));
  ASSERT_EQ(buffer_->Stop(), DS_OK);
  // While stopped, the cursor holds at 1,536 and no event is set.
  clock_.AdvanceMs(1000);
  EXPECT_FALSE(Signaled(event_));
  ASSERT_EQ(buffer_->Start(DSCBSTART_LOOPING), DS_OK);
  // From byte 1,536 the next position (2,047) is 512 bytes away: 32 ms.
  ASSERT_TRUE(clock_.AdvanceToNext());
  EXPECT_EQ(clock_.Now(), (96 + 1000 + 32) * kMs);
  EXPECT_TRUE(Signaled(event_));
  ASSERT_EQ(buffer_->Stop(), DS_OK);
  Event other(false, false);
  // 25,600 is one past the last byte, so the call fails; the valid first entry on its own is
  // accepted below.
  const DSBPOSITIONNOTIFY bad[] = {{10, &other}, {25600, &other}};
  EXPECT_EQ(notify_->SetNotificationPositions(2, bad), DSERR_INVALIDPARAM);
  const DSBPOSITIONNOTIFY noEvent{10, nullptr};
  EXPECT_EQ(notify_->SetNotificationPositions(1, &noEvent), DSERR_INVALIDPARAM);
  EXPECT_EQ(notify_->SetNotificationPositions(1, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(notify_->SetNotificationPositions(1, bad), DS_OK);
  // Start needs DSCBSTART_LOOPING.
  EXPECT_EQ(buffer_->Start(0), DSERR_INVALIDPARAM);  // looping only
}

TEST_F(SoundCaptureTest, ADeviceOffItsRateMovesTheNotificationsWithIt) {
  // -5,000 ppm makes 7,960 blocks a second; 512 blocks fill one 1,024-byte position.
  testing_.SetNullOptions({.rateOffsetPpm = -5000});
  MakeTalkBuffer();
  ASSERT_EQ(buffer_->Start(DSCBSTART_LOOPING), DS_OK);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(clock_.AdvanceToNext());
    // 512 blocks at 7,960 a second, woken to the next whole microsecond.
    const int64_t exact = NullBlockOffsetNs(512u * n, 8000, -5000);
    // The clock wakes on a whole microsecond, so it lands at most 1,000 ns after the exact offset.
    EXPECT_GE(clock_.Now(), exact);
    EXPECT_LT(clock_.Now(), exact + 1000);
    EXPECT_TRUE(Signaled(event_));
  }
}

TEST_F(SoundCaptureTest, NoDeviceRefusedFormatsAndBadDescriptionsFail) {
  SoundFaults faults;
  faults.noCaptureDevice = true;
  // noCaptureDevice affects only objects made after it is set: capture_ comes from SetUp and still
  // makes buffers. The predicate refuses every 11,025 Hz format with DSERR_BADFORMAT.
  faults.refuseCaptureFormat = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 11025; };
  testing_.SetFaults(faults);
  std::unique_ptr<DirectSoundCapture> none;
  EXPECT_EQ(DirectSoundCaptureCreate(nullptr, &none, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(none, nullptr);

  const WAVEFORMATEX refused = MakePcmFormat(1, 16, 11025);
  DSCBUFFERDESC d = Description(&refused, 25600);
  std::unique_ptr<DirectSoundCaptureBuffer> b;
  EXPECT_EQ(capture_->CreateCaptureBuffer(&d, &b, nullptr), DSERR_BADFORMAT);
  d = Description(&kMono16, 25600);
  // A dwSize that is too small, a size that is not a whole number of 2-byte blocks, a requested
  // effect and a byte rate that does not match the format each give DSERR_INVALIDPARAM and leave b
  // null.
  d.dwSize = 28 - 1;
  EXPECT_EQ(capture_->CreateCaptureBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
  d = Description(&kMono16, 25601);
  EXPECT_EQ(capture_->CreateCaptureBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
  d = Description(&kMono16, 25600);
  d.dwFXCount = 1;
  EXPECT_EQ(capture_->CreateCaptureBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
  WAVEFORMATEX odd = kMono16;
  odd.nAvgBytesPerSec = 1;
  d = Description(&odd, 25600);
  EXPECT_EQ(capture_->CreateCaptureBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(b, nullptr);
  // The same good description then succeeds, so the faults refuse only the 11,025 Hz format.
  d = Description(&kMono16, 25600);
  EXPECT_EQ(capture_->CreateCaptureBuffer(&d, &b, nullptr), DS_OK);
}

}  // namespace
}  // namespace plat
