#include "cardmodel/encoder/slice_encoder.h"

#include <cstring>

#include "cardmodel/encoder/intra16_macroblock.h"
#include "cardmodel/encoder/intra_prediction.h"
#include "cardmodel/encoder/inter_macroblock.h"
#include "cardmodel/encoder/slice_bits.h"

namespace cardmodel {

namespace {

constexpr uint32_t kMbTypeIPcm = 25;
constexpr uint32_t kPSliceIntraOffset = 5;
constexpr uint32_t kPcmBits = 384 * 8;
constexpr int kMaxQp = 51;
// Upper bounds used for planning: an I_PCM macroblock with its mb_type, alignment
// and skip run; the cheapest intra macroblock (prediction only); the last skip
// run and the stop bit.
constexpr uint64_t kPcmMacroblockBound = kPcmBits + 9 + 7 + 23;
constexpr uint64_t kCheapIntraBound = 64;
constexpr uint64_t kSliceEndBound = 64;
// In P slices a macroblock is coded intra only when its intra prediction is
// closer to the input than the reference by more than this (per macroblock).
constexpr int kIntraSadBias = 256;
// QP steps of the search for a picture QP that fits the cap.
constexpr int kQpSearchStep = 4;

}  // namespace

EncodeParams EncodeParamsFromRegisters(uint32_t reg218, uint32_t reg20C, uint32_t reg1000) {
  return EncodeParams{(reg218 >> 8) & 0xFF, reg218 & 0xFF, (reg20C & 0x80) == 0, (reg1000 >> 8) & 0x1F,
                      reg1000 & 0xFF};
}

bool SliceEncoder::SameAsReference(int mbX, int mbY) const {
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane == 0 ? 16 : 8;
    for (int y = 0; y < size; ++y) {
      const uint8_t* a = input_->plane[plane] + (mbY * size + y) * input_->stride[plane] + mbX * size;
      const uint8_t* b = reference_->plane[plane] + (mbY * size + y) * reference_->stride[plane] + mbX * size;
      if (std::memcmp(a, b, static_cast<size_t>(size)) != 0) return false;
    }
  }
  return true;
}

void SliceEncoder::CopyMacroblock(const ConstPicture& from, const MutablePicture& to, int mbX, int mbY) const {
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane == 0 ? 16 : 8;
    for (int y = 0; y < size; ++y) {
      std::memcpy(to.plane[plane] + (mbY * size + y) * to.stride[plane] + mbX * size,
                  from.plane[plane] + (mbY * size + y) * from.stride[plane] + mbX * size, static_cast<size_t>(size));
    }
  }
}

bool SliceEncoder::PcmFits(const EncodeParams& params) const {
  const int mbCount = static_cast<int>(params.widthMbs * params.heightMbs);
  uint64_t codedMbs = 0;
  for (int i = 0; i < mbCount; ++i) {
    codedMbs += params.intra || !SameAsReference(i % static_cast<int>(params.widthMbs),
                                                 i / static_cast<int>(params.widthMbs));
  }
  return params.headerBits + codedMbs * kPcmMacroblockBound + kSliceEndBound <= bitCap_;
}

