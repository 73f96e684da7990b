// The talk channel on SDL2's disk driver, at the real rate: what it plays goes
// into a file, what it captures comes from another.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sound/sdl_disk_support.h"
#include "talk/talk_support.h"
#include "talk_man.h"

namespace {

using sound_test::SleepUntil;

class TalkSdlDiskTest : public sound_test::SdlDiskFixture {
 protected:
  void WriteInput() const {
    std::ofstream in(dir_ / "in.raw", std::ios::binary);
    const std::vector<uint8_t> pcm = sound_test::CounterPcm(0, 8000);
    in.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  }
};

TEST_F(TalkSdlDiskTest, ReceivedPcmComesOutOnceInOrderWhileCaptureWakesTheThread) {
  WriteInput();
  constexpr int kFrames = 50;  // 2 s
  const talk_test::Received r = talk_test::MakeReceived(ZORV_CODEC_PCM16, kFrames);
  uint64_t wakeups = 0;
  {
    TalkMan talk;
    talk.SetWindow(sound_test::TestWindow());
    ASSERT_EQ(talk.Open(), 0) << "no SDL2 disk capture device";
    ASSERT_EQ(talk.Start(nullptr), 0);  // capture follows the received audio
    plat::WaitableTimer timer;
    const int64_t start = plat::clock::Now();
    for (int k = 0; k < kFrames; ++k) {
      SleepUntil(timer, start, k * talk_test::kFrameMs);
      ASSERT_EQ(talk.SendToPCData(r.frames[k].data(), static_cast<int32_t>(r.frames[k].size())), 0);
    }
    EXPECT_EQ(talk.CaptureFormat(), (TalkMan::PcmFormat{1, 16, 8000}));
    // Past a whole lap of the 4 s sound buffer: what played must not come back.
    SleepUntil(timer, start, kFrames * talk_test::kFrameMs + 4500);
    wakeups = talk.CaptureWakeups();
  }
  // 6.5 s of capture at 64 ms a position, give or take a device period.
  EXPECT_GE(wakeups, 90u);
  EXPECT_LE(wakeups, 105u);

  const std::vector<int16_t> heard = sound_test::NonZeroSamples(dir_ / "out.raw");
  ASSERT_EQ(heard, r.decoded);
}

TEST_F(TalkSdlDiskTest, WithoutACaptureDeviceOpenFails) {
  // No input file: the disk driver has no capture device to open.
  TalkMan talk;
  talk.SetWindow(sound_test::TestWindow());
  EXPECT_LT(talk.Open(), 0);
}

}  // namespace
