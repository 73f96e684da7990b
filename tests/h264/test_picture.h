// I420 pictures for the H.264 tests: owned planes and a moving test pattern.
#pragma once

#include <cstdint>
#include <vector>

#include "cardmodel/encoder/picture.h"

namespace h264test {

struct I420 {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> planes[3];

  I420() = default;
  I420(int w, int h);
  int PlaneWidth(int plane) const { return plane == 0 ? width : width / 2; }
  int PlaneHeight(int plane) const { return plane == 0 ? height : height / 2; }
  cardmodel::ConstPicture View() const;
  cardmodel::MutablePicture MutableView();
  // The top left w x h (chroma w/2 x h/2) area.
  I420 Crop(int w, int h) const;
};

// A picture that changes with t: a smooth background, a textured block that moves
// and a bar that sweeps across, in the video range 16-235.
I420 MovingPattern(int width, int height, int t);

// Peak signal-to-noise ratio over all three planes of two pictures of one size.
double Psnr(const I420& a, const I420& b);

}  // namespace h264test
