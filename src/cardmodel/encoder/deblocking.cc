/*
 * Deblocks a reconstructed picture in place, the same way a decoder does. Macroblocks are visited
 * in raster order. Each one first filters its four vertical luma edges, then its four horizontal
 * ones, along with the chroma edges at the same places. An edge's boundary strength comes from the
 * macroblock kinds on both sides and from which inter 4x4 blocks carry levels. The averaged QP
 * picks the alpha, beta and tc0 thresholds. Later filters read samples that earlier edges have
 * already changed, so this order decides the result.
 */
#include "cardmodel/encoder/deblocking.h"

#include <algorithm>
#include <cstdlib>

#include "cardmodel/encoder/transform.h"

namespace cardmodel {

namespace {

// Indexed by the clamped average QP. Where alpha is 0, an edge is never filtered.
constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,
                                0,  0,  0,  4,  4,  5,  6,  7,   8,   9,   10,  12,  13,
                                15, 17, 20, 22, 25, 28, 32, 36,  40,  45,  50,  56,  63,
                                71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                               2, 3, 3, 3, 3, 4, 4, 4, 6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                               11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// tc0 by bS 2 and 3 (the model never gives bS 1: every motion vector is zero
// and every picture refers to the one reference).
constexpr uint8_t kTc0[2][52] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 7, 8, 8, 10, 11, 12, 13, 15, 17},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25}};

