// Container frames from the units of one stream as WAIT_STREAM hands them out:
// the parameter sets wait for the next slice; a key frame carries the latest
// SPS (0xA0) and PPS (0xA1) ahead of its IDR slice (0xB1), so that every key
// frame of a recording opens a group a reader can start at; a P slice is a
// non-key frame (0xB5). Each record's payload is the unit's bytes as the card
// wrote them: a start code, the NAL unit, the ring's padding zeros.
#pragma once

#include <cstdint>
#include <vector>

namespace road {

using Bytes = std::vector<uint8_t>;

enum class UnitKind { kSps, kPps, kIdrSlice, kPSlice };

class StreamFramer {
 public:
  // secondFamily: kinds 0x31/0x32 (a channel's sub stream), else 0x21/0x22.
  explicit StreamFramer(bool secondFamily) : secondFamily_(secondFamily) {}

  // Takes one unit; true when it completed a frame, which `frame` then holds.
  // A slice before any parameter sets gives no frame (nothing could decode it).
  bool Add(UnitKind kind, const uint8_t* data, uint32_t length, uint32_t timeStamp, Bytes* frame);

 private:
  bool secondFamily_;
  Bytes sps_;
  Bytes pps_;
};

}  // namespace road
