// Pictures in, H.264 out: 16 channels with main and sub streams of every
// kind of picture size through the driver on the card model, read as a
// client reads them, on virtual time. Every stream decodes to the model's
// reconstructions, IDR pictures and parameter sets come when due, the
// decimation gives each stream its rate, no unit goes missing and the
// statistics match what the client saw.
#include <gtest/gtest.h>

#include <map>

#include "capture_road.h"
#include "driver/encoder/encoder_registers.h"

namespace capdrv::testing {
namespace {

struct ChannelPlan {
  StreamSetting main;
  StreamSetting sub;
};

StreamSetting Stream(ULONG resolution, ULONG qp, ULONG frameRate = 25, ULONG gop = 25, ULONG header = 15000) {
  StreamSetting s;
  s.resolution = resolution;
  s.qpI = s.qpP = qp;
  s.frameRate = frameRate;
  s.gopLength = gop;
  s.headerInterval = header;
  return s;
}

// One channel at an Intra 16x16 size; the others where I_PCM fits, at QPs up
// to 30 (the lossless range) and a few above.
const ChannelPlan kPlan[16] = {
    {Stream(6, 28), Stream(3, 28, 12)},             {Stream(5, 28, 25, 12), Stream(1, 28, 20)},
    {Stream(3, 28, 25, 10, 50), Stream(1, 24, 12)}, {Stream(4, 26), Stream(0, 28, 20, 8)},
    {Stream(1, 24, 25, 30), Stream(0, 30, 12)},     {Stream(2, 28), Stream(1, 36, 20)},
    {Stream(5, 30, 25, 25, 40), Stream(3, 28, 12)}, {Stream(0, 20), Stream(0, 28, 20)},
    {Stream(1, 36), Stream(1, 28, 12)},             {Stream(1, 28, 25, 5), Stream(0, 24, 20)},
    {Stream(0, 34), Stream(0, 28, 12)},             {Stream(3, 22, 25, 25, 30), Stream(1, 28, 20)},
    {Stream(0, 28), Stream(0, 34, 12)},             {Stream(4, 28), Stream(3, 30, 20)},
    {Stream(5, 24), Stream(1, 28, 12)},             {Stream(1, 30), Stream(0, 28, 20, 50)},
};

// Where a picture fits the chip's cap as I_PCM macroblocks.
bool PcmFits(int width, int height) { return (width / 16) * (height / 16) * 3104 <= 0x300000; }

// The stream ring's statistics of one stream, computed again from the slices
// the client read: the words of the window (start, units, bytes, bit rate,
// frame rate, and for the main stream the last window's length and units).
struct Window {
  ULONG start = 0, units = 0, bytes = 0, bitRate = 0, frameRate = 0, length = 0, lastUnits = 0;
};
Window Recount(const std::vector<StreamCheck::Slice>& slices) {
  Window w;
  for (const StreamCheck::Slice& s : slices) {
    if (w.bytes == 0) {
      w.start = s.ms;
      w.bytes = s.length;
      continue;
    }
    w.bytes += s.length;
    ++w.units;
    const ULONG elapsed = s.ms - w.start;
    if (elapsed <= 10000) continue;
    w.bitRate = static_cast<ULONG>(uint64_t{w.bytes} * 8000 / elapsed);
    w.frameRate = static_cast<ULONG>(uint64_t{w.units - 1} * 256000 / elapsed);
    w.length = elapsed;
    w.lastUnits = w.units;
    w.bytes = w.units = 0;
  }
  return w;
}

class SixteenChannels : public CaptureRoad {};

TEST_F(SixteenChannels, EveryStreamDecodesToTheModelsPicturesAtItsRateForTwelveSeconds) {
  for (ULONG c = 0; c < 16; ++c) {
    zorv::test::EnableMainStream(ext_, c, kPlan[c].main);
    zorv::test::EnableSubStream(ext_, c, kPlan[c].sub);
  }
  std::map<int, StreamCheck> streams;  // channel x 2 + (sub)
  ULONG nextSequence[16] = {};
  const auto each = [&](const StreamUnit& u) {
    const ULONG c = u.record.Channel;
    ASSERT_LT(c, 16u);
    ASSERT_EQ(u.DataType(), kDataVideo);
    EXPECT_EQ(u.record.Sequence, nextSequence[c]) << "channel " << c;
    nextSequence[c] = u.record.Sequence + 1;
    StreamCheck& s = streams[static_cast<int>(2 * c + (u.Stream() == kStreamFieldSub))];
    EXPECT_TRUE(s.Add(u, u.IsSlice() ? EncodeOf(u) : std::nullopt))
        << "channel " << c << (u.Stream() ? " sub: " : " main: ") << s.Failure();
  };
  ReadUntil(12000, each);
  PauseAndDrain(each);

  for (ULONG c = 0; c < 16; ++c) {
    for (int sub = 0; sub < 2; ++sub) {
      SCOPED_TRACE(::testing::Message() << "channel " << c << (sub ? " sub" : " main"));
      const StreamSetting& plan = sub ? kPlan[c].sub : kPlan[c].main;
      const StreamCheck& s = streams[static_cast<int>(2 * c + sub)];
      const auto& slices = s.Slices();
      ASSERT_GT(slices.size(), 100u);
      for (size_t i = 0; i < slices.size(); ++i) {
        ASSERT_EQ(slices[i].idr, i % plan.gopLength == 0) << "slice " << i;
        ASSERT_EQ(slices[i].afterParameterSets, i % plan.headerInterval == 0) << "slice " << i;
      }
      EXPECT_EQ(s.ParameterSets(), 2 * static_cast<int>((slices.size() + plan.headerInterval - 1) / plan.headerInterval));
      for (const EncodeNote& n : s.Notes()) {
        if (PcmFits(n.width, n.height) && n.qp <= 30) {
          ASSERT_TRUE(n.exact) << n.width << "x" << n.height << " at QP " << n.qp;
        } else {
          ASSERT_GE(n.psnr, 30.0) << n.width << "x" << n.height << " at QP " << n.qp;
        }
        EXPECT_EQ(n.qp, plan.qpI) << "no rate control: the configured QP";
      }
      const ULONG* st = ext_->Stats[c].Word;
      EXPECT_EQ(st[sub ? stats::kSubFramesWritten : stats::kMainFramesWritten], slices.size());
      EXPECT_EQ(st[sub ? stats::kSubPicturesStarted : stats::kMainPicturesStarted], slices.size());
      const Window w = Recount(slices);
      if (sub) {
        EXPECT_EQ(st[stats::kSubWindowStart], w.start);
        EXPECT_EQ(st[stats::kSubWindowUnits], w.units);
        EXPECT_EQ(st[stats::kSubWindowBytes], w.bytes);
        EXPECT_EQ(st[stats::kSubBitRateResult], w.bitRate);
        EXPECT_EQ(st[stats::kSubFrameRateResult], w.frameRate);
      } else {
        EXPECT_EQ(st[stats::kMainWindowStart], w.start);
        EXPECT_EQ(st[stats::kMainWindowUnits], w.units);
        EXPECT_EQ(st[stats::kMainWindowBytes], w.bytes);
        EXPECT_EQ(st[stats::kMainBitRateResult], w.bitRate);
        EXPECT_EQ(st[stats::kMainFrameRateResult], w.frameRate);
        EXPECT_EQ(st[stats::kMainWindowLength], w.length);
        EXPECT_EQ(st[stats::kMainLastWindowUnits], w.lastUnits);
      }
      EXPECT_GT(w.bitRate, 0u);
    }
    // Of the pictures the main stream encodes, the sub stream takes 1 of 2
    // at 12 fps and 4 of 5 at 20.
    const double mainCount = static_cast<double>(streams[static_cast<int>(2 * c)].Slices().size());
    const double subCount = static_cast<double>(streams[static_cast<int>(2 * c + 1)].Slices().size());
    const double share = kPlan[c].sub.frameRate == 12 ? 0.5 : 0.8;
    EXPECT_NEAR(subCount, mainCount * share, 2.0) << "channel " << c;
    EXPECT_NEAR(mainCount, 12.0 * 25, 8.0) << "channel " << c;
    EXPECT_EQ(ext_->Stats[c].Word[stats::kUnitsDropped], 0u);
  }
  EXPECT_EQ(Model().EncodesStarted(), Model().EncodesCompleted());
}

}  // namespace
}  // namespace capdrv::testing
