// The checks of a round trip through a stream file, whoever wrote it: every
// frame comes back byte for byte forwards, by key frames, backwards with the
// right lead-in frames and backwards by key frames, and SetPosition lands on
// the key group at or before the asked time. A fixture derived from this one
// writes the file at path_ and fills frames_ with the frames that must read
// back, in file order (video_: their video frames).
#pragma once

#include <string>
#include <vector>

#include "storekit_reader/support/segment_fixture.h"

namespace zorv::test {

class RoundTripChecks : public SegmentTest {
 protected:
  void Reopen() {
    seg_.Close();
    ASSERT_EQ(Open(path_), ZORV_OK);
  }

  void CheckForward() {
    Reopen();
    EXPECT_EQ(ReadAll(), Forward(frames_, false));
    EXPECT_EQ(Next().rc, ZORV_ERR_END);  // and stays at the end
  }

  void CheckKeyFramesForward() {
    Reopen();
    ASSERT_EQ(seg_.SetReadKeyFrame(1), ZORV_OK);
    EXPECT_EQ(ReadAll(), Forward(frames_, true));
  }

  // Without video, backward reading has nothing to show.
  static std::vector<Step> AtTheStart() { return {{ZORV_ERR_START, {}, 0}}; }

  // The key group that SetPosition(duration) lands on, as an index of video_.
  int LastGroup() {
    Reopen();
    if (video_.empty()) return -1;
    EXPECT_EQ(seg_.SetPosition(seg_.Duration()), ZORV_OK);
    const int g = IndexOf(video_, Next().frame);
    EXPECT_GE(g, 0);
    if (g >= 0) {
      EXPECT_TRUE(video_[static_cast<size_t>(g)].key);
    }
    return g;
  }

  void CheckBackward() {
    const int g = LastGroup();
    if (HasFailure()) return;
    ASSERT_EQ(seg_.SetPosition(seg_.Duration()), ZORV_OK);
    ASSERT_EQ(seg_.SetReadOrder(0), ZORV_OK);
    EXPECT_EQ(ReadAll(), video_.empty() ? AtTheStart() : Backward(video_, g));
    EXPECT_EQ(Next().rc, ZORV_ERR_START);
  }

  void CheckBackwardKeys() {
    const int g = LastGroup();
    if (HasFailure()) return;
    ASSERT_EQ(seg_.SetPosition(seg_.Duration()), ZORV_OK);
    ASSERT_EQ(seg_.SetReadOrder(0), ZORV_OK);
    ASSERT_EQ(seg_.SetReadKeyFrame(1), ZORV_OK);
    EXPECT_EQ(ReadAll(), video_.empty() ? AtTheStart() : BackwardKeys(video_, g));
  }

  void CheckSetPosition() {
    Reopen();
    for (uint32_t ms = 0; ms <= seg_.Duration(); ms += 130) {
      ASSERT_EQ(seg_.SetPosition(ms), ZORV_OK) << ms;
      const Step s = Next();
      ASSERT_EQ(s.rc, ZORV_OK) << ms;
      if (ms < 1000) {
        EXPECT_EQ(s.frame, ReadBack(frames_[0])) << "the first second starts at the file's first entry";
        continue;
      }
      const int g = IndexOf(video_, s.frame);
      ASSERT_GE(g, 0) << ms;
      EXPECT_TRUE(video_[static_cast<size_t>(g)].key) << ms;
      EXPECT_LE(s.ms, ms);
      // No later key frame lies at or before the time by more than a second.
      for (size_t j = static_cast<size_t>(g) + 1; j < video_.size(); ++j) {
        if (video_[j].key && video_[j].timeStamp - seg_.FirstTimeStamp() + 1000 <= ms) {
          ADD_FAILURE() << "landed on " << s.ms << " for " << ms;
          break;
        }
      }
    }
  }

  std::string path_;
  std::vector<ScriptFrame> frames_, video_;
};

}  // namespace zorv::test
