// One run of the capture road with recording on the virtual clock, into a
// folder of its own under the test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "capture_recording.h"
#include "road_clock.h"

namespace road::testing {

inline std::string FreshFolder(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("zorv-e2e-" + std::to_string(::getpid())) / info->name() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

// Channel 0 as the demo has it (a 352x288 main stream, a 176x144 sub stream
// at 12 fps); the others smaller, so that the test runs in seconds also
// under the sanitizers: 176x144 main streams, 88x72 sub streams at 12 or 20 fps.
inline ChannelPlan TestPlan(int channel) {
  if (channel == 0) return DefaultPlan(0);
  return {{1, 25, 25, 28}, {0, channel % 2 ? 12u : 20u, 12, 28}};
}

// Captures and records; a failed step fails the test.
inline CaptureReport RecordRoad(const std::string& folder, int channels, int seconds,
                                decltype(CaptureOptions::onFrame) onFrame = nullptr) {
  CaptureOptions options;
  options.onFrame = std::move(onFrame);
  options.folder = folder;
  options.channels = channels;
  options.seconds = seconds;
  for (int c = 0; c < channels; ++c) options.plans.push_back(TestPlan(c));
  CaptureReport report;
  std::string error;
  {
    RoadClock clock(false);
    EXPECT_TRUE(CaptureAndRecord(options, &report, &error)) << error;
  }
  return report;
}

// Every recording opens and reads back whole: each picture the card's, none
// lost; the channels' sequence numbers without a gap.
inline void ExpectReadsBackWhole(const CaptureReport& report, int channels, int seconds) {
  ASSERT_EQ(report.streams.size(), static_cast<size_t>(2 * channels));
  EXPECT_EQ(report.modelFaults, 0u);
  EXPECT_EQ(report.lateMotion, 0u) << "motion results read after a later picture of their channel";
  uint64_t events = 0;
  for (const StreamRecording& s : report.streams) events += s.eventTimes.size();
  EXPECT_EQ(report.eventsOfPictures, events) << "each event holds the motion block of an encode";
  EXPECT_GT(report.eventsWithMovement, 0u);
  for (int c = 0; c < channels; ++c) EXPECT_EQ(report.droppedUnits[static_cast<size_t>(c)], 0u) << "channel " << c;
  uint64_t pictures = 0;
  for (const StreamRecording& s : report.streams) {
    SCOPED_TRACE(s.path);
    const ChannelPlan plan = TestPlan(s.channel);
    const StreamPlan& p = s.sub ? plan.sub : plan.main;
    // The first picture comes a few frames in; the last within a frame of the end.
    EXPECT_NEAR(s.pictures, static_cast<double>(p.frameRate * static_cast<uint32_t>(seconds)), 0.1 * p.frameRate * seconds);
    EXPECT_EQ(s.keyPictures, (s.pictures + p.gopLength - 1) / p.gopLength);
    ReadBack back;
    std::string error;
    ASSERT_TRUE(CheckRecording(s, report, &back, &error)) << error;
    EXPECT_EQ(back.sameAsCard, s.pictures);
    EXPECT_EQ(back.durationMs, s.lastMs - s.firstMs);
    // The main stream's file holds the channel's audio over its pictures'
    // span, a 31.5 ms slot a frame, and a motion result of the card every
    // 40 ms as events of the rule; CheckRecording has compared each one read
    // back with what went in.
    const double audioFrames = (s.lastMs - s.firstMs) / 31.5;
    EXPECT_NEAR(static_cast<double>(back.audioFrames), s.sub ? 0 : audioFrames, s.sub ? 0 : 3);
    const double events = (s.lastMs - s.firstMs) / 40.0;
    EXPECT_NEAR(static_cast<double>(back.events), s.sub ? 0 : events, s.sub ? 0 : 2);
    EXPECT_EQ(back.audioSame, back.audioFrames);
    EXPECT_EQ(back.eventsSame, back.events);
    pictures += s.pictures;
  }
  EXPECT_EQ(pictures + report.slicesAfterEnd, report.encodes)
      << "every encode the card finished reached the client, and all within the span are recorded";
}

}  // namespace road::testing
