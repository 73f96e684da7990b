#include "cardmodel/encoder/slice_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cardmodel/encoder/intra16_macroblock.h"
#include "cardmodel/encoder/slice_bits.h"

namespace cardmodel {

namespace {

constexpr uint32_t kMbTypeIPcm = 25;
constexpr uint32_t kPSliceIntraOffset = 5;
constexpr uint32_t kPcmBits = 384 * 8;
// Upper bounds used for planning: an I_PCM macroblock with its mb_type, alignment
// and skip run, and the cheapest Intra 16x16 macroblock with its skip run.
constexpr uint64_t kPcmMacroblockBound = kPcmBits + 9 + 7 + 23;
constexpr uint64_t kCheapMacroblockBound = 64;
constexpr uint64_t kSliceEndBound = 64;

}  // namespace

struct SliceEncoder::Plan {
  bool intra;
  bool lossless;     // I_PCM where coded, skip only where identical
  double skipLimit;  // mean squared error per sample below which a lossy P slice skips
};

EncodeParams EncodeParamsFromRegisters(uint32_t reg218, uint32_t reg20C, uint32_t reg1000) {
  return EncodeParams{(reg218 >> 8) & 0xFF, reg218 & 0xFF, (reg20C & 0x80) == 0, (reg1000 >> 8) & 0x1F,
                      reg1000 & 0xFF};
}

bool SliceEncoder::MacroblockMatches(const Plan& plan, int mbX, int mbY) const {
  uint64_t sse[3] = {0, 0, 0};
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane == 0 ? 16 : 8;
    const uint8_t* a = input_->plane[plane] + mbY * size * input_->stride[plane] + mbX * size;
    const uint8_t* b = reference_->plane[plane] + mbY * size * reference_->stride[plane] + mbX * size;
    for (int y = 0; y < size; ++y) {
      const uint8_t* ra = a + y * input_->stride[plane];
      const uint8_t* rb = b + y * reference_->stride[plane];
      if (plan.lossless) {
        if (std::memcmp(ra, rb, static_cast<size_t>(size)) != 0) return false;
        continue;
      }
      for (int x = 0; x < size; ++x) {
        const int d = ra[x] - rb[x];
        sse[plane] += static_cast<uint64_t>(d * d);
      }
    }
    if (!plan.lossless && static_cast<double>(sse[plane]) > plan.skipLimit * size * size) return false;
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

uint32_t SliceEncoder::Encode(const EncodeParams& params, const ConstPicture& input, const ConstPicture& reference,
                              const MutablePicture& reconstruction, uint8_t* output, size_t capacity) {
  if (params.widthMbs == 0 || params.heightMbs == 0 || params.headerBits > 31 || params.qp > 51 ||
      capacity < kSliceBufferBytes) {
    return 0;
  }
  input_ = &input;
  reference_ = &reference;
  const int widthMbs = static_cast<int>(params.widthMbs);
  const int heightMbs = static_cast<int>(params.heightMbs);
  const int mbCount = widthMbs * heightMbs;
  const int sliceQp = static_cast<int>(params.qp);
  mbs_.assign(static_cast<size_t>(mbCount), MbInfo{MbKind::kSkip, static_cast<uint8_t>(sliceQp)});
  counts_.Reset(widthMbs, heightMbs);

  std::memset(output, 0, kSliceBufferBytes);
  SliceBits bits(output, kSliceBufferBytes, params.headerBits);
  const uint64_t limit = bitCap_;

  Plan plan{params.intra, false, 0.0};
  uint64_t codedMbs = static_cast<uint64_t>(mbCount);
  if (!plan.intra) {
    plan.lossless = true;
    codedMbs = 0;
    for (int i = 0; i < mbCount; ++i) codedMbs += MacroblockMatches(plan, i % widthMbs, i / widthMbs) ? 0 : 1;
  }
  plan.lossless = params.headerBits + codedMbs * kPcmMacroblockBound + kSliceEndBound <= limit;
  if (!plan.lossless) {
    const double qstep = 0.625 * std::pow(2.0, sliceQp / 6.0);
    plan.skipLimit = std::clamp(qstep * qstep / 8.0, 2.0, 100.0);
  }

  // Lossy slices adapt the macroblock QP so that the picture stays under the cap.
  const double targetPerMb = static_cast<double>(limit) * 0.8 / mbCount;
  int qp = sliceQp;
  int qpPredicted = sliceQp;
  uint32_t skipRun = 0;
  for (int i = 0; i < mbCount; ++i) {
    const int mbX = i % widthMbs;
    const int mbY = i / widthMbs;
    MbInfo& info = mbs_[static_cast<size_t>(i)];
    if (!plan.intra && MacroblockMatches(plan, mbX, mbY)) {
      ++skipRun;
      info = {MbKind::kSkip, static_cast<uint8_t>(qpPredicted)};
      CopyMacroblock(reference, reconstruction, mbX, mbY);
      counts_.SetMacroblock(mbX, mbY, 0);
      continue;
    }
    if (!plan.intra) {
      bits.PutUe(skipRun);
      skipRun = 0;
    }
    if (plan.lossless) {
      bits.PutUe(kMbTypeIPcm + (plan.intra ? 0 : kPSliceIntraOffset));
      bits.AlignWithZeros();
      for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        for (int y = 0; y < size; ++y) {
          const uint8_t* row = input.plane[plane] + (mbY * size + y) * input.stride[plane] + mbX * size;
          for (int x = 0; x < size; ++x) bits.PutByte(row[x]);
        }
      }
      info = {MbKind::kPcm, static_cast<uint8_t>(qpPredicted)};
      CopyMacroblock(input, reconstruction, mbX, mbY);
      counts_.SetMacroblock(mbX, mbY, 16);
      continue;
    }
    const size_t start = bits.Position();
    const uint64_t reserve = static_cast<uint64_t>(mbCount - i - 1) * kCheapMacroblockBound + kSliceEndBound;
    CodeIntra16Macroblock(bits, {mbX, mbY, qp, qpPredicted, !plan.intra, false}, input, reconstruction, counts_);
    int usedQp = qp;
    if (bits.Overflowed() || bits.Position() + reserve > limit) {
      bits.Rewind(start);
      usedQp = qpPredicted;
      CodeIntra16Macroblock(bits, {mbX, mbY, usedQp, qpPredicted, !plan.intra, true}, input, reconstruction,
                            counts_);
    }
    info = {MbKind::kIntra16x16, static_cast<uint8_t>(usedQp)};
    qpPredicted = usedQp;
    const double spentPerMb = static_cast<double>(bits.Position() - params.headerBits) / (i + 1);
    if (spentPerMb > targetPerMb && qp < 51) {
      ++qp;
    } else if (spentPerMb < targetPerMb / 2 && qp > sliceQp) {
      --qp;
    }
  }
  if (skipRun > 0) bits.PutUe(skipRun);
  bits.Put(1, 1);  // rbsp_stop_one_bit; the zero bits after it are already there

  DeblockPicture(reconstruction, mbs_, widthMbs, heightMbs);
  return static_cast<uint32_t>(bits.Position());
}

}  // namespace cardmodel
