// One nalengine instance: a single-threaded libavcodec H.264 decoder fed one
// NAL unit per call.
#pragma once

#include <cstdint>
#include <vector>

#include "nalengine.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVBufferRef;

namespace nale {

class NaleDecoder {
 public:
  // Null when libavcodec has no H.264 decoder or cannot open one.
  static NaleDecoder* Create();
  ~NaleDecoder();
  NaleDecoder(const NaleDecoder&) = delete;
  NaleDecoder& operator=(const NaleDecoder&) = delete;

  int DecodeOneNal(const uint8_t* unit, uint32_t length, NalePicture& current);

 private:
  NaleDecoder() = default;
  bool Open();
  bool OpenContext();
  bool Send(const uint8_t* unit, uint32_t length, bool addStartCode);
  bool ReceiveLatest();
  bool IsRepeatOfPending(const uint8_t* unit, uint32_t length) const;
  int WritePicture(NalePicture& current);
  void DropPending();
  void Recover(const uint8_t* nal, size_t length);

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVBufferRef* packetBuffer_ = nullptr;
  AVFrame* frame_ = nullptr;     // the picture the last unit completed
  AVFrame* received_ = nullptr;  // scratch for receiving
  // A decoded picture whose new size was reported: it waits for the repeated
  // call with the same unit, which brings buffers of that size.
  bool pending_ = false;
  std::vector<uint8_t> pendingUnit_;
  // Since the decoder last started afresh, libavcodec refused a unit or marked
  // a picture as erroneous, a picture never completed, or one could not be
  // taken.
  bool damaged_ = false;
  // Pictures begun (slices with first_mb_in_slice 0) and pictures output since
  // the decoder last started afresh.
  int64_t startedPictures_ = 0;
  int64_t outputPictures_ = 0;
  // The size the caller last received a picture of.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

}  // namespace nale
