// The chip's JPEG engine: a picture compressed as baseline JPEG, 4:2:0, the
// quality-75 tables scaled by the quality scale in sixteenths (each
// quantiser held to 1-255) and the standard Huffman tables, no restart
// markers. Only the scan data and the EOI marker come out: the driver writes
// the header in front of them. Over libjpeg-turbo.
#pragma once

#include <cstdint>
#include <vector>

#include "cardmodel/input_picture.h"

namespace cardmodel {

std::vector<uint8_t> CompressJpegScan(const InputPicture& picture, uint32_t qualityScale);

// A picture brought to a size class's geometry: widths that divide 704 see
// the 704 pixels in the middle of a 720-pixel line; each output pixel is the
// first source pixel of the area it covers.
InputPicture ToGeometry(const InputPicture& input, int width, int height);

}  // namespace cardmodel
