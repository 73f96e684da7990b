// The threads of the road together under ThreadSanitizer: the driver's
// deferred calls and timer, the card model, the client reading through
// WAIT_STREAM and the 32 writers' threads, on the virtual clock, for three
// seconds of 16 channels; every recording reads back whole.
#include <gtest/gtest.h>

#include "recording_check.h"
#include "road_fixture.h"

namespace road::testing {
namespace {

TEST(RoadThreads, SixteenChannelsRecordedForThreeSecondsReadBackWhole) {
  const CaptureReport report = RecordRoad(FreshFolder("run"), 16, 3);
  ExpectReadsBackWhole(report, 16, 3);
}

}  // namespace
}  // namespace road::testing
