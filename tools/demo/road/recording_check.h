// A recording of the capture road read back as a player reads it, through
// ZORV_Read_*: the stored rule, every frame forwards to the end with the rule
// set, each picture decoded by ZORV_VideoDec_* and compared with the card
// model's reconstruction of it, each audio frame decoded and compared with
// the samples recorded, each event with the one recorded; and a position in
// the middle.
#pragma once

#include <cstdint>
#include <string>

#include "capture_recording.h"

namespace road {

struct ReadBack {
  uint32_t durationMs = 0;  // the reader's file information
  uint32_t bytes = 0;
  uint32_t pictures = 0;     // video frames read forwards
  uint32_t keyPictures = 0;  // of them, key frames
  uint32_t sameAsCard = 0;   // pictures decoded to the card's reconstruction
  uint32_t audioFrames = 0;
  uint32_t audioSame = 0;   // decoded to the samples recorded, in order
  uint32_t events = 0;      // events of the rule, read with the rule set
  uint32_t eventsSame = 0;  // with the time stamp and data recorded, in order
  uint32_t rules = 0;       // rule frames stored
  bool ruleSame = false;    // the first is the one recorded
  uint32_t middleKeyMs = 0;  // where reading goes on after SetPosition(duration / 2)
};

// Reads `s` back; false with `error` when a call failed or what came back
// differs from what went in.
bool CheckRecording(const StreamRecording& s, const CaptureReport& capture, ReadBack* back, std::string* error);

}  // namespace road
