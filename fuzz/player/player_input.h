// The fuzz target's input: records of one control byte, a u32 little-endian
// length and that many bytes of a frame (a length past the end takes what is
// left). The control byte gives the frame's cont (bit 0) and show (bit 1)
// marks, an operation on the player after it (bits 2-4) and how far the
// virtual clock moves then (bits 5-7, in steps of 20 ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorv_le.h"

namespace player_fuzz {

enum class Op : uint8_t { kNone, kStep, kPause, kPlay, kClear, kSwapMaster, kSpeed, kPreCache };

struct Record {
  uint8_t cont;
  uint8_t show;
  Op op;
  uint32_t advanceMs;
  const uint8_t* frame;
  size_t length;
};

inline std::vector<Record> ParseRecords(const uint8_t* data, size_t size) {
  std::vector<Record> out;
  size_t pos = 0;
  while (pos < size) {
    const uint8_t control = data[pos++];
    size_t length = size - pos;
    if (length >= 4 && zorv::LoadLE32(data + pos) <= length - 4) {
      length = zorv::LoadLE32(data + pos);
      pos += 4;
    }
    out.push_back({static_cast<uint8_t>(control & 1), static_cast<uint8_t>((control >> 1) & 1),
                   static_cast<Op>((control >> 2) & 7), 20u * (control >> 5), data + pos, length});
    pos += length;
  }
  return out;
}

inline void AppendRecord(std::vector<uint8_t>& out, uint8_t cont, uint8_t show, Op op, uint32_t advanceSteps,
                         const std::vector<uint8_t>& frame) {
  out.push_back(static_cast<uint8_t>(cont | show << 1 | static_cast<uint8_t>(op) << 2 | advanceSteps << 5));
  uint8_t length[4];
  zorv::StoreLE32(length, static_cast<uint32_t>(frame.size()));
  out.insert(out.end(), length, length + 4);
  out.insert(out.end(), frame.begin(), frame.end());
}

}  // namespace player_fuzz
