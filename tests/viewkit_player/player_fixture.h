// A player on the fake display and sound output, opened on a virtual clock
// that stands still until a test moves it, and the calls its tests share.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock/virtual_clock.h"
#include "player_fakes.h"

namespace zorv::test {

class FakePlayerTest : public ::testing::Test {
 protected:
  FakePlayerTest() {
    InitTiming();  // NowMs counts from the virtual start
    EXPECT_EQ(p_.player->Open(nullptr), 0);
    vc_.WaitIdle();
  }
  ~FakePlayerTest() override {
    p_.player->Close();
    EndTimerPeriod();
  }

  // A frame in; returns once a play thread that it let run has taken it.
  int32_t In(const Bytes& frame, uint8_t cont = 1, uint8_t show = 1) {
    const int32_t result = p_.player->InputStream(frame.data(), static_cast<int32_t>(frame.size()), cont, show);
    vc_.WaitIdle();
    return result;
  }
  void InAll(const std::vector<Bytes>& frames) {
    for (const Bytes& f : frames) ASSERT_EQ(In(f), 0);
  }
  uint32_t PlayTs() {
    uint32_t ts = 0;
    p_.player->GetPlayTimeStamp(&ts);
    return ts;
  }
  uint32_t VideoQueued() {
    uint32_t n = 0;
    p_.player->GetVideoFrameCount(&n);
    return n;
  }
  uint32_t AudioQueued() {
    uint32_t n = 0;
    p_.player->GetAudioFrameCount(&n);
    return n;
  }
  std::vector<uint32_t> ShownTimes() {
    std::vector<uint32_t> times;
    for (const Shown& s : p_.ShownSoFar()) times.push_back(s.atMs);
    return times;
  }
  // The pictures shown equal ffmpeg's decoding of the fixture's frames, in order.
  void ExpectPictures(const H264Fixture& f, size_t count) {
    const std::vector<Shown> shown = p_.ShownSoFar();
    ASSERT_EQ(shown.size(), count);
    for (size_t i = 0; i < count; ++i) {
      const ReferencePicture& want = f.pictures[i % f.pictures.size()];
      EXPECT_EQ(shown[i].md5, want.md5) << "picture " << i;
      EXPECT_EQ(shown[i].width, want.width);
      EXPECT_EQ(shown[i].height, want.height);
    }
  }

  plat::VirtualClock vc_;
  FakePlayer p_;
};

}  // namespace zorv::test