uint8_t Clip1(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct EdgeParams {
  int bS;
  int alpha;
  int beta;
  int tc0;
};

EdgeParams MakeEdge(int bS, int qpAverage) {
  const int index = std::clamp(qpAverage, 0, 51);
  // Only bS 2 and 3 have a tc0. bS 4 uses the strong-filter path, which never reads it.
  return {bS, kAlpha[index], kBeta[index], bS == 2 || bS == 3 ? kTc0[bS - 2][index] : 0};
}

// One line of samples across an edge: pix points at q0, `step` crosses the edge.
void FilterLine(uint8_t* pix, ptrdiff_t step, const EdgeParams& e, bool chroma) {
  // The p samples lie before the edge and the q samples after it, with step samples between
  // neighbours.
  const int p0 = pix[-step], p1 = pix[-2 * step], q0 = pix[0], q1 = pix[step];
  // A line is left alone unless the step across the edge is below alpha and both sides are smooth,
  // below beta.
  if (!(std::abs(p0 - q0) < e.alpha && std::abs(p1 - p0) < e.beta && std::abs(q1 - q0) < e.beta)) return;
  if (chroma) {
    // For chroma, even the strongest edge changes only p0 and q0.
    if (e.bS == 4) {
      pix[-step] = Clip1((2 * p1 + p0 + q1 + 2) >> 2);
      pix[0] = Clip1((2 * q1 + q0 + p1 + 2) >> 2);
    } else {
      const int tc = e.tc0 + 1;
      // For example, p1 = p0 = 100 and q0 = q1 = 110 give ((10 << 2) - 10 + 4) >> 3 = 4, which is
      // then limited to ±tc.
      const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
      pix[-step] = Clip1(p0 + delta);
      pix[0] = Clip1(q0 - delta);
    }
    return;
  }
  const int p2 = pix[-3 * step], q2 = pix[2 * step];
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (e.bS == 4) {
    const int p3 = pix[-4 * step], q3 = pix[3 * step];
    // The three-sample smoothing applies only when the step across the edge is small compared with
    // alpha. Each side also checks its own flatness (ap or aq).
    const bool strong = std::abs(p0 - q0) < ((e.alpha >> 2) + 2);
    if (ap < e.beta && strong) {
      // These are weighted means with weights summing to 4 or 8, so 8-bit inputs stay within 0-255
      // and no clip is needed.
      pix[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      pix[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
      pix[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      pix[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq < e.beta && strong) {
      pix[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      pix[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
      pix[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      pix[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
    return;
  }
  // For luma, tc widens by one for each side that is flat within beta. That side's second sample
  // is then also corrected, by at most ±tc0.
  const int tc = e.tc0 + (ap < e.beta ? 1 : 0) + (aq < e.beta ? 1 : 0);
  const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
  pix[-step] = Clip1(p0 + delta);
  pix[0] = Clip1(q0 - delta);
  if (ap < e.beta) pix[-2 * step] = static_cast<uint8_t>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1, -e.tc0, e.tc0));
  if (aq < e.beta) pix[step] = static_cast<uint8_t>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1, -e.tc0, e.tc0));
}

// Skip and inter macroblocks count as inter. PCM and Intra16x16 count as intra.
bool IsIntra(const MbInfo& mb) { return mb.kind == MbKind::kPcm || mb.kind == MbKind::kIntra16x16; }

int FilterQp(const MbInfo& mb) { return mb.kind == MbKind::kPcm ? 0 : mb.qp; }

bool BlockCoded(const MbInfo& mb, int column, int row) {
  // Only inter macroblocks report coded blocks, so an edge between two skip macroblocks gets bS 0.
  return mb.kind == MbKind::kInter && (mb.lumaCoded >> (row * 4 + column) & 1) != 0;
}

// bS of the four 4-line segments of luma edge `edge` (0-3, the sample offset
// over 4) of `cur`; `neighbour` is the macroblock across edge 0.
void EdgeStrengths(const MbInfo& cur, const MbInfo* neighbour, int edge, bool vertical, int bS[4]) {
  // For edge 0 the p side is the neighbour macroblock; for inner edges it is the current
  // macroblock itself.
  const MbInfo& p = edge == 0 ? *neighbour : cur;
  if (IsIntra(cur) || IsIntra(p)) {
    // An intra side gives bS 4 on the macroblock edge and 3 on inner edges.
    for (int i = 0; i < 4; ++i) bS[i] = edge == 0 ? 4 : 3;
    return;
  }
  // The p block's column (or row) sits next to the edge: column 3 of the neighbour for edge 0,
  // otherwise column edge - 1 of the current macroblock.
  const int across = edge == 0 ? 3 : edge - 1;  // p's block column (vertical edge) or row
  for (int i = 0; i < 4; ++i) {
    const bool coded = vertical ? BlockCoded(p, across, i) || BlockCoded(cur, edge, i)
                                : BlockCoded(p, i, across) || BlockCoded(cur, i, edge);
    bS[i] = coded ? 2 : 0;
  }
}

void FilterMacroblockDirection(const MutablePicture& pic, const MbInfo& cur, const MbInfo* neighbour,
                               int mbX, int mbY, bool vertical) {
  const int qpCur = FilterQp(cur);
  for (int edge = 0; edge < 4; ++edge) {
    // Edges on the picture border have no p side and are not filtered.
    if (edge == 0 && neighbour == nullptr) continue;
    int bS[4];
    EdgeStrengths(cur, neighbour, edge, vertical, bS);
    const int qpP = edge == 0 ? FilterQp(*neighbour) : qpCur;
    for (int plane = 0; plane < 3; ++plane) {
      const bool chroma = plane != 0;
      // Chroma has edges only where luma edges 0 and 2 lie, at half the offset.
      if (chroma && edge % 2 == 1) continue;
      const int size = chroma ? 8 : 16;
      const int offset = chroma ? edge * 2 : edge * 4;
      const int linesPerSegment = size / 4;
      const ptrdiff_t stride = pic.stride[plane];
      const ptrdiff_t across = vertical ? 1 : stride;
      const ptrdiff_t along = vertical ? stride : 1;
      uint8_t* origin = pic.plane[plane] + mbY * size * stride + mbX * size + offset * across;
      // Chroma maps each side's QP through ChromaQp before averaging, and luma averages the two QP
      // values directly. Both averages round up.
      const int qpAverage = chroma ? (ChromaQp(qpP) + ChromaQp(qpCur) + 1) >> 1 : (qpP + qpCur + 1) >> 1;
      for (int i = 0; i < 4; ++i) {
        const EdgeParams e = MakeEdge(bS[i], qpAverage);
        // Each 4-line segment is filtered on its own, so a single edge can mix filtered and
        // unfiltered segments.
        if (e.bS == 0 || e.alpha == 0) continue;
        for (int line = 0; line < linesPerSegment; ++line) {
          FilterLine(origin + (i * linesPerSegment + line) * along, across, e, chroma);
        }
      }
    }
  }
}

}  // namespace

void DeblockPicture(const MutablePicture& picture, const std::vector<MbInfo>& mbs, int widthMbs,
                    int heightMbs) {
  for (int mbY = 0; mbY < heightMbs; ++mbY) {
    for (int mbX = 0; mbX < widthMbs; ++mbX) {
      // mbs holds widthMbs x heightMbs entries in raster order, and the left or top neighbour is
      // null on the picture border.
      const MbInfo& cur = mbs[mbY * widthMbs + mbX];
      const MbInfo* left = mbX > 0 ? &mbs[mbY * widthMbs + mbX - 1] : nullptr;
      const MbInfo* top = mbY > 0 ? &mbs[(mbY - 1) * widthMbs + mbX] : nullptr;
      FilterMacroblockDirection(picture, cur, left, mbX, mbY, true);
      FilterMacroblockDirection(picture, cur, top, mbX, mbY, false);
    }
  }
}

}  // namespace cardmodel
