// The picture the model encoder codes from a channel's input buffer. The
// capture (720 pixels wide, 576 or 480 lines) first comes to the input port's
// size, the encoded size times the scaler's factors (register 0x200: bit 4
// halves and bit 5 quarters the width, bits 6 and 7 the height); ports of a
// width that divides 704 see the 704 pixels in the middle of the line. The
// scaler then reduces the port's picture by its factors. Both steps decimate:
// each output pixel is the first source pixel of the area it covers.
#pragma once

#include "cardmodel/input_picture.h"

namespace cardmodel {

struct ScalerFactors {
  int horizontal = 1;
  int vertical = 1;
};

// The factors register 0x200 selects (1 where no bit is set).
ScalerFactors ScalerFactorsOf(uint32_t reg200);

// width and height: the encoded picture (whole macroblocks).
InputPicture ScaleForEncoder(const InputPicture& capture, int width, int height, ScalerFactors factors);

}  // namespace cardmodel
