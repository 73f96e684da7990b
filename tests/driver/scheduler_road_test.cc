// The scheduler on the capture road, on virtual time: one stream's parameter
// sets, IDR pictures and frame numbers; the pause; rate-control mode 2; a
// stalled reader, which stops the encoder until every stream starts again;
// and a hung encoder, which the encoder reset brings back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "capture_road.h"
#include "driver/chip_access.h"
#include "platform/win32/waitable.h"
#include "slice_header_reader.h"

namespace capdrv::testing {
namespace {

StreamSetting Cif(ULONG gop = 25, ULONG frameRate = 25) {
  StreamSetting s;
  s.resolution = 3;
  s.gopLength = gop;
  s.frameRate = frameRate;
  return s;
}

class SchedulerRoad : public CaptureRoad {
 protected:
  // Lets virtual time pass while the client reads nothing.
  void Idle(ULONG ms) { plat::Sleep(ms); }
  bool SetPause(ULONG on) {
    const uint32_t input[2] = {0, on};
    ULONG bytes = 0;
    return card_->handle->Control(IOCTL_ZORV_SET_PAUSE, input, 8, nullptr, 0, &bytes) == STATUS_SUCCESS;
  }
  // Every unit read until ms, kept.
  std::vector<StreamUnit> Collect(ULONG ms) {
    std::vector<StreamUnit> units;
    ReadUntil(ms, [&](const StreamUnit& u) { units.push_back(u); });
    return units;
  }
};

TEST_F(SchedulerRoad, OneStreamStartsWithItsParameterSetsAndHasAnIdrPictureEveryGop) {
  zorv::test::EnableMainStream(ext_, 0, Cif());
  const std::vector<StreamUnit> units = Collect(2400);
  ASSERT_GE(units.size(), 3u);
  EXPECT_EQ(units[0].Kind(), kUnitSps);
  EXPECT_EQ(units[1].Kind(), kUnitPps);
  EXPECT_EQ(units[0].record.Milliseconds, 0u);
  std::vector<StreamUnit> slices;
  for (const StreamUnit& u : units) {
    if (u.IsSlice()) slices.push_back(u);
  }
  ASSERT_GE(slices.size(), 52u);
  int parameterSets = 0;
  for (const StreamUnit& u : units) parameterSets += !u.IsSlice();
  EXPECT_EQ(parameterSets, 2) << "pictures 26 and 51 are IDR pictures without parameter sets";
  for (size_t i = 0; i < slices.size(); ++i) {
    const SliceHeaderFields f = ReadSliceHeader(slices[i].bytes);
    EXPECT_EQ(f.frameNum, i % 25) << "picture " << i + 1;
    EXPECT_EQ(f.nalType, i % 25 == 0 ? 5u : 1u) << "picture " << i + 1;
    EXPECT_EQ(slices[i].Kind(), i % 25 == 0 ? kUnitISlice : kUnitPSlice);
    EXPECT_EQ(f.sliceType, i % 25 == 0 ? 2u : 0u);
    EXPECT_EQ(slices[i].record.Size, 288u << 16 | 352);
  }
}

TEST_F(SchedulerRoad, WithMotionVectorsOnEachMainPictureComesAfterItsMotionMap) {
  ext_->MvConfig[5].Enable = 1;
  zorv::test::EnableMainStream(ext_, 5, Cif());
  zorv::test::EnableSubStream(ext_, 5, Cif(25, 12));
  int maps = 0;
  int mainSlices = 0;
  bool mapBefore = false;
  ReadUntil(1000, [&](const StreamUnit& u) {
    if (u.DataType() == kDataMotion) {
      EXPECT_FALSE(mapBefore) << "one map a picture";
      EXPECT_EQ(u.record.Length, 4u + 4 * 22 * 18);
      EXPECT_EQ(std::vector<uint8_t>(u.bytes.begin(), u.bytes.begin() + 4), std::vector<uint8_t>({0, 0, 1, 0x7B}));
      EXPECT_EQ(u.record.Sequence, static_cast<ULONG>(mainSlices)) << "the main frames written before it";
      EXPECT_EQ(u.record.Kind, 352u << 16);
      ++maps;
      mapBefore = true;
      return;
    }
    if (!u.IsSlice()) return;
    if (u.Stream() == kStreamFieldMain) {
      EXPECT_TRUE(mapBefore);
      ++mainSlices;
    }
    mapBefore = false;
  });
  EXPECT_GT(mainSlices, 20);
  EXPECT_EQ(maps, mainSlices + (mapBefore ? 1 : 0)) << "the sub stream has none";
}

// H.264 wants two IDR pictures in a row to differ in idr_pic_id: 1 as
// usual, 0 for the second of two, 1 for a third.
TEST_F(SchedulerRoad, IdrPicturesInARowAlternateTheirIdrPicId) {
  zorv::test::EnableMainStream(ext_, 3, Cif(1));
  zorv::test::EnableMainStream(ext_, 4, Cif(25));
  std::vector<uint32_t> everyPicture;
  std::vector<uint32_t> forced;
  StreamCheck check;
  ReadUntil(800, [&](const StreamUnit& u) {
    if (!u.IsSlice()) return;
    const SliceHeaderFields f = ReadSliceHeader(u.bytes);
    if (u.record.Channel == 3) {
      EXPECT_EQ(f.nalType, 5u);
      everyPicture.push_back(f.idrPicId);
      return;
    }
    if (f.nalType != 5) return;
    forced.push_back(f.idrPicId);
    // A key frame forced right after the first IDR picture.
    if (forced.size() == 1) MarkStreamRestart(4, kStreamMain, ext_);
  });
  ASSERT_GE(everyPicture.size(), 10u);
  for (size_t i = 0; i < everyPicture.size(); ++i) EXPECT_EQ(everyPicture[i], i % 2 == 0 ? 1u : 0u) << i;
  ASSERT_GE(forced.size(), 2u);
  EXPECT_EQ(forced[0], 1u);
  EXPECT_EQ(forced[1], 0u) << "the forced IDR picture follows an IDR picture";
}

// Channel 6 at 704x576 in the standard mode (every picture is coded lossy
// there, so that the bits follow the QP over its whole range); channel 7 at
// 352x288 in the extended mode with a bucket of half a second, at a rate that
// keeps it above QP 30, where the model codes losslessly. Each second's bits
// from the third on, their median within 10% of the target (a rare picture
// of the model encoder costs near its cap, which one second's count shows).
TEST_F(SchedulerRoad, RateControlHoldsEachStreamToItsBitRate) {
  const ULONG targets[2] = {400'000, 100'000};
  for (ULONG mode : {0u, 1u}) {
    StreamSetting s = Cif(25);
    s.resolution = mode ? 3 : 6;
    s.rateControlMode = mode;
    s.rateControlParameter = 500;
    s.bitrate = targets[mode];
    zorv::test::EnableMainStream(ext_, 6 + mode, s);
  }
  constexpr ULONG kSeconds = 7;
  std::vector<double> secondBits[2] = {std::vector<double>(kSeconds), std::vector<double>(kSeconds)};
  std::vector<uint32_t> qps[2];
  ReadUntil(kSeconds * 1000, [&](const StreamUnit& u) {
    if (!u.IsSlice()) return;
    const ULONG k = u.record.Channel - 6;
    const ULONG second = u.record.Milliseconds / 1000;
    if (second < kSeconds) secondBits[k][second] += 8.0 * u.record.Length;
    if (std::optional<EncodeNote> n = EncodeOf(u)) qps[k].push_back(n->qp);
  });
  for (ULONG k = 0; k < 2; ++k) {
    SCOPED_TRACE(k ? "extended mode" : "standard mode");
    std::vector<double> seconds(secondBits[k].begin() + 2, secondBits[k].end());
    std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
    EXPECT_NEAR(seconds[seconds.size() / 2], targets[k], targets[k] / 10.0);
    EXPECT_NE(*std::min_element(qps[k].begin(), qps[k].end()), *std::max_element(qps[k].begin(), qps[k].end()))
        << "the QP follows the rate control";
    const auto* words = reinterpret_cast<const uint32_t*>(&ext_->MainRate[6 + k]);
    EXPECT_TRUE(std::any_of(words, words + rate::kPictureKind, [](uint32_t w) { return w != 0; }));
    EXPECT_EQ(words[rate::kChannel], 6 + k);
  }
}

TEST_F(SchedulerRoad, PauseHoldsTheEncoderAndItsEndLetsTheTimerStartIt) {
  zorv::test::EnableMainStream(ext_, 1, Cif());
  Collect(500);
  ASSERT_TRUE(SetPause(1));
  PauseAndDrain([](const StreamUnit&) {});
  const uint64_t started = Model().EncodesStarted();
  Idle(400);
  EXPECT_EQ(Model().EncodesStarted(), started) << "no encode while paused";
  EXPECT_NE(InterlockedRead(&ext_->Scheduler.Main.Ready), 0) << "the poll still marks the channel";
  const ULONG resumed = GetMilliseconds();
  ASSERT_TRUE(SetPause(0));
  StreamUnit u;
  ASSERT_TRUE(Next(&u));
  EXPECT_LE(GetMilliseconds() - resumed, 11u) << "the next timer tick starts the encoder";
}

TEST_F(SchedulerRoad, WithoutRateControlEachPictureHasItsConfiguredQpAndTheModuleIsNeverCalled) {
  StreamSetting s = Cif(5);
  s.qpI = 22;
  s.qpP = 33;
  s.rateControlMode = 2;
  zorv::test::EnableMainStream(ext_, 2, s);
  StreamCheck check;
  ReadUntil(1200, [&](const StreamUnit& u) {
    EXPECT_TRUE(check.Add(u, u.IsSlice() ? EncodeOf(u) : std::nullopt)) << check.Failure();
  });
  ASSERT_GE(check.Notes().size(), 20u);
  for (const EncodeNote& n : check.Notes()) EXPECT_EQ(n.qp, n.intra ? 22u : 33u);
  const auto* words = reinterpret_cast<const uint32_t*>(&ext_->MainRate[2]);
  EXPECT_TRUE(std::all_of(words, words + rate::kPictureKind, [](uint32_t w) { return w == 0; }))
      << "the module's own words stay untouched";
  EXPECT_EQ(words[rate::kQp], 0u) << "nor is the initial QP stored";
}

TEST_F(SchedulerRoad, AStalledReaderDropsUnitsStopsTheEncoderAndEveryStreamStartsAgain) {
  for (ULONG c = 0; c < 4; ++c) {
    zorv::test::EnableMainStream(ext_, c, Cif(25));
    zorv::test::EnableSubStream(ext_, c, Cif(25, 12));
  }
  std::map<int, StreamCheck> streams;
  ULONG nextSequence[4] = {};
  const auto each = [&](const StreamUnit& u) {
    const ULONG c = u.record.Channel;
    EXPECT_EQ(u.record.Sequence, nextSequence[c]) << "no gap, drops included";
    nextSequence[c] = u.record.Sequence + 1;
    StreamCheck& s = streams[static_cast<int>(2 * c + (u.Stream() != 0))];
    EXPECT_TRUE(s.Add(u, u.IsSlice() ? EncodeOf(u) : std::nullopt)) << s.Failure();
  };
  ReadUntil(1000, each);
  std::map<int, size_t> before;
  for (auto& [key, s] : streams) before[key] = s.Slices().size();

  Idle(10000);  // the reader stalls until the ring is full
  ASSERT_TRUE(InterlockedRead(&ext_->Ring.Overflow));
  ULONG dropped = 0;
  for (ULONG c = 0; c < 4; ++c) dropped += ext_->Stats[c].Word[stats::kUnitsDropped];
  EXPECT_GE(dropped, 1u);
  const uint64_t started = Model().EncodesStarted();
  Idle(500);
  EXPECT_EQ(Model().EncodesStarted(), started) << "no encode during the overflow";

  ReadUntil(GetMilliseconds() + 2000, each);
  EXPECT_FALSE(InterlockedRead(&ext_->Ring.Overflow));
  for (auto& [key, s] : streams) {
    SCOPED_TRACE(::testing::Message() << "channel " << key / 2 << (key % 2 ? " sub" : " main"));
    const auto& slices = s.Slices();
    // After the last picture the ring kept comes a picture that starts the
    // stream again: parameter sets and an IDR picture.
    size_t restart = 0;
    for (size_t i = before[key] + 1; i < slices.size() && !restart; ++i) {
      if (slices[i].ms - slices[i - 1].ms > 1000) restart = i;
    }
    ASSERT_NE(restart, 0u);
    EXPECT_TRUE(slices[restart].idr);
    EXPECT_TRUE(slices[restart].afterParameterSets);
  }
}

// A main stream switched on after an overflow, on a channel whose sub stream
// ran through it, starts its rate control afresh instead of running on a rate
// state never set up (QP 0 for good).
TEST_F(SchedulerRoad, AMainStreamSwitchedOnAfterAnOverflowStartsItsRateControl) {
  for (ULONG c = 0; c < 4; ++c) zorv::test::EnableSubStream(ext_, c, Cif(25));
  ReadUntil(500, [](const StreamUnit&) {});
  Idle(45000);
  ASSERT_TRUE(InterlockedRead(&ext_->Ring.Overflow));
  ReadUntil(GetMilliseconds() + 500, [](const StreamUnit&) {});
  ASSERT_FALSE(InterlockedRead(&ext_->Ring.Overflow));
  EXPECT_EQ(InterlockedRead(&ext_->Scheduler.Main.KeepRate), 0) << "no main stream ran through the overflow";

  StreamSetting s = Cif(25);
  s.rateControlMode = 0;
  s.bitrate = 400'000;
  zorv::test::EnableMainStream(ext_, 0, s);
  std::vector<uint32_t> qps;
  ReadUntil(GetMilliseconds() + 4000, [&](const StreamUnit& u) {
    if (!u.IsSlice() || u.Stream() != 0 || u.record.Channel != 0) return;
    if (std::optional<EncodeNote> n = EncodeOf(u)) qps.push_back(n->qp);
  });
  ASSERT_GE(qps.size(), 20u);
  EXPECT_GT(*std::min_element(qps.begin(), qps.end()), 0u) << "never coded at QP 0";
  EXPECT_NE(*std::min_element(qps.begin(), qps.end()), *std::max_element(qps.begin(), qps.end()))
      << "the QP follows the rate control";
  const auto* words = reinterpret_cast<const uint32_t*>(&ext_->MainRate[0]);
  EXPECT_TRUE(std::any_of(words, words + rate::kPictureKind, [](uint32_t w) { return w != 0; }))
      << "the rate control was started";
}

// SET_VIDEO_INPUT's scaler setting (flag bit 11), sent in a loop, never
// reaches an encode of the scheduler's between its scaler setting and its
// start: every encode of a stream starts with that stream's scaler bits.
TEST_F(SchedulerRoad, AScalerSetByAClientNeverReachesAStartedEncode) {
  constexpr uint32_t kRegScaler = 0x200;
  constexpr uint32_t kScalerBits = 1u << 1 | 0x1F0;
  StreamSetting main = Cif(25);
  main.resolution = 6;
  zorv::test::EnableMainStream(ext_, 0, main);
  zorv::test::EnableSubStream(ext_, 0, Cif(25));
  std::mutex lock;
  uint32_t scaler = 0;
  std::map<LONG, std::vector<uint32_t>> startedWith;  // per stream
  Model().SetWriteObserver([&](uint32_t offset, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock);
    if (offset == kRegScaler) scaler = value & kScalerBits;
    if (offset == 0x0C && value == 0x8000) startedWith[InterlockedRead(&ext_->Scheduler.CurrentStream)].push_back(scaler);
  });
  ReadUntil(1000, [](const StreamUnit&) {});
  std::atomic<bool> stop{false};
  std::thread client([&] {
    uint32_t input[11] = {0, 1u << 11};
    while (!stop) {
      ULONG bytes = 0;
      card_->handle->Control(IOCTL_ZORV_SET_VIDEO_INPUT, input, sizeof input, input, sizeof input, &bytes);
      input[0] = 0;
      input[1] = 1u << 11;
      std::this_thread::yield();
    }
  });
  ReadUntil(GetMilliseconds() + 10000, [](const StreamUnit&) {});
  stop = true;
  client.join();
  Model().SetWriteObserver(nullptr);
  ASSERT_EQ(startedWith.size(), 2u);
  std::set<uint32_t> bits[2];
  for (auto& [stream, values] : startedWith) {
    ASSERT_GT(values.size(), 200u);
    bits[stream == 0 ? 0 : 1].insert(values.begin(), values.end());
  }
  EXPECT_EQ(bits[0].size(), 1u) << "every main picture with the main stream's scaler";
  EXPECT_EQ(bits[1].size(), 1u) << "every sub picture with the sub stream's scaler";
  EXPECT_NE(*bits[0].begin(), *bits[1].begin());
}

TEST_F(SchedulerRoad, AHungEncoderRecoversThroughTheEncoderReset) {
  for (ULONG c = 4; c < 6; ++c) {
    zorv::test::EnableMainStream(ext_, c, Cif(50));
    zorv::test::EnableSubStream(ext_, c, Cif(50, 20));
  }
  std::map<int, StreamCheck> streams;
  const auto each = [&](const StreamUnit& u) {
    StreamCheck& s = streams[static_cast<int>(2 * u.record.Channel + (u.Stream() != 0))];
    EXPECT_TRUE(s.Add(u, u.IsSlice() ? EncodeOf(u) : std::nullopt)) << s.Failure();
  };
  ReadUntil(800, each);
  PUCHAR r = card_->Registers();
  const ULONG interruptMask = ReadRegister(r, 0x18004);

  Model().SetStall(cardmodel::Stall::kEncoder, true);
  Idle(300);
  ASSERT_TRUE(Model().EncoderHung());
  EXPECT_EQ(InterlockedRead(&ext_->Scheduler.Busy), 1) << "nothing in the driver notices by itself";
  ReadUntil(0, each, true);
  std::map<int, size_t> before;
  for (auto& [key, s] : streams) before[key] = s.Slices().size();

  Model().SetStall(cardmodel::Stall::kEncoder, false);
  const uint64_t ticks = ext_->InterruptCounters[kCounterEvents];
  ResetEncoder(ext_);
  const std::vector<std::string> lines = DebugOutput();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Encoder Time Out , Reset FPGA 1 times!\n");
  EXPECT_FALSE(Model().EncoderHung()) << "the cores dropped the hung encode";
  EXPECT_EQ(ReadRegister(r, 0x18004) & 0xB7, interruptMask & 0xB7) << "encode done and the tick enabled again";
  EXPECT_EQ(ReadRegister(r, 0x28) & 0x30, 0x30u) << "capture on again for the channels with a stream";

  ReadUntil(GetMilliseconds() + 1000, each);
  EXPECT_GT(ext_->InterruptCounters[kCounterEvents], ticks + 200) << "the tick came back";
  for (auto& [key, s] : streams) {
    SCOPED_TRACE(::testing::Message() << "channel " << key / 2 << (key % 2 ? " sub" : " main"));
    const auto& slices = s.Slices();
    ASSERT_GT(slices.size(), before[key] + 10);
    EXPECT_TRUE(slices[before[key]].idr) << "every stream starts again with an IDR picture";
    EXPECT_TRUE(slices[before[key]].afterParameterSets);
  }
}

}  // namespace
}  // namespace capdrv::testing
