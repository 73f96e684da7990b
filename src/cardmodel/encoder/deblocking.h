// The decoder's deblocking filter (H.264 clause 8.7) for the macroblock kinds the
// model encoder writes, so that its reconstruction is the decoder's picture.
#pragma once

#include <cstdint>
#include <vector>

#include "cardmodel/encoder/picture.h"

namespace cardmodel {

enum class MbKind : uint8_t { kSkip, kPcm, kIntra16x16, kInter };

struct MbInfo {
  MbKind kind;
  uint8_t qp;          // QP_Y; I_PCM macroblocks filter with 0
  uint16_t lumaCoded;  // inter macroblocks: bit b, luma 4x4 block b (raster) has levels
};

// Filters the reconstructed picture in place, macroblock by macroblock in raster
// order: vertical edges, then horizontal ones, luma and both chroma planes.
void DeblockPicture(const MutablePicture& picture, const std::vector<MbInfo>& mbs, int widthMbs,
                    int heightMbs);

}  // namespace cardmodel
