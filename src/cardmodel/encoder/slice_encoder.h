// The card's H.264 encoder as the model runs it: for one picture it writes the
// slice data that continues the driver's slice header, as the chip writes it into
// the encoder buffer (big-endian 32-bit words, no emulation prevention), and
// reports the bit count of register 0x1004.
//
// Up to QP 30, where the picture's I_PCM macroblocks fit under the chip's
// 0x300000-bit cap, the coding is lossless: I slices are I_PCM macroblocks, P
// slices skip the macroblocks equal to the reference and send the others as
// I_PCM (the deblocking filter leaves such pictures alone up to QP 30). Elsewhere
// it is lossy by the QP, as a real encoder's: I slices are Intra 16x16
// macroblocks with CAVLC residual; in P slices a macroblock whose difference to
// the co-located reference quantises to nothing is skipped, so a still scene
// settles into skips, and the others are coded as that difference (motion
// vector zero) or, where the neighbours predict it better, Intra 16x16. A
// picture that does not fit the cap at its QP is coded at the lowest QP that
// fits. The reconstruction it returns is exactly the decoder's picture
// (deblocking included), which the card keeps as the next reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cardmodel/encoder/coeff_counts.h"
#include "cardmodel/encoder/deblocking.h"
#include "cardmodel/encoder/picture.h"

namespace cardmodel {

// Most bits the chip produces for one picture.
constexpr uint32_t kMaxSliceBits = 0x300000;
// Encoder buffer bytes the model needs: the cap and room for its last word stores.
constexpr size_t kSliceBufferBytes = kMaxSliceBits / 8 + 16;
// The highest QP that is coded losslessly where I_PCM fits.
constexpr int kPcmMaxQp = 30;

struct EncodeParams {
  uint32_t widthMbs;
  uint32_t heightMbs;
  bool intra;           // I slice, else P slice
  uint32_t headerBits;  // bits of the slice header in the first output word (0-31)
  uint32_t qp;          // the slice QP (0-51)
};

// What the driver programs for one encode: register 0x218 (width << 8 | height in
// macroblocks), 0x20C (8 for an I picture) and 0x1000 (0x8000 + (header bits mod
// 32) << 8 + QP).
EncodeParams EncodeParamsFromRegisters(uint32_t reg218, uint32_t reg20C, uint32_t reg1000);

class SliceEncoder {
 public:
  // `bitCap` below the chip's cap lets tests reach the fallbacks with small pictures.
  explicit SliceEncoder(uint32_t bitCap = kMaxSliceBits) : bitCap_(bitCap < kMaxSliceBits ? bitCap : kMaxSliceBits) {}

  // Encodes the macroblock-aligned top left of `input` (I420, at least
  // widthMbs * 16 x heightMbs * 16). `reference` is the previous reconstruction
  // (read only for P slices); `reconstruction` receives this picture's. `output`
  // gets the slice data behind the first headerBits bits, which stay zero, then
  // the stop bit, zero up to capacity. Returns the bit count from the start of the
  // buffer (header bits and stop bit included), or 0 when the parameters are
  // outside the model or `capacity` is below kSliceBufferBytes.
  uint32_t Encode(const EncodeParams& params, const ConstPicture& input, const ConstPicture& reference,
                  const MutablePicture& reconstruction, uint8_t* output, size_t capacity);

 private:
  struct PassKind {
    bool lossless;       // I_PCM and exact skips, else lossy at qp
    int qp;              // QP_Y of every coded macroblock
    bool allowFallback;  // take the cheapest macroblocks where the cap comes near, else give up
  };
  // One coding of the picture; false when it would not fit without the fallback.
  bool RunPass(const EncodeParams& params, const PassKind& pass, const MutablePicture& reconstruction,
               uint8_t* output, uint32_t* bitCount);
  bool PcmFits(const EncodeParams& params) const;
  bool SameAsReference(int mbX, int mbY) const;
  void CopyMacroblock(const ConstPicture& from, const MutablePicture& to, int mbX, int mbY) const;

  uint32_t bitCap_;
  const ConstPicture* input_ = nullptr;
  const ConstPicture* reference_ = nullptr;
  std::vector<MbInfo> mbs_;
  CoeffCounts counts_;
};

}  // namespace cardmodel
