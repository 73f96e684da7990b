// Threads against a playing file (run under ThreadSanitizer): file exports
// from several application threads, with no pause between calls or short
// ones, while the read thread pumps, steps run pumps of their own and the play
// threads play, then the release; and two threads snapshotting one player.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "ZORV_ViewKit.h"
#include "player_fakes.h"
#include "stream_recording.h"

namespace {

using namespace zorv::test;

std::atomic<int> statusReports{0};

void CountStatus(int32_t, uint32_t, uint32_t, uint32_t) { statusReports.fetch_add(1); }

// The 352x288 fixture three times over with 40 ms of G.711 audio after each
// picture, in a scratch file.
class RecordedCif : public ::testing::Test {
 protected:
  RecordedCif() {
    InitTiming();
    std::string pattern = (std::filesystem::temp_directory_path() / "zorv-playback-threads-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    std::vector<Bytes> frames;
    for (const Bytes& video : FixtureFrames(LoadH264Fixture("cif"), 3)) {
      frames.push_back(video);
      frames.push_back(G711Frame(zorv::LoadLE32(video.data() + 12), 320));
    }
    path_ = (folder_ / "cif.stream").string();
    recorded_ = !folder_.empty() && RecordStreamFile(path_, frames);
  }
  ~RecordedCif() override {
    EndTimerPeriod();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  std::string path_;
  bool recorded_ = false;
};

// The longest pause between one caller's calls, in milliseconds: none, or up
// to 3 ms.
class FileExportsAgainstTheReadThread : public RecordedCif, public ::testing::WithParamInterface<int> {};

TEST_P(FileExportsAgainstTheReadThread, FromSeveralThreadsThenTheRelease) {
  ASSERT_TRUE(recorded_);
  statusReports.store(0);
  void* player = nullptr;
  ASSERT_EQ(ZORV_Play_InitPlayer(nullptr, &player), 0);
  const char* paths[] = {path_.c_str()};
  uint32_t duration = 0;
  ASSERT_EQ(ZORV_Play_OpenFile(player, paths, 1, &duration, 0), 0);
  ASSERT_GT(duration, 0u);
  ASSERT_EQ(ZORV_Play_RegPlayStatusMsg(player, CountStatus, 1, 2), 0);
  ASSERT_EQ(ZORV_Play_SetPlayLoop(player, 1), 0);
  ASSERT_EQ(ZORV_Play_Play(player), 0);

  // At least 600 ms, and on until more than 40 calls have returned: a step
  // decodes its lead-ins on the caller's thread, which under a sanitizer on a
  // loaded machine takes a while; only calls that stop returning for seconds
  // (a hang or starvation) fail the count.
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(600);
  const auto giveUp = start + std::chrono::seconds(10);
  std::atomic<int> calls{0};
  auto caller = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= giveUp || (now >= until && calls.load() > 40)) break;
      uint32_t a = 0, b = 0;
      switch (random() % 14) {
        case 0: ZORV_Play_FrameGO(player); break;
        case 1: ZORV_Play_FrameBack(player); break;
        case 2: ZORV_Play_Seek(player, static_cast<float>(random() % 100) / 100.0f); break;
        case 3: ZORV_Play_SetPlayPosition(player, random() % duration); break;
        case 4: ZORV_Play_SetPlayLoop(player, random() % 2); break;
        case 5: ZORV_Play_Play(player); break;
        case 6: ZORV_Play_FastPlay(player, 2 + random() % 3); break;
        case 7: ZORV_Play_FastPlayBack(player); break;
        case 8: ZORV_Play_Pause(player); ZORV_Play_Resume(player); break;
        case 9: ZORV_Play_Stop(player); ZORV_Play_Resume(player); break;
        case 10: ZORV_Play_GetPlayPosition(player, &a); ZORV_Play_GetFileInfo(player, &a, &b); break;
        case 11: ZORV_Play_CloseFile(player); break;
        case 12: ZORV_Play_OpenFile(player, paths, 1, &a, 0); ZORV_Play_Play(player); break;
        default: ZORV_Play_GetVideoFrameCount(player, &a); ZORV_Play_GetPlayTimeStamp(player, &b); break;
      }
      calls.fetch_add(1);
      if (GetParam() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % (GetParam() + 1)));
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 4; ++i) threads.emplace_back(caller, 17 + i);
  for (std::thread& t : threads) t.join();
  EXPECT_GT(calls.load(), 40);
  EXPECT_GT(statusReports.load(), 0);
  ZORV_Play_Play(player);
  EXPECT_EQ(ZORV_Play_ReleasePlayer(player), 0);
}

INSTANTIATE_TEST_SUITE_P(Pauses, FileExportsAgainstTheReadThread, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 0 ? std::string("NoPause") : "UpTo3ms"; });

TEST(PlayerSnapshots, TwoThreadsSnapshottingOnePlayerWhileItPlays) {
  InitTiming();
  FakePlayer p;
  ASSERT_EQ(p.player->Open(nullptr), 0);
  const std::vector<Bytes> frames = FixtureFrames(LoadH264Fixture("cif"), 2);
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    for (const Bytes& f : frames) {
      p.player->InputStream(f.data(), static_cast<int32_t>(f.size()), 1, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fed.store(true);
  });
  std::atomic<int> taken{0};
  auto snapshotter = [&](uint32_t firstFormat) {
    uint32_t format = firstFormat;
    while (!fed.load()) {
      uint8_t* image = nullptr;
      uint32_t length = 0;
      const int32_t result = p.player->CaptureOnePicture(&image, &length, format);
      if (result == 0) {
        EXPECT_GT(length, 100u);
        taken.fetch_add(1);
      } else {
        EXPECT_EQ(result, -1) << "no picture yet";
      }
      format ^= 1;
    }
  };
  std::thread bmp(snapshotter, 0), jpeg(snapshotter, 1);
  feeder.join();
  bmp.join();
  jpeg.join();
  EXPECT_GT(taken.load(), 2);
  uint8_t* image = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(p.player->CaptureOnePicture(&image, &length, 0), 0);
  EXPECT_EQ(length, 54u + 352 * 288 * 3);
  p.player->Close();
  EndTimerPeriod();
}

}  // namespace
