// The talk channel on SDL2's disk driver, at the real rate: what it plays goes
// into a file, what it captures comes from another.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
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
  // The size of a device file so far (0 while there is none).
  static int64_t FileBytes(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
  }
  // The byte offset just past the last sample that is not silence, once the
  // file holds at least `count` such samples; -1 before.
  static int64_t EndOfHeard(const std::filesystem::path& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t heard = 0;
    int64_t end = -1;
    for (size_t i = 0; i + 2 <= bytes.size(); i += 2) {
      if (bytes[i] == 0 && bytes[i + 1] == 0) continue;
      ++heard;
      end = static_cast<int64_t>(i + 2);
    }
    return heard >= count ? end : -1;
  }

  void WriteInput() const {
    std::ofstream in(dir_ / "in.raw", std::ios::binary);
    const std::vector<uint8_t> pcm = sound_test::CounterPcm(0, 8000);
    in.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  }
};

TEST_F(TalkSdlDiskTest, ReceivedPcmComesOutOnceInOrderWhileCaptureWakesTheThread) {
  WriteInput();
  constexpr int kFrames = 50;  // 2 s
  constexpr int64_t kLapBytes = 4 * 16000;  // the sound buffer: 4 s of 8000 Hz 16-bit mono
  constexpr int64_t kNotifyMs = 64;          // 1024 captured bytes
  const talk_test::Received r = talk_test::MakeReceived(ZORV_CODEC_PCM16, kFrames);
  const std::filesystem::path out = dir_ / "out.raw";
  uint64_t wakeups = 0;
  int64_t elapsed = 0;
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
    // The disk devices sleep a period at a time and, when late, do not catch
    // up, so on a loaded machine they run slower than the clock: wait for what
    // the checks need. First everything received in the file, then a whole lap
    // of the sound buffer played past it, in which what played must not come
    // back (the file's size is what the device has played at least).
    int64_t end = -1;
    sound_test::WaitUntil([&] { return (end = EndOfHeard(out, r.decoded.size())) >= 0; }, 30'000);
    if (end >= 0) sound_test::WaitUntil([&] { return FileBytes(out) >= end + kLapBytes; }, 30'000);
    // Capture goes round its buffer several times meanwhile.
    sound_test::WaitUntil([&] { return talk.CaptureWakeups() >= 90; }, 30'000);
    wakeups = talk.CaptureWakeups();
    elapsed = plat::clock::Now() - start;
  }
  // A wake-up for each position the capture passed, and the capture runs no
  // faster than the clock.
  EXPECT_GE(wakeups, 90u);
  EXPECT_LE(static_cast<int64_t>(wakeups), elapsed / (kNotifyMs * sound_test::kMs) + 1);

  const std::vector<int16_t> heard = sound_test::NonZeroSamples(out);
  ASSERT_EQ(heard, r.decoded);
}

TEST_F(TalkSdlDiskTest, WithoutACaptureDeviceOpenFails) {
  // No input file: the disk driver has no capture device to open.
  TalkMan talk;
  talk.SetWindow(sound_test::TestWindow());
  EXPECT_LT(talk.Open(), 0);
}

}  // namespace
