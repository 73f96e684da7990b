// The SDL2 back end through SDL's disk driver, which writes what a device
// plays into a file and captures from another, at the real rate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_out.h"
#include "platform/clock/clock.h"
#include "platform/sound/dsound.h"
#include "platform/sound/dsound_capture.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"
#include "sdl_disk_support.h"
#include "sound_test_support.h"

namespace {

using sound_test::kMs;

using SdlDiskTest = sound_test::SdlDiskFixture;
using sound_test::SleepUntil;

TEST_F(SdlDiskTest, ThreeSecondsOfWrittenPcmComeOutOfTheDeviceOnceAndInOrder) {
  constexpr int64_t kFrames = 75;  // 40 ms each
  constexpr int64_t kFrameSamples = 320;
  {
    AudioOut out;
    out.SetWindow(sound_test::TestWindow());
    ASSERT_TRUE(out.SetFormat(1, 16, 8000)) << "no SDL2 disk device";
    plat::WaitableTimer timer;
    const int64_t start = plat::clock::Now();
    for (int64_t k = 0; k < kFrames; ++k) {
      SleepUntil(timer, start, k * 40);
      const std::vector<uint8_t> pcm = sound_test::CounterPcm(k * kFrameSamples, kFrameSamples);
      out.Write(pcm.data(), static_cast<uint32_t>(pcm.size()));
    }
    // The device's thread sleeps a period at a time and, when late, does not
    // catch up: wait until the cursor has passed the last written byte (the
    // device has then taken it), however long a loaded machine makes that.
    // A poll that comes too late to see it only makes the wait run out.
    sound_test::WaitUntil([&] { return out.CheckUnderrun(); }, 30'000);
  }  // closing the device writes what it took and closes the file

  const std::vector<int16_t> heard = sound_test::NonZeroSamples(dir_ / "out.raw");
  ASSERT_EQ(heard.size(), static_cast<size_t>(kFrames * kFrameSamples));
  for (size_t n = 0; n < heard.size(); ++n) {
    ASSERT_EQ(heard[n], sound_test::CounterSample(static_cast<int64_t>(n))) << n;
  }
}

// A buffer of one second holding one sample frame over and over, playing.
std::unique_ptr<plat::DirectSoundBuffer> PlayConstant(plat::DirectSound& sound, const plat::WAVEFORMATEX& format,
                                                      const std::vector<uint8_t>& sample, int32_t volume) {
  plat::DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = plat::DSBCAPS_CTRLVOLUME;
  d.dwBufferBytes = format.nAvgBytesPerSec;  // a second
  d.lpwfxFormat = &format;
  std::unique_ptr<plat::DirectSoundBuffer> b;
  EXPECT_EQ(sound.CreateSoundBuffer(&d, &b, nullptr), plat::DS_OK);
  if (!b) return b;
  void* p;
  uint32_t n;
  EXPECT_EQ(b->Lock(0, d.dwBufferBytes, &p, &n, nullptr, nullptr, 0), plat::DS_OK);
  for (uint32_t at = 0; at < n; at += static_cast<uint32_t>(sample.size())) {
    std::memcpy(static_cast<uint8_t*>(p) + at, sample.data(), sample.size());
  }
  b->Unlock(p, n, nullptr, 0);
  b->SetVolume(volume);
  b->Play(0, 0, plat::DSBPLAY_LOOPING);
  return b;
}

// The samples of the device's file in the device's sample size, and how
// often each value comes.
std::map<int64_t, int> ValuesInFile(const std::filesystem::path& path, int sampleBytes) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<int64_t, int> counts;
  for (size_t i = 0; i + sampleBytes <= bytes.size(); i += sampleBytes) {
    int64_t v = 0;
    if (sampleBytes == 2) {
      int16_t s;
      std::memcpy(&s, bytes.data() + i, 2);
      v = s;
    } else {
      int32_t s;
      std::memcpy(&s, bytes.data() + i, 4);
      v = s;
    }
    ++counts[v];
  }
  return counts;
}

// How often one value comes in the device's file so far.
int CountIn(const std::filesystem::path& path, int sampleBytes, int64_t value) {
  const auto counts = ValuesInFile(path, sampleBytes);
  const auto it = counts.find(value);
  return it == counts.end() ? 0 : it->second;
}

TEST_F(SdlDiskTest, BuffersOfOneFormatShareADeviceThatAddsThemUpAtTheirVolumes) {
  std::unique_ptr<plat::DirectSound> sound;
  ASSERT_EQ(plat::DirectSoundCreate(nullptr, &sound, nullptr), plat::DS_OK);
  ASSERT_EQ(sound->SetCooperativeLevel(sound_test::TestWindow(), plat::DSSCL_NORMAL), plat::DS_OK);
  const plat::WAVEFORMATEX format = plat::MakePcmFormat(2, 16, 8000);
  // Left and right differ, so that a swap or a mix-up of channels shows.
  const std::vector<uint8_t> a = {0xE8, 0x03, 0x10, 0x27};  // 1000, 10000
  const std::vector<uint8_t> b = {0xD0, 0x07, 0xD0, 0x07};  // 2000, 2000
  {
    auto first = PlayConstant(*sound, format, a, 0);
    auto second = PlayConstant(*sound, format, b, -600);  // a gain of 10^-0.3
    // The device runs at its own pace, slower than the clock on a loaded
    // machine: play until the file holds more than 1000 mixed frames.
    sound_test::WaitUntil([&] { return CountIn(dir_ / "out.raw", 2, 2002) > 1000; }, 30'000);
  }
  sound.reset();
  const auto counts = ValuesInFile(dir_ / "out.raw", 2);
  // 2000 at -6 dB is 1002: so 2002 left and 11002 right, after each buffer alone.
  for (const auto& [value, count] : counts) {
    EXPECT_TRUE(value == 0 || value == 1000 || value == 10000 || value == 1002 || value == 2002 ||
                value == 11002)
        << value << " x" << count;
  }
  ASSERT_TRUE(counts.count(2002) && counts.count(11002));
  EXPECT_EQ(counts.at(2002), counts.at(11002));
  EXPECT_GT(counts.at(2002), 1000);
}

TEST_F(SdlDiskTest, TwentyFourBitPcmPlaysAsThirtyTwoBitSamples) {
  std::unique_ptr<plat::DirectSound> sound;
  ASSERT_EQ(plat::DirectSoundCreate(nullptr, &sound, nullptr), plat::DS_OK);
  ASSERT_EQ(sound->SetCooperativeLevel(sound_test::TestWindow(), plat::DSSCL_NORMAL), plat::DS_OK);
  const plat::WAVEFORMATEX format = plat::MakePcmFormat(1, 24, 8000);
  {
    auto buffer = PlayConstant(*sound, format, {0x56, 0x34, 0xF2}, 0);  // -0x0DCBAA
    sound_test::WaitUntil([&] { return CountIn(dir_ / "out.raw", 4, -0x0DCBAA00) > 800; }, 30'000);
  }
  sound.reset();
  const auto counts = ValuesInFile(dir_ / "out.raw", 4);
  for (const auto& [value, count] : counts) EXPECT_TRUE(value == 0 || value == -0x0DCBAA00) << value;
  EXPECT_GT(counts.count(-0x0DCBAA00) ? counts.at(-0x0DCBAA00) : 0, 800);
}

TEST_F(SdlDiskTest, CaptureFromTheDiskFileSignalsEveryNotificationInTurn) {
  {
    std::ofstream in(dir_ / "in.raw", std::ios::binary);
    const std::vector<uint8_t> pcm = sound_test::CounterPcm(0, 8000);  // one second; silence after
    in.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  }
  std::unique_ptr<plat::DirectSoundCapture> capture;
  ASSERT_EQ(plat::DirectSoundCaptureCreate(nullptr, &capture, nullptr), plat::DS_OK);
  const plat::WAVEFORMATEX format = plat::MakePcmFormat(1, 16, 8000);
  plat::DSCBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwBufferBytes = 25 * 1024;
  d.lpwfxFormat = &format;
  std::unique_ptr<plat::DirectSoundCaptureBuffer> buffer;
  ASSERT_EQ(capture->CreateCaptureBuffer(&d, &buffer, nullptr), plat::DS_OK);
  std::unique_ptr<plat::DirectSoundNotify> notify;
  ASSERT_EQ(buffer->QueryNotify(&notify), plat::DS_OK);
  std::vector<std::unique_ptr<plat::Event>> events;
  std::vector<plat::DSBPOSITIONNOTIFY> positions;
  for (uint32_t i = 0; i < 25; ++i) {
    events.push_back(std::make_unique<plat::Event>(false, false));
    positions.push_back({(i + 1) * 1024 - 1, events.back().get()});
  }
  ASSERT_EQ(notify->SetNotificationPositions(25, positions.data()), plat::DS_OK);
  const int64_t start = plat::clock::Now();
  ASSERT_EQ(buffer->Start(plat::DSCBSTART_LOOPING), plat::DS_OK);
  // A pass of 25,600 bytes takes 1.6 s; go round once and a bit.
  for (int n = 0; n < 30; ++n) {
    ASSERT_EQ(plat::WaitForSingleObject(*events[n % 25], 2000).status, plat::WaitStatus::kSignaled) << n;
  }
  const int64_t took = plat::clock::Now() - start;
  EXPECT_GE(took, 30 * 64 * kMs - 100 * kMs);  // at the byte rate, give or take a device period
  ASSERT_EQ(buffer->Stop(), plat::DS_OK);
}

}  // namespace
