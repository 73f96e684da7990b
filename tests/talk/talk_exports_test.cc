// The talk-channel exports of libviewkit.so: handles, forwarding, creation
// that fails, and calls from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "ZORV_ViewKit.h"
#include "platform/sound/sound_testing.h"
#include "talk/talk_support.h"

namespace {

// Every export that takes a handle fails with -1 on null except TKRelease, which returns 0, and
// TKInit with a null out-pointer fails too.
TEST(TalkExports, NullHandles) {
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"TKStart", [] { return ZORV_Play_TKStart(nullptr, nullptr); }},
      {"TKStop", [] { return ZORV_Play_TKStop(nullptr); }},
      {"TKRegCaptureDataCB", [] { return ZORV_Play_TKRegCaptureDataCB(nullptr, nullptr, 0, 0); }},
      {"TKSendToPCData", [] { return ZORV_Play_TKSendToPCData(nullptr, nullptr, 0); }},
      {"TKSetVolume", [] { return ZORV_Play_TKSetVolume(nullptr, 0); }},
      {"TKGetVolume", [] {
         int32_t v = 0;
         return ZORV_Play_TKGetVolume(nullptr, &v);
       }},
  };
  // The call's name goes into the failure message so a failing export can be identified.
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), -1) << name;
  EXPECT_EQ(ZORV_Play_TKRelease(nullptr), 0);
  EXPECT_EQ(ZORV_Play_TKInit(sound_test::TestWindow(), nullptr), -1);
}

TEST(TalkExports, NoCaptureDeviceFailsInitAndWritesNothing) {
  sound_test::UseBackend("null");
  plat::SoundTesting testing;
  plat::SoundFaults faults;
  // The null backend reports no capture device, so TKInit must fail.
  faults.noCaptureDevice = true;
  testing.SetFaults(faults);
  void* talk = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(ZORV_Play_TKInit(sound_test::TestWindow(), &talk), -1);
  // The non-null value put in before the call shows that a failing TKInit leaves the out-pointer
  // as it was.
  EXPECT_EQ(talk, reinterpret_cast<void*>(0x1234));
}

TEST(TalkExports, ForwardToTheChannel) {
  sound_test::UseBackend("null");
  plat::SoundTesting testing;
  void* talk = nullptr;
  ASSERT_EQ(ZORV_Play_TKInit(sound_test::TestWindow(), &talk), 0);
  ASSERT_NE(talk, nullptr);
  const ZORV_WAVEFORMATEX format = plat::MakePcmFormat(1, 16, 8000);
  EXPECT_EQ(ZORV_Play_TKStart(talk, &format), 0);
  // Starting with an explicit format opens exactly one capture buffer on the null device.
  EXPECT_EQ(testing.NullCaptureBuffers(), 1u);
  // The callback fails the test if it is ever invoked during this test.
  EXPECT_EQ(ZORV_Play_TKRegCaptureDataCB(talk, [](const uint8_t*, uint32_t, uint32_t, uint32_t) { FAIL(); }, 1, 2),
            0);
  EXPECT_EQ(ZORV_Play_TKSetVolume(talk, -500), 0);
  int32_t volume = 0;
  EXPECT_EQ(ZORV_Play_TKGetVolume(talk, &volume), 0);
  EXPECT_EQ(volume, -500);
  EXPECT_EQ(ZORV_Play_TKGetVolume(talk, nullptr), -1);
  const talk_test::Received r = talk_test::MakeReceived(ZORV_CODEC_G711U, 2);
  // One encoded mu-law frame is enough to open one playback buffer on the null device.
  EXPECT_EQ(ZORV_Play_TKSendToPCData(talk, r.frames[0].data(), static_cast<int32_t>(r.frames[0].size())), 0);
  EXPECT_EQ(testing.NullBuffers(), 1u);
  EXPECT_EQ(ZORV_Play_TKStop(talk), 0);
  EXPECT_FALSE(testing.Captured(0).capturing);
  EXPECT_EQ(ZORV_Play_TKRelease(talk), 0);
}

// Two senders against threads that start, stop and change the volume.
TEST(TalkExports, SendersAgainstStartStopAndVolumeOnOtherThreads) {
  sound_test::UseBackend("null");
  void* talk = nullptr;
  ASSERT_EQ(ZORV_Play_TKInit(sound_test::TestWindow(), &talk), 0);
  const talk_test::Received pcm = talk_test::MakeReceived(ZORV_CODEC_PCM16, 40);
  const talk_test::Received g726 = talk_test::MakeReceived(ZORV_CODEC_G726, 40);
  // stop is raised only after both senders finish, so the starter, stopper and volume threads race
  // the senders for the whole sending time.
  std::atomic<bool> stop{false};
  auto sender = [&](const talk_test::Received& r) {
    for (int round = 0; round < 25; ++round) {
      for (const auto& f : r.frames) {
        EXPECT_EQ(ZORV_Play_TKSendToPCData(talk, f.data(), static_cast<int32_t>(f.size())), 0);
      }
    }
  };
  std::thread starter([&] {
    const ZORV_WAVEFORMATEX mono = plat::MakePcmFormat(1, 16, 8000);
    const ZORV_WAVEFORMATEX stereo = plat::MakePcmFormat(2, 16, 16000);
    // The format cycles through null (follow), mono 8000 Hz and stereo 16000 Hz, so two calls in
    // every three ask for a different capture format than the last.
    for (int i = 0; !stop; ++i) EXPECT_EQ(ZORV_Play_TKStart(talk, i % 3 == 0 ? nullptr : i % 3 == 1 ? &mono : &stereo), 0);
  });
  std::thread stopper([&] {
    while (!stop) EXPECT_EQ(ZORV_Play_TKStop(talk), 0);
  });
  std::thread volume([&] {
    // The C++ remainder keeps the sign, so v runs 0, -100, …, -4900, then -5000 % 5000 gives 0 and
    // the cycle repeats.
    for (int32_t v = 0; !stop; v = (v - 100) % 5000) {
      EXPECT_EQ(ZORV_Play_TKSetVolume(talk, v), 0);
      int32_t got = 0;
      EXPECT_EQ(ZORV_Play_TKGetVolume(talk, &got), 0);
    }
  });
  // std::cref makes each sender use the test's own Received object rather than a copy made by the
  // thread.
  std::thread a(sender, std::cref(pcm));
  std::thread b(sender, std::cref(g726));
  a.join();
  b.join();
  // Only once the senders are joined does stop end the other loops, and then the channel is
  // released.
  stop = true;
  starter.join();
  stopper.join();
  volume.join();
  EXPECT_EQ(ZORV_Play_TKRelease(talk), 0);
}

}  // namespace
