// The whole road on the virtual clock: 16 channels of the card model, each
// with a main and a sub stream, captured through the driver, recorded into 32
// stream files for 10 s of stream time and read back through the reader,
// every picture decoded to the card's reconstruction; and the same run twice
// gives the same files, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "live_player.h"
#include "playback_check.h"
#include "recording_check.h"
#include "road_fixture.h"

namespace road::testing {
namespace {

std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Road, SixteenChannelsRecordedForTenSecondsReadBackWholeAndTheSameInEveryRun) {
  constexpr int kChannels = 16;
  constexpr int kSeconds = 10;
  const CaptureReport first = RecordRoad(FreshFolder("first"), kChannels, kSeconds);
  ExpectReadsBackWhole(first, kChannels, kSeconds);
  const CaptureReport second = RecordRoad(FreshFolder("second"), kChannels, kSeconds);
  ASSERT_EQ(second.streams.size(), first.streams.size());
  for (size_t i = 0; i < first.streams.size(); ++i) {
    SCOPED_TRACE(first.streams[i].path);
    const std::vector<char> a = FileBytes(first.streams[i].path);
    EXPECT_GT(a.size(), 10'000u);
    EXPECT_TRUE(a == FileBytes(second.streams[i].path)) << "the second run's file differs";
    EXPECT_EQ(first.streams[i].pictureHashes, second.streams[i].pictureHashes);
    EXPECT_EQ(first.streams[i].eventTimes, second.streams[i].eventTimes);
    EXPECT_EQ(first.streams[i].eventData, second.streams[i].eventData);
    EXPECT_EQ(first.streams[i].audioTimes, second.streams[i].audioTimes);
  }
}

// Channel 0's main recording in a player on the headless display with the
// null sound device, on the virtual clock: its pace, key frames backwards,
// steps, a seek and snapshots (PlayBack checks each).
TEST(Road, ARecordingPlaysBackInAWindow) {
  setenv("ZORV_DISPLAY", "headless", 1);
  setenv("ZORV_SOUND", "null", 1);
  const std::string folder = FreshFolder("play");
  const CaptureReport report = RecordRoad(folder, 1, 10);
  ASSERT_EQ(report.streams.size(), 2u);
  PlaybackFindings found;
  std::string error;
  {
    RoadClock clock(false);
    EXPECT_TRUE(PlayBack(report.streams[0], folder, &found, &error)) << error;
  }
  // 25 pictures a second; whether the one falling on the second's last
  // instant is counted depends on which thread the clock wakes first.
  EXPECT_NEAR(static_cast<double>(found.normalShown), 25, 1);
  EXPECT_NEAR(static_cast<double>(found.fastShown), 25, 1);
  EXPECT_EQ(found.unknownPictures, 0u);
  EXPECT_TRUE(found.bmpExact);
  EXPECT_GE(found.jpegPsnr, 30.0);
}

// Channel 0's main stream played live, frame by frame as it is recorded: the
// player shows the recorded pictures in order, all but the few still queued
// at the end.
TEST(Road, AChannelPlaysLiveWhileItRecords) {
  setenv("ZORV_DISPLAY", "headless", 1);
  setenv("ZORV_SOUND", "null", 1);
  LiveCheck live;
  CaptureReport report;
  {
    RoadClock clock(false);
    LivePlayer player;
    ASSERT_TRUE(player.Open(352, 288));
    CaptureOptions options;
    options.folder = FreshFolder("live");
    options.channels = 2;
    options.seconds = 5;
    options.onFrame = [&](const StreamRecording& s, const std::vector<uint8_t>& frame) {
      if (s.channel == 0 && !s.sub) player.Feed(frame);
    };
    std::string error;
    ASSERT_TRUE(CaptureAndRecord(options, &report, &error)) << error;
    live = CheckLivePlay(player, report.streams.front());
  }
  EXPECT_EQ(live.fed, report.streams.front().pictures);
  EXPECT_GT(live.fed, 100u);
  EXPECT_TRUE(live.inOrder);
  EXPECT_TRUE(live.ok) << live.shown << " of " << live.fed << " shown";
}

}  // namespace
}  // namespace road::testing
