// The object behind a ZORV_VideoDec_Init handle: one nalengine instance and two
// picture buffers that it decodes into alternately.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video_engine.h"
#include "zorv_types.h"

namespace zorv {

class VideoDecoder {
 public:
  explicit VideoDecoder(const NaleEngineOps& engine) : ops_(engine) {}
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // 0 with *picture filled; -1 when no picture was completed; -980 for bad
  // arguments or a frame without the magic.
  int Decode(const uint8_t* frame, int32_t length, ZORV_VIDEO_PICTURE* picture);

  // The bytes of each picture buffer for an area: Y, then U and V of area / 4.
  static size_t BufferBytes(uint32_t area) { return size_t{area} + 2 * size_t{area / 4}; }
  uint32_t allocatedArea() const { return area_; }

 private:
  bool OpenEngine();
  bool DecodeRecord(const uint8_t* unit, uint32_t length, NalePicture& current,
                    NalePicture& reference, bool& complete);
  bool TakeSizeReport(const NalePicture& current);
  bool AllocateBuffers(uint32_t area);
  void FreeBuffers();

  const NaleEngineOps& ops_;
  void* engine_ = nullptr;
  uint32_t pictureCount_ = 0;  // its lowest bit selects the current record
  NalePicture pictures_[2] = {};
  uint32_t area_ = 0;  // width x height both buffers are allocated for; 0: none
  uint16_t width_ = 0;
  uint16_t height_ = 0;
};

}  // namespace zorv
