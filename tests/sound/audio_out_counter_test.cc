// A minute of 8000 Hz PCM with a sample counter, written in 40 ms frames with
// a one-second stall in the middle, played through AudioOut on the null device
// and the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_out.h"
#include "platform/clock/virtual_clock.h"
#include "platform/sound/sound_testing.h"
#include "sound_test_support.h"

namespace {

using sound_test::CounterSample;
using sound_test::kMs;

constexpr int64_t kFrameMs = 40;
constexpr int64_t kFrameSamples = 320;   // 640 bytes
constexpr int64_t kStallFrom = 30000;    // no frame is written from here ...
constexpr int64_t kStallTo = 31000;      // ... to here
constexpr int64_t kEnd = 60000;
constexpr int64_t kSampleNs = 125'000;

struct Written {
  int64_t ms;           // when the frame was written
  int64_t firstSample;  // of the counter
};

// Frames every 40 ms, the counter going on without a gap across the stall.
std::vector<Written> Schedule() {
  std::vector<Written> frames;
  int64_t sample = 0;
  for (int64_t ms = 0; ms < kEnd; ms += kFrameMs) {
    if (ms >= kStallFrom && ms < kStallTo) continue;
    frames.push_back({ms, sample});
    sample += kFrameSamples;
  }
  return frames;
}

plat::PlayedLog PlayMinute(int32_t rateOffsetPpm) {
  sound_test::UseBackend("null");
  plat::VirtualClock clock;
  plat::SoundTesting testing;
  testing.SetNullOptions({.rateOffsetPpm = rateOffsetPpm});
  AudioOut out;
  out.SetWindow(sound_test::TestWindow());
  EXPECT_TRUE(out.SetFormat(1, 16, 8000));
  for (const Written& w : Schedule()) {
    clock.Advance(w.ms * kMs - clock.Now());
    const std::vector<uint8_t> pcm = sound_test::CounterPcm(w.firstSample, kFrameSamples);
    out.Write(pcm.data(), static_cast<uint32_t>(pcm.size()));
  }
  clock.Advance(kEnd * kMs - clock.Now());
  return testing.Log(0);
}

struct Expected {
  std::vector<sound_test::PlayedSample> samples;
  // Counter samples [first, first + count) played one every 125 us from atNs.
  void Run(int64_t first, int64_t count, int64_t atNs) {
    for (int64_t i = 0; i < count; ++i) samples.push_back({atNs + i * kSampleNs, CounterSample(first + i), 0});
  }
  void Silence(int64_t count, int64_t atNs) {
    for (int64_t i = 0; i < count; ++i) samples.push_back({atNs + i * kSampleNs, 0, 0});
  }
};

// What the pre-roll gives on an ideal device, for a stretch of frames that
// starts on an empty buffer at `startMs` with counter sample s: frames of 640
// bytes at 16,000 bytes a second, so the fourth write reaches the 2,560-byte
// pre-roll and the cursor starts at 0 at startMs + 120 ms, and sample s + n
// plays at startMs + 120 ms + n * 125 us. The write of frame 100 wraps at
// startMs + 4 s and seats the cursor 2,560 bytes behind its end, at 62,080,
// where it already is: nothing is heard twice, nor at any later wrap.
void StretchFrom(Expected& e, int64_t startMs, int64_t s, int64_t untilNs) {
  e.Run(s, (untilNs - (startMs + 120) * kMs) / kSampleNs, (startMs + 120) * kMs);
}

Expected IdealMinute() {
  Expected e;
  // Before the stall: 750 frames (240,000 samples). The cursor reaches the
  // last written byte at 120 ms + 240,000 * 125 us = 30,120 ms; from there the
  // buffer plays silence until the write at 31,000 ms finds the cursor past
  // the written data and stops it for a new pre-roll.
  StretchFrom(e, 0, 0, 30120 * kMs);
  e.Silence((31000 - 30120) * 8, 30120 * kMs);
  StretchFrom(e, 31000, 240000, kEnd * kMs);
  return e;
}

TEST(AudioOutMinute, PlaysTheCounterOnceWithoutAGapAndSilenceInAStall) {
  const plat::PlayedLog log = PlayMinute(0);
  const std::vector<sound_test::PlayedSample> played = sound_test::PlayedSamples(log);
  const Expected expected = IdealMinute();
  ASSERT_EQ(played.size(), expected.samples.size());
  for (size_t i = 0; i < played.size(); ++i) {
    ASSERT_EQ(played[i].value, expected.samples[i].value) << "sample " << i;
    ASSERT_EQ(played[i].ns, expected.samples[i].ns) << "sample " << i;
  }
  // The first write after the stall (31,000 ms, sample 240,000) is heard
  // 120 ms later, within the 160 ms pre-roll.
  const auto resumed = std::find_if(played.begin(), played.end(), [](const sound_test::PlayedSample& p) {
    return p.ns >= kStallTo * kMs && p.value != 0;
  });
  ASSERT_NE(resumed, played.end());
  EXPECT_EQ(resumed->value, CounterSample(240000));
  EXPECT_EQ(resumed->ns, 31120 * kMs);
}

// For every frame, how long after its write its first sample is heard (for
// the last time: a re-seat may play it twice). The counter repeats every
// 30,000 samples; the order of play tells which round a sample belongs to.
std::vector<int64_t> LatencyPerFrame(const plat::PlayedLog& log, const std::vector<Written>& frames) {
  const auto played = sound_test::PlayedSamples(log);
  std::vector<int64_t> heard(frames.size(), -1);
  int64_t last = -1;
  for (const sound_test::PlayedSample& p : played) {
    if (p.value == 0) continue;
    // The counter value closest to the last one heard.
    const int64_t residue = p.value - 1;
    const int64_t base = last < 0 ? 0 : last;
    int64_t n = base - ((base - residue) % 30000 + 30000) % 30000;
    if (n + 15000 < base) n += 30000;
    last = n;
    if (n % kFrameSamples != 0) continue;
    const size_t frame = static_cast<size_t>(n / kFrameSamples);
    if (frame < frames.size()) heard[frame] = p.ns;
  }
  std::vector<int64_t> latency;
  for (size_t k = 0; k < frames.size(); ++k) {
    latency.push_back(heard[k] < 0 ? -1 : heard[k] - frames[k].ms * kMs);
  }
  return latency;
}

class AudioOutDrift : public ::testing::TestWithParam<int32_t> {};

TEST_P(AudioOutDrift, LatencyStaysWithinOneFrameOfTheIdealDevice) {
  const std::vector<Written> frames = Schedule();
  Expected ideal = IdealMinute();
  plat::PlayedLog idealLog;
  idealLog.format = plat::MakePcmFormat(1, 16, 8000);
  {
    plat::PlayedEntry all{};
    all.kind = plat::PlayedEntry::Kind::kBytes;
    for (const auto& s : ideal.samples) {
      // One entry per sample keeps the ideal times exact.
      plat::PlayedEntry one = all;
      one.anchorNs = s.ns;
      one.bytes = {static_cast<uint8_t>(s.value & 0xFF), static_cast<uint8_t>((s.value >> 8) & 0xFF)};
      idealLog.entries.push_back(std::move(one));
    }
  }
  const std::vector<int64_t> want = LatencyPerFrame(idealLog, frames);
  const std::vector<int64_t> got = LatencyPerFrame(PlayMinute(GetParam()), frames);
  const size_t heardByTheEnd = frames.size() - 4;  // the last pre-roll's worth is still queued
  for (size_t k = 0; k < heardByTheEnd; ++k) {
    ASSERT_GE(want[k], 0) << "frame " << k;
    ASSERT_GE(got[k], 0) << "frame " << k << " never heard";
    EXPECT_LE(std::llabs(got[k] - want[k]), kFrameMs * kMs) << "frame " << k;
  }
  // A stall still ends within the pre-roll: the first frame after it.
  const size_t resumed = static_cast<size_t>(kStallFrom / kFrameMs);
  EXPECT_LE(got[resumed], 160 * kMs);
}

INSTANTIATE_TEST_SUITE_P(HalfAPercent, AudioOutDrift, ::testing::Values(5000, -5000),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param > 0 ? std::string("Fast") : std::string("Slow");
                         });

