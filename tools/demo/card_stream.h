// What the driver and the card do for each picture of a channel, before the
// encoder scheduler exists: the driver's parameter sets and slice header, the
// model encoder's slice data behind it (with the register values the driver
// programs), and the join the stream ring makes of the two.
#pragma once

#include <cstdint>
#include <vector>

#include "cardmodel/encoder/slice_encoder.h"

namespace demo {

using Bytes = std::vector<uint8_t>;

// One contiguous I420 picture (Y, then U, then V; stride = width), as the
// media codec library hands out its pictures.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes bytes;

  Picture(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3 / 2) {}
  uint8_t* Plane(int p) { return bytes.data() + PlaneOffset(p); }
  const uint8_t* Plane(int p) const { return bytes.data() + PlaneOffset(p); }
  int PlaneWidth(int p) const { return p == 0 ? width : width / 2; }
  int PlaneHeight(int p) const { return p == 0 ? height : height / 2; }
  cardmodel::ConstPicture View() const;
  cardmodel::MutablePicture MutableView();

 private:
  size_t PlaneOffset(int p) const {
    const size_t luma = static_cast<size_t>(width) * height;
    return p == 0 ? 0 : p == 1 ? luma : luma + luma / 4;
  }
};

struct EncodedPicture {
  Bytes units;  // Annex B: SPS and PPS ahead of an IDR slice, else the P slice
  bool intra;
  uint32_t encoderBits;  // what the chip reported
};

class CardStream {
 public:
  // width and height in whole macroblocks; an IDR picture every gopLength.
  CardStream(int width, int height, int qp, int gopLength);

  EncodedPicture EncodeNext(const Picture& input);
  // The card's reconstruction of the last picture: what a decoder must show.
  const Picture& LastReconstruction() const { return reconstruction_[current_]; }

 private:
  int width_;
  int height_;
  int qp_;
  int gopLength_;
  int picturesInGop_ = 0;
  uint32_t frameNum_ = 0;
  int current_ = 0;
  Picture reconstruction_[2];
  Bytes encoderBuffer_;
  cardmodel::SliceEncoder encoder_;
};

}  // namespace demo
