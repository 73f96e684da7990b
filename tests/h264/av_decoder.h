// libavcodec's H.264 decoder for the tests: one access unit in, the pictures out.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "h264/test_picture.h"

namespace h264test {

class AvDecoder {
 public:
  AvDecoder();
  ~AvDecoder();
  AvDecoder(const AvDecoder&) = delete;
  AvDecoder& operator=(const AvDecoder&) = delete;

  // Decodes the Annex B bytes of one access unit; returns false when libavcodec
  // reports an error or flags a picture as corrupt. Pictures land in Pictures().
  bool Decode(const std::vector<uint8_t>& units);
  // Flushes the pictures still held back.
  bool Finish();
  const std::vector<I420>& Pictures() const { return pictures_; }
  // The pictures decoded so far, handed over (for long streams).
  std::vector<I420> TakePictures() { return std::exchange(pictures_, {}); }

 private:
  bool Drain();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<I420> pictures_;
};

}  // namespace h264test
