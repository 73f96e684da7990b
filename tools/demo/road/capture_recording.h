// The capture road with recording: every channel's main and sub stream read
// through WAIT_STREAM, made into container frames and recorded with
// ZORV_Record_* into one stream file per channel and stream, each with a
// region rule, for a given span of stream time; the channel's audio (in the
// stream ring with its main stream) and its motion results (WAIT_MOTION) go
// into the main stream's file as audio frames and as events of the rule;
// then the card paused, the rest read, the files closed and the card removed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card_session.h"

namespace road {

struct StreamRecording {
  int channel = 0;
  bool sub = false;
  std::string path;
  uint64_t units = 0;  // read through WAIT_STREAM, parameter sets included
  uint64_t bytes = 0;  // of those units
  uint32_t pictures = 0;
  uint32_t keyPictures = 0;
  uint32_t firstMs = 0, lastMs = 0;  // time stamps of the first and last picture
  // The card model's reconstruction of each recorded picture, in order, and
  // the pictures' time stamps.
  std::vector<uint64_t> pictureHashes;
  std::vector<uint32_t> pictureTimes;
  std::vector<uint32_t> keyTimes;
  // Main streams: the channel's audio frames (the hash of each one's
  // samples, in order) and its motion results recorded as events of the
  // rule (their time stamps and data, in order).
  std::vector<uint64_t> audioHashes;
  std::vector<uint32_t> audioTimes;
  std::vector<uint32_t> eventTimes;
  std::vector<std::vector<uint8_t>> eventData;
};

struct CaptureReport {
  std::vector<StreamRecording> streams;  // channel 0 main, channel 0 sub, channel 1 main, ...
  std::vector<uint64_t> droppedUnits;    // per channel: gaps in the units' sequence numbers
  std::vector<uint64_t> motionResults;   // per channel: read through WAIT_MOTION
  uint64_t lateMotion = 0;               // results left out: stamped before a picture already recorded
  uint64_t eventsOfPictures = 0;         // events whose motion block is that of an encode read (or empty, before the first)
  uint64_t eventsWithMovement = 0;       // events with the movement bit
  uint64_t encodes = 0;                  // encodes the card finished
  uint64_t slicesAfterEnd = 0;           // read after the span's end, not recorded
  uint64_t modelFaults = 0;              // DMA and protocol faults the card model saw
  std::vector<uint8_t> ruleFrame;        // the rule every recording holds
};

struct CaptureOptions {
  std::string folder;  // exists
  int channels = 16;
  int seconds = 10;
  std::vector<ChannelPlan> plans;  // empty: DefaultPlan of each channel
  // Also told of every encode, on the card model's thread (benchmarks time it).
  cardmodel::EncodeObserver encodeObserver;
  // Told as the card model's making and removal begin and end, on the calling
  // thread (benchmarks count that work as the model's).
  CardSession::ModelWorkObserver onModelWork;
  // Also handed every frame recorded, on the reading thread (live play).
  std::function<void(const StreamRecording&, const std::vector<uint8_t>& frame)> onFrame;
};

// Runs the road. The clock in use must have been installed before (the
// virtual one with the calling thread registered, or none). False with
// `error` when a step failed; the report holds what was done by then.
bool CaptureAndRecord(const CaptureOptions& options, CaptureReport* report, std::string* error);

// The region rule recorded into every file: kind 1 with two regions and this
// event window.
constexpr uint32_t kRuleWindowMs = 2000;

std::string RecordingName(int channel, bool sub);

}  // namespace road
