// The whole road on the virtual clock: 16 channels of the card model, each
// with a main and a sub stream, captured through the driver, recorded into 32
// stream files for 10 s of stream time and read back through the reader,
// every picture decoded to the card's reconstruction; and the same run twice
// gives the same files, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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
  EXPECT_EQ(found.normalShown, 25u);
  EXPECT_EQ(found.unknownPictures, 0u);
  EXPECT_TRUE(found.bmpExact);
  EXPECT_GE(found.jpegPsnr, 30.0);
}

}  // namespace
}  // namespace road::testing