// A break in the counter as played: `samples` heard again (below 0) or
// skipped (above 0) where the sample at `ns` was heard.
struct Jump {
  int64_t ns;
  int64_t samples;
};

// Follows the counter through the played samples (silence aside), each value
// read as the counter sample nearest to the one that should come next.
// `reached` is the counter sample after the last one heard.
std::vector<Jump> CounterJumps(const plat::PlayedLog& log, int64_t* reached) {
  std::vector<Jump> jumps;
  int64_t next = 0;
  for (const sound_test::PlayedSample& p : sound_test::PlayedSamples(log)) {
    if (p.value == 0) continue;
    int64_t step = ((p.value - 1 - next % 30000) % 30000 + 30000) % 30000;
    if (step > 15000) step -= 30000;
    if (step != 0) jumps.push_back({p.ns, step});
    next += step + 1;
  }
  *reached = next;
  return jumps;
}

struct Rate {
  const char* name;
  int32_t ppm;
};

void PrintTo(const Rate& r, std::ostream* os) { *os << r.name; }

class AudioOutRate : public ::testing::TestWithParam<Rate> {};

// Each wrap seats the cursor where a device of the exact rate stands, so a
// device that is off by some millionths hears that lap's drift again (fast)
// or skips it (slow) at the wrap, and nothing else.
TEST_P(AudioOutRate, EachLapRepeatsOrSkipsAtMostItsDriftAndAnExactDeviceNothing) {
  const int32_t ppm = GetParam().ppm;
  const plat::PlayedLog log = PlayMinute(ppm);
  std::vector<int64_t> seats;
  for (const plat::PlayedEntry& e : sound_test::Marks(log)) {
    if (e.kind == plat::PlayedEntry::Kind::kSetPosition) seats.push_back(e.ns);
  }
  int64_t reached = 0;
  const std::vector<Jump> jumps = CounterJumps(log, &reached);
  // A lap of 64,000 bytes is 32,000 samples; the cursor stands on whole ones.
  constexpr int64_t kLapSamples = 32000;
  const int64_t drift = (kLapSamples * std::abs(ppm) + 999'999) / 1'000'000;
  for (const Jump& j : jumps) {
    EXPECT_LE(std::llabs(j.samples), drift) << "at " << j.ns / kMs << " ms";
    EXPECT_EQ(j.samples < 0, ppm > 0) << "a fast device repeats, a slow one skips; at " << j.ns / kMs << " ms";
    EXPECT_TRUE(std::find(seats.begin(), seats.end(), j.ns) != seats.end())
        << "a break where no wrap seated the cursor, at " << j.ns / kMs << " ms";
  }
  // Two stretches of about 30 s, with seven wraps each: at most one break a lap.
  EXPECT_LE(jumps.size(), 14u);
  if (ppm == 0) {
    EXPECT_TRUE(jumps.empty());
  }
  // The counter reaches the last frames written: only the last pre-roll, and
  // the drift of a lap, may still be queued at the end.
  const int64_t written = static_cast<int64_t>(Schedule().size()) * kFrameSamples;
  EXPECT_LE(reached, written);
  EXPECT_GE(reached, written - 4 * kFrameSamples - drift);
}

const Rate kRates[] = {{"Exact", 0},           {"Fast100ppm", 100},      {"Slow100ppm", -100},
                       {"FastHalfPercent", 5000}, {"SlowHalfPercent", -5000}};

INSTANTIATE_TEST_SUITE_P(Devices, AudioOutRate, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<Rate>& info) { return std::string(info.param.name); });

}  // namespace
