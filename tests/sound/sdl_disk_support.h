// SDL2's disk driver for tests: each test gets a scratch folder whose out.raw
// receives what the default output device plays and whose in.raw (when the
// test writes one) feeds the default capture device, at the real rate.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"
#include "sound_test_support.h"

namespace sound_test {

class SdlDiskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zorv_sdl_disk_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir_ / "in.raw").c_str(), 1);
    UseBackend("sdl2");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// Sleeps on the platform clock until ms after start.
inline void SleepUntil(plat::WaitableTimer& timer, int64_t startNs, int64_t ms) {
  const int64_t wait = startNs + ms * kMs - plat::clock::Now();
  if (wait <= 0) return;
  timer.Set(-(wait / 100));
  plat::WaitForSingleObject(timer, plat::kInfinite);
}

// Looks every 10 ms on the platform clock until done() holds or boundMs have
// passed; whether it held. The real devices here run at their own pace, and
// slower than the clock on a loaded machine: tests wait for what they need.
template <typename Done>
bool WaitUntil(Done done, int64_t boundMs) {
  plat::WaitableTimer timer;
  const int64_t start = plat::clock::Now();
  while (!done()) {
    if (plat::clock::Now() - start > boundMs * kMs) return false;
    SleepUntil(timer, plat::clock::Now(), 10);
  }
  return true;
}

// The 16-bit samples of a device file that are not silence, in order.
inline std::vector<int16_t> NonZeroSamples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> heard;
  for (size_t i = 0; i + 2 <= bytes.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, bytes.data() + i, 2);
    if (s != 0) heard.push_back(s);
  }
  return heard;
}

}  // namespace sound_test
