// The whole road on the virtual clock: 16 channels of the card model, each
// with a main and a sub stream, captured through the driver, recorded into 32
// stream files for 10 s of stream time and read back through the reader,
// every picture decoded to the card's reconstruction; and the same run twice
// gives the same files, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

}  // namespace
}  // namespace road::testing
