// A recorder killed with SIGKILL in the middle of a second, past its first
// minute: the reader reopens its file, rebuilds the index from the last
// completed block and reads back every frame up to that block byte for byte,
// and the event index of the last mid-file checkpoint holds the rules and
// events written before it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "storekit_reader/support/segment_fixture.h"
#include "storekit_roundtrip/support/event_index.h"
#include "storekit_roundtrip/support/recorded_stream.h"
#include "storekit_roundtrip/support/stream_plan.h"
#include "storekit_writer/kill_when_ready.h"

namespace zorv::test {
namespace {

StreamPlan KilledPlan() {
  StreamPlan p;
  p.fixture = "qcif";
  p.seconds = 65;
  p.halfSecondMore = 1;
  p.audio = true;
  p.rules = true;
  p.eventEvery = 30;
  return p;
}

[[noreturn]] void RecordAndWait(const std::string& path, int readyFd) {
  const std::vector<Bytes> added = MakeStream(KilledPlan());
  const ExpectedFile expected = Expect(added, 1);
  {
    Recording* rec = new Recording(1);  // never destroyed: the process is killed
    if (!rec->Open(path)) _exit(10);
    if (!rec->AddAll(added, expected)) _exit(11);
    if (!rec->WaitForWriter(expected)) _exit(13);
  }
  const char ready = 'r';
  if (write(readyFd, &ready, 1) != 1) _exit(12);
  for (;;) pause();
}

class KilledRecorderRead : public SegmentTest {};

TEST_F(KilledRecorderRead, EveryFrameUpToTheLastCompletedBlockAndTheCheckpointedEventsReadBack) {
  const std::string path = PathOf("killed.264");
  ASSERT_TRUE(KillWhenReady(RecordAndWait, path));

  const ExpectedFile expected = Expect(MakeStream(KilledPlan()), 1);
  std::vector<ParsedBlock> blocks;
  ASSERT_EQ(RebuildBlocks(ReadWholeFile(path), blocks), "");
  const std::vector<ScriptFrame> frames = expected.FramesIn(blocks);
  ASSERT_LT(frames.size(), expected.frames.size());  // the last second was cut
  // Every second but the cut one reached the disk.
  ASSERT_FALSE(frames.empty());
  EXPECT_GE(frames.back().timeStamp - frames.front().timeStamp, 64000u);
  const size_t checkpointed = CheckpointedEvents(ReadWholeFile(path));
  ASSERT_GT(checkpointed, 1u);
  ASSERT_LT(checkpointed, expected.events.size());

  ASSERT_EQ(Open(path), ZORV_OK);
  EXPECT_EQ(uint32_t{seg_.Tail().startCode}, 0u) << "the file has no tail";  // (a packed field)
  ASSERT_TRUE(seg_.SecondIndexLoaded()) << "rebuilt at open";
  EXPECT_EQ(seg_.BlockCount(), blocks.size());
  EXPECT_EQ(ReadAll(), Forward(frames, false));

  ASSERT_EQ(seg_.LoadEventIndex(), ZORV_OK);
  const std::vector<ExpectedEvent> events(expected.events.begin(),
                                          expected.events.begin() + static_cast<ptrdiff_t>(checkpointed));
  EXPECT_EQ(ReadEventIndex(seg_), events);
  // The rule frames come once each, as themselves: 0x51 first, then 0x52.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].frame[24], 0x51);
  EXPECT_EQ(events[1].frame[24], 0x52);
}

}  // namespace
}  // namespace zorv::test
