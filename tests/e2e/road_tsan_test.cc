// The threads of the road together under ThreadSanitizer: the driver's
// deferred calls and timer, the card model, the client reading through
// WAIT_STREAM and the writers' threads, on the virtual clock, for a few
// channels and seconds; every recording reads back whole.
#include <gtest/gtest.h>

#include "recording_check.h"
#include "road_fixture.h"

namespace road::testing {
namespace {

TEST(RoadThreads, FourChannelsRecordedForThreeSecondsReadBackWhole) {
  const CaptureReport report = RecordRoad(FreshFolder("run"), 4, 3);
  ExpectReadsBackWhole(report, 4, 3);
}

}  // namespace
}  // namespace road::testing
