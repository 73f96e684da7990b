// Intra 16x16 luma and 8x8 chroma prediction (H.264 clause 8.3.3, 8.3.4) from
// the unfiltered reconstruction of the neighbouring macroblocks, and the choice
// of the mode.
#pragma once

#include <cstdint>

#include "cardmodel/encoder/picture.h"
#include "cardmodel/encoder/residual_block.h"

namespace cardmodel {

// Intra16x16PredMode values.
enum LumaMode : uint32_t { kLumaVertical = 0, kLumaHorizontal = 1, kLumaDc = 2, kLumaPlane = 3 };
// intra_chroma_pred_mode values.
enum ChromaMode : uint32_t { kChromaDc = 0, kChromaHorizontal = 1, kChromaVertical = 2, kChromaPlane = 3 };

// The luma prediction of macroblock (mbX, mbY) per 4x4 block (raster over the
// blocks, each block in raster order).
using LumaPrediction = int32_t[16][16];

struct LumaChoice {
  LumaMode mode;
  int sad;  // of its prediction against the input
};

// The available mode whose prediction from the input's own neighbouring
// samples lies closest to the input. Deciding on the input, not on the
// reconstruction, keeps the choice the same at every QP, so that a coarser QP
// never leads into a worse chain of predictions and bits fall with the QP.
LumaChoice ChooseLumaMode(const ConstPicture& input, int mbX, int mbY);
ChromaMode ChooseChromaMode(const ConstPicture& input, int mbX, int mbY);

// The prediction from `samples`: the reconstruction when coding.
void PredictLuma(const ConstPicture& samples, int mbX, int mbY, LumaMode mode, LumaPrediction out);
void PredictChroma(const ConstPicture& samples, int mbX, int mbY, ChromaMode mode, ChromaPrediction out[2]);

}  // namespace cardmodel
