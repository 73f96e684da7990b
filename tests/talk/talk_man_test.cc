// TalkMan on the virtual clock and the null sound device: the capture buffer's
// notifications and test signal, the received audio in the played log, and the
// follow, refusal and stop rules.
#include "talk_man.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock/virtual_clock.h"
#include "platform/sound/sound_testing.h"
#include "platform/win32/com.h"
#include "talk/talk_support.h"

namespace {

using talk_test::kFrameMs;
using talk_test::MakeReceived;
using talk_test::Received;

// This is the 8000 Hz 16-bit mono format given explicitly to Start in several tests.
const plat::WAVEFORMATEX kMono16 = plat::MakePcmFormat(1, 16, 8000);

// This is a global because the callback carries no context argument, and each test that checks it
// resets it first.
int g_callbackCalls = 0;
void CountingCallback(const uint8_t*, uint32_t, uint32_t, uint32_t) { ++g_callbackCalls; }

class TalkManTest : public ::testing::Test {
 protected:
  // Every test starts on the null backend with an opened channel, and a failing Open stops the
  // test in SetUp.
  void SetUp() override {
    sound_test::UseBackend("null");
    talk_ = std::make_unique<TalkMan>();
    talk_->SetWindow(sound_test::TestWindow());
    ASSERT_EQ(talk_->Open(), 0);
  }

  // One frame every 40 ms of virtual time.
  void Send(const Received& r) {
    for (const auto& f : r.frames) {
      EXPECT_EQ(talk_->SendToPCData(f.data(), static_cast<int32_t>(f.size())), 0);
      // Forty milliseconds is one frame's 320 samples at 8000 Hz, so playback keeps pace with
      // sending.
      clock_.AdvanceMs(kFrameMs);
    }
  }

  std::vector<int16_t> Played() const {
    // The guard keeps NullBuffers() - 1 from wrapping below zero before anything has played.
    if (testing_.NullBuffers() == 0) return {};
    return talk_test::Values(sound_test::PlayedSamples(testing_.Log(testing_.NullBuffers() - 1)));
  }

