// The SDL2 back end through SDL's disk driver, which writes what a device
// plays into a file and captures from another, at the real rate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio_out.h"
#include "platform/clock/clock.h"
#include "platform/sound/dsound_capture.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"
#include "sound_test_support.h"

namespace {

using sound_test::kMs;

class SdlDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zorv_sdl_disk_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir_ / "in.raw").c_str(), 1);
    sound_test::UseBackend("sdl2");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// Sleeps on the platform clock until ms after start.
void SleepUntil(plat::WaitableTimer& timer, int64_t startNs, int64_t ms) {
  const int64_t wait = startNs + ms * kMs - plat::clock::Now();
  if (wait <= 0) return;
  timer.Set(-(wait / 100));
  plat::WaitForSingleObject(timer, plat::kInfinite);
}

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
    SleepUntil(timer, start, kFrames * 40 + 400);  // the last pre-roll's worth plays out
  }  // closing the device closes the file

  std::ifstream in(dir_ / "out.raw", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> heard;
  for (size_t i = 0; i + 2 <= bytes.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, bytes.data() + i, 2);
    if (s != 0) heard.push_back(s);
  }
  ASSERT_EQ(heard.size(), static_cast<size_t>(kFrames * kFrameSamples));
  for (size_t n = 0; n < heard.size(); ++n) {
    ASSERT_EQ(heard[n], sound_test::CounterSample(static_cast<int64_t>(n))) << n;
  }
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