bool SliceEncoder::RunPass(const EncodeParams& params, const PassKind& pass, const MutablePicture& reconstruction,
                           uint8_t* output, uint32_t* bitCount) {
  const int widthMbs = static_cast<int>(params.widthMbs);
  const int mbCount = widthMbs * static_cast<int>(params.heightMbs);
  const int sliceQp = static_cast<int>(params.qp);
  mbs_.assign(static_cast<size_t>(mbCount), MbInfo{MbKind::kSkip, static_cast<uint8_t>(sliceQp), 0});
  counts_.Reset(widthMbs, static_cast<int>(params.heightMbs));
  std::memset(output, 0, kSliceBufferBytes);
  SliceBits bits(output, kSliceBufferBytes, params.headerBits);
  const uint64_t limit = bitCap_;
  const ConstPicture& input = *input_;
  const ConstPicture& reference = *reference_;

  int qpPredicted = sliceQp;
  uint32_t skipRun = 0;
  InterResidual residual;
  for (int i = 0; i < mbCount; ++i) {
    const int mbX = i % widthMbs;
    const int mbY = i / widthMbs;
    MbInfo& info = mbs_[static_cast<size_t>(i)];
    const bool skip = !params.intra && (pass.lossless ? SameAsReference(mbX, mbY)
                                                      : !QuantizeInter(input, reference, mbX, mbY, pass.qp, residual));
    if (skip) {
      ++skipRun;
      info = {MbKind::kSkip, static_cast<uint8_t>(qpPredicted), 0};
      CopyMacroblock(reference, reconstruction, mbX, mbY);
      counts_.SetMacroblock(mbX, mbY, 0);
      continue;
    }
    const size_t start = bits.Position();
    if (!params.intra) bits.PutUe(skipRun);
    if (pass.lossless) {
      bits.PutUe(kMbTypeIPcm + (params.intra ? 0 : kPSliceIntraOffset));
      bits.AlignWithZeros();
      for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        for (int y = 0; y < size; ++y) {
          const uint8_t* row = input.plane[plane] + (mbY * size + y) * input.stride[plane] + mbX * size;
          for (int x = 0; x < size; ++x) bits.PutByte(row[x]);
        }
      }
      skipRun = 0;
      info = {MbKind::kPcm, static_cast<uint8_t>(qpPredicted), 0};
      CopyMacroblock(input, reconstruction, mbX, mbY);
      counts_.SetMacroblock(mbX, mbY, 16);
      continue;
    }

    bool intra = params.intra;
    if (!intra) {
      const int intraSad = ChooseLumaMode(input, mbX, mbY).sad;
      intra = intraSad + kIntraSadBias < InterSad(input, reference, mbX, mbY);
    }
    if (intra) {
      CodeIntra16Macroblock(bits, {mbX, mbY, pass.qp, qpPredicted, !params.intra, false}, input, reconstruction,
                            counts_);
      info = {MbKind::kIntra16x16, static_cast<uint8_t>(pass.qp), 0};
    } else {
      CodeInterMacroblock(bits, residual, mbX, mbY, pass.qp, qpPredicted, reference, reconstruction, counts_);
      info = {MbKind::kInter, static_cast<uint8_t>(pass.qp), residual.lumaCoded};
    }
    // What is left must still take the cheapest form of every macroblock after this one.
    const uint64_t reserve = (params.intra ? static_cast<uint64_t>(mbCount - i - 1) * kCheapIntraBound : 0) +
                             kSliceEndBound;
    if (bits.Overflowed() || bits.Position() + reserve > limit) {
      if (!pass.allowFallback) return false;
      bits.Rewind(start);
      if (params.intra) {
        CodeIntra16Macroblock(bits, {mbX, mbY, qpPredicted, qpPredicted, false, true}, input, reconstruction,
                              counts_);
        info = {MbKind::kIntra16x16, static_cast<uint8_t>(qpPredicted), 0};
      } else {
        ++skipRun;
        info = {MbKind::kSkip, static_cast<uint8_t>(qpPredicted), 0};
        CopyMacroblock(reference, reconstruction, mbX, mbY);
        counts_.SetMacroblock(mbX, mbY, 0);
        continue;
      }
    }
    skipRun = 0;
    qpPredicted = info.qp;
  }
  if (skipRun > 0) bits.PutUe(skipRun);
  bits.Put(1, 1);  // rbsp_stop_one_bit; the zero bits after it are already there

  DeblockPicture(reconstruction, mbs_, widthMbs, static_cast<int>(params.heightMbs));
  *bitCount = static_cast<uint32_t>(bits.Position());
  return true;
}

uint32_t SliceEncoder::Encode(const EncodeParams& params, const ConstPicture& input, const ConstPicture& reference,
                              const MutablePicture& reconstruction, uint8_t* output, size_t capacity) {
  if (params.widthMbs == 0 || params.heightMbs == 0 || params.headerBits > 31 || params.qp > kMaxQp ||
      capacity < kSliceBufferBytes) {
    return 0;
  }
  input_ = &input;
  reference_ = &reference;
  const int sliceQp = static_cast<int>(params.qp);
  uint32_t bitCount = 0;

  // Lossless where the QP is low enough and the I_PCM macroblocks fit.
  if (sliceQp <= kPcmMaxQp && PcmFits(params)) {
    RunPass(params, {true, sliceQp, true}, reconstruction, output, &bitCount);
    return bitCount;
  }

  // Lossy: the slice QP if the picture fits the cap there, else the lowest QP
  // above it at which it does (found in steps, then halving), so that bits
  // still fall as the QP rises. Even QP 51 may need the cheapest macroblocks
  // for the last part of the picture.
  if (RunPass(params, {false, sliceQp, false}, reconstruction, output, &bitCount)) return bitCount;
  int failed = sliceQp;
  int fits = -1;
  while (fits < 0) {
    if (failed == kMaxQp) {
      RunPass(params, {false, kMaxQp, true}, reconstruction, output, &bitCount);
      return bitCount;
    }
    const int qp = failed + kQpSearchStep < kMaxQp ? failed + kQpSearchStep : kMaxQp;
    if (RunPass(params, {false, qp, false}, reconstruction, output, &bitCount)) {
      fits = qp;
    } else {
      failed = qp;
    }
  }
  int lastRun = fits;
  while (fits - failed > 1) {
    const int middle = (failed + fits) / 2;
    lastRun = middle;
    if (RunPass(params, {false, middle, false}, reconstruction, output, &bitCount)) {
      fits = middle;
    } else {
      failed = middle;
    }
  }
  if (lastRun != fits) RunPass(params, {false, fits, false}, reconstruction, output, &bitCount);
  return bitCount;
}

}  // namespace cardmodel