  // Members are destroyed in reverse order, so the clock also outlives the channel's threads.
  plat::VirtualClock clock_;  // before the talk channel, so that its threads are workers
  plat::SoundTesting testing_;
  std::unique_ptr<TalkMan> talk_;
};

TEST_F(TalkManTest, CaptureAt8000MonoWakesTwentyFiveTimesAPassWithTheSignalInOrder) {
  g_callbackCalls = 0;
  ASSERT_EQ(talk_->RegCaptureDataCB(CountingCallback, 1, 2), 0);
  ASSERT_EQ(talk_->Start(&kMono16), 0);
  EXPECT_FALSE(talk_->Following());
  EXPECT_EQ(talk_->CaptureFormat(), (TalkMan::PcmFormat{1, 16, 8000}));
  ASSERT_EQ(testing_.NullCaptureBuffers(), 1u);

  // 25,600 bytes at 16,000 a second: 1.6 s a pass.
  for (int pass = 1; pass <= 3; ++pass) {
    clock_.AdvanceMs(1600);
    const plat::CapturedSignal c = testing_.Captured(0);
    EXPECT_EQ(c.bufferBytes, TalkMan::kCaptureBufferBytes);
    EXPECT_EQ(c.format.nSamplesPerSec, 8000u);
    // Each pass fills the buffer once, in 25 notifications of 1,024 bytes, so after pass 2 the
    // counts are 51,200 captured and 50 wake-ups.
    EXPECT_EQ(c.captured, pass * 25600u);
    EXPECT_EQ(c.notificationsSet, pass * 25u);
    EXPECT_EQ(talk_->CaptureWakeups(), pass * 25u);
    // Byte number at is stored at index at % bufferBytes, so in pass 2 byte 25,600 sits at index
    // 0.
    for (uint64_t at = c.captured - c.bufferBytes; at < c.captured; ++at) {
      ASSERT_EQ(c.bytes[at % c.bufferBytes], plat::CaptureSignalByte(at)) << at;
    }
  }
  EXPECT_EQ(g_callbackCalls, 0);
}

TEST_F(TalkManTest, FollowStartsCaptureInTheFirstReceivedFormat) {
  // Start(nullptr) only switches to follow, and no capture buffer exists until audio arrives.
  ASSERT_EQ(talk_->Start(nullptr), 0);
  EXPECT_TRUE(talk_->Following());
  EXPECT_EQ(testing_.NullCaptureBuffers(), 0u);
  Send(MakeReceived(ZORV_CODEC_PCM16, 3));
  ASSERT_EQ(testing_.NullCaptureBuffers(), 1u);
  EXPECT_EQ(talk_->CaptureFormat(), (TalkMan::PcmFormat{1, 16, 8000}));
  EXPECT_TRUE(testing_.Captured(0).capturing);
}

TEST_F(TalkManTest, TheRunningFormatAgainLeavesCaptureAloneAndFollows) {
  ASSERT_EQ(talk_->Start(&kMono16), 0);
  clock_.AdvanceMs(500);
  // Starting again with the running format keeps the same buffer and switches to follow.
  ASSERT_EQ(talk_->Start(&kMono16), 0);
  EXPECT_TRUE(talk_->Following());
  EXPECT_EQ(testing_.NullCaptureBuffers(), 1u);
  clock_.AdvanceMs(1100);
  // After 1,600 ms in total, 25 notifications show one pass without a restart.
  EXPECT_EQ(testing_.Captured(0).notificationsSet, 25u);  // never restarted
  // Another format replaces the capture.
  const plat::WAVEFORMATEX stereo = plat::MakePcmFormat(2, 16, 16000);
  ASSERT_EQ(talk_->Start(&stereo), 0);
  EXPECT_EQ(testing_.NullCaptureBuffers(), 2u);
  EXPECT_FALSE(testing_.Captured(0).capturing);
  EXPECT_EQ(talk_->CaptureFormat(), (TalkMan::PcmFormat{2, 16, 16000}));
}

struct CodecCase {
  const char* name;
  uint16_t codec;
};

class TalkManCodecs : public TalkManTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(TalkManCodecs, ReceivedFramesAreHeardOnceInOrderThenSilence) {
  const Received r = MakeReceived(GetParam().codec, 75);  // 3 s
  Send(r);
  clock_.AdvanceMs(10'000);  // more than two laps of the sound buffer
  // The comparison is against the decoder's own output, so lossy codecs are checked sample for
  // sample.
  talk_test::ExpectHeardOnce(Played(), r.decoded);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TalkManCodecs,
                         ::testing::Values(CodecCase{"Pcm", ZORV_CODEC_PCM16}, CodecCase{"ALaw", ZORV_CODEC_G711A},
                                           CodecCase{"MuLaw", ZORV_CODEC_G711U}, CodecCase{"G726", ZORV_CODEC_G726}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TalkManTest, ARefusedCaptureFormatLeavesTheReceivedAudioPlaying) {
  plat::SoundFaults faults;
  // Every 8000 Hz capture is refused, so both the explicit start and the follow that replaces it
  // fail to open capture.
  faults.refuseCaptureFormat = [](const plat::WAVEFORMATEX& f) { return f.nSamplesPerSec == 8000; };
  testing_.SetFaults(faults);
  ASSERT_EQ(talk_->Start(&kMono16), 0);  // refused: follow instead
  EXPECT_TRUE(talk_->Following());
  const Received r = MakeReceived(ZORV_CODEC_G711A, 50);
  Send(r);
  clock_.AdvanceMs(2000);
  EXPECT_EQ(testing_.NullCaptureBuffers(), 0u);
  talk_test::ExpectHeardOnce(Played(), r.decoded);
}

TEST_F(TalkManTest, StopSilencesTheReceivedAudioUntilTheNextFrame) {
  ASSERT_EQ(talk_->StopCapture(), 0);  // nothing started: still 0
  ASSERT_EQ(talk_->Start(nullptr), 0);
  const Received first = MakeReceived(ZORV_CODEC_PCM16, 25);
  Send(first);
  // before marks how much had played at the stop, and everything after it must be silence.
  const size_t before = Played().size();
  ASSERT_EQ(talk_->StopCapture(), 0);
  EXPECT_FALSE(testing_.Captured(0).capturing);
  clock_.AdvanceMs(2000);
  std::vector<int16_t> played = Played();
  for (size_t i = before; i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;

  // The next frame starts capture again (follow) and is heard.
  const Received second = MakeReceived(ZORV_CODEC_PCM16, 25, 100'000);
  Send(second);
  clock_.AdvanceMs(2000);
  EXPECT_EQ(testing_.NullCaptureBuffers(), 2u);
  played = Played();
  // Only the samples after the stop are compared, since the first batch stays in the log ahead of
  // them.
  talk_test::ExpectHeardOnce(std::vector<int16_t>(played.begin() + static_cast<std::ptrdiff_t>(before), played.end()),
                             second.decoded);
}

TEST_F(TalkManTest, UndecodableFramesAreDroppedWithZero) {
  // Unreadable data, null data and a negative length are each swallowed with 0, and none of them
  // reaches playback.
  const uint8_t junk[40] = {0, 0, 1, 0x72};  // no frame magic
  EXPECT_EQ(talk_->SendToPCData(junk, sizeof junk), 0);
  EXPECT_EQ(talk_->SendToPCData(nullptr, 100), 0);
  EXPECT_EQ(talk_->SendToPCData(junk, -1), 0);
  EXPECT_EQ(testing_.NullBuffers(), 0u);
}

TEST_F(TalkManTest, VolumeIsRememberedAndPlayedAt) {
  int32_t volume = 1;
  EXPECT_EQ(talk_->GetVolume(nullptr), -1);
  ASSERT_EQ(talk_->SetVolume(-1200), 0);
  ASSERT_EQ(talk_->GetVolume(&volume), 0);
  EXPECT_EQ(volume, -1200);
  Send(MakeReceived(ZORV_CODEC_PCM16, 10));
  // Log(0) is the first playback buffer, and every sample it played carries the set volume.
  const auto played = sound_test::PlayedSamples(testing_.Log(0));
  ASSERT_FALSE(played.empty());
  for (const auto& s : played) EXPECT_EQ(s.volume, -1200);

  plat::SoundFaults faults;
  faults.setVolume = true;
  faults.getVolume = true;
  testing_.SetFaults(faults);
  // With the device's volume calls faulted, both the setter and the getter report -1.
  EXPECT_EQ(talk_->SetVolume(-100), -1);
  EXPECT_EQ(talk_->GetVolume(&volume), -1);
}

TEST_F(TalkManTest, ReleaseAndOpenAgain) {
  ASSERT_EQ(talk_->Start(&kMono16), 0);
  Send(MakeReceived(ZORV_CODEC_G726, 5));
  talk_->Release();
  // Until Open runs again, capture calls fail with -1.
  EXPECT_EQ(talk_->StopCapture(), -1);  // no capture device any more
  EXPECT_EQ(talk_->StartCapture(1, 16, 8000), -1);
  ASSERT_EQ(talk_->Open(), 0);
  // Open starts fresh, with follow off and the capture format back to its default.
  EXPECT_FALSE(talk_->Following());
  EXPECT_EQ(talk_->CaptureFormat(), TalkMan::PcmFormat{});
  // The wake-up count survives Release, and 64 ms of 8000 Hz 16-bit mono is 1,024 bytes, which is
  // one notification and so one more wake-up.
  const uint64_t woken = talk_->CaptureWakeups();
  ASSERT_EQ(talk_->Start(&kMono16), 0);
  clock_.AdvanceMs(64);
  EXPECT_EQ(talk_->CaptureWakeups(), woken + 1);
}

// The count is measured relative to whatever this thread already had, so the test holds whether or
// not COM was initialised earlier.
TEST(TalkManCom, TheMakingThreadInitialisesAndTheDestroyingOneUndoes) {
  const uint32_t before = plat::ComInitializations();
  {
    TalkMan talk;
    EXPECT_EQ(plat::ComInitializations(), before + 1);
  }
  EXPECT_EQ(plat::ComInitializations(), before);
}

}  // namespace
