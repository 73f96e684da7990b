#include "cardmodel/encoder/deblocking.h"

#include <algorithm>
#include <cstdlib>

#include "cardmodel/encoder/transform.h"

namespace cardmodel {

namespace {

constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,
                                0,  0,  0,  4,  4,  5,  6,  7,   8,   9,   10,  12,  13,
                                15, 17, 20, 22, 25, 28, 32, 36,  40,  45,  50,  56,  63,
                                71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                               2, 3, 3, 3, 3, 4, 4, 4, 6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                               11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// tc0 for bS 3, the only bS below 4 that intra macroblocks produce; skipped
// macroblocks next to each other have bS 0.
constexpr uint8_t kTc0Bs3[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,  2,  2,  3,  3,  3,  4, 4,
                                 4, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25};

uint8_t Clip1(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct EdgeParams {
  int bS;
  int alpha;
  int beta;
  int tc0;
};

EdgeParams MakeEdge(int bS, int qpAverage) {
  const int index = std::clamp(qpAverage, 0, 51);
  return {bS, kAlpha[index], kBeta[index], kTc0Bs3[index]};
}

// One line of samples across an edge: pix points at q0, `step` crosses the edge.
void FilterLine(uint8_t* pix, ptrdiff_t step, const EdgeParams& e, bool chroma) {
  const int p0 = pix[-step], p1 = pix[-2 * step], q0 = pix[0], q1 = pix[step];
  if (!(std::abs(p0 - q0) < e.alpha && std::abs(p1 - p0) < e.beta && std::abs(q1 - q0) < e.beta)) return;
  if (chroma) {
    if (e.bS == 4) {
      pix[-step] = Clip1((2 * p1 + p0 + q1 + 2) >> 2);
      pix[0] = Clip1((2 * q1 + q0 + p1 + 2) >> 2);
    } else {
      const int tc = e.tc0 + 1;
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
    const bool strong = std::abs(p0 - q0) < ((e.alpha >> 2) + 2);
    if (ap < e.beta && strong) {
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
  const int tc = e.tc0 + (ap < e.beta ? 1 : 0) + (aq < e.beta ? 1 : 0);
  const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
  pix[-step] = Clip1(p0 + delta);
  pix[0] = Clip1(q0 - delta);
  if (ap < e.beta) pix[-2 * step] = static_cast<uint8_t>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1, -e.tc0, e.tc0));
  if (aq < e.beta) pix[step] = static_cast<uint8_t>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1, -e.tc0, e.tc0));
}

// Filters `length` lines of one edge starting at `origin` (the first q0 sample).
void FilterEdge(uint8_t* origin, ptrdiff_t across, ptrdiff_t along, int length, const EdgeParams& e,
                bool chroma) {
  if (e.bS == 0 || e.alpha == 0) return;
  for (int i = 0; i < length; ++i) FilterLine(origin + i * along, across, e, chroma);
}

bool IsIntra(const MbInfo& mb) { return mb.kind != MbKind::kSkip; }

int FilterQp(const MbInfo& mb) { return mb.kind == MbKind::kPcm ? 0 : mb.qp; }

// bS of the edge between two macroblocks (mbEdge) or inside `cur`.
int BoundaryStrength(const MbInfo& cur, const MbInfo* other) {
  if (other != nullptr) return (IsIntra(cur) || IsIntra(*other)) ? 4 : 0;
  return IsIntra(cur) ? 3 : 0;
}

void FilterMacroblockDirection(const MutablePicture& pic, const MbInfo& cur, const MbInfo* neighbour,
                               int mbX, int mbY, bool vertical) {
  const int qpCur = FilterQp(cur);
  for (int plane = 0; plane < 3; ++plane) {
    const bool chroma = plane != 0;
    const int size = chroma ? 8 : 16;
    const ptrdiff_t stride = pic.stride[plane];
    uint8_t* mbOrigin = pic.plane[plane] + mbY * size * stride + mbX * size;
    const ptrdiff_t across = vertical ? 1 : stride;
    const ptrdiff_t along = vertical ? stride : 1;
    // Edges of the 4x4 transform blocks: 0, 4, 8, 12 in luma, 0 and 4 in chroma.
    for (int offset = 0; offset < size; offset += 4) {
      const bool mbEdge = offset == 0;
      if (mbEdge && neighbour == nullptr) continue;
      const int bS = BoundaryStrength(cur, mbEdge ? neighbour : nullptr);
      int qpP = mbEdge ? FilterQp(*neighbour) : qpCur;
      int qpQ = qpCur;
      if (chroma) {
        qpP = ChromaQp(qpP);
        qpQ = ChromaQp(qpQ);
      }
      FilterEdge(mbOrigin + offset * across, across, along, size, MakeEdge(bS, (qpP + qpQ + 1) >> 1), chroma);
    }
  }
}

}  // namespace

void DeblockPicture(const MutablePicture& picture, const std::vector<MbInfo>& mbs, int widthMbs,
                    int heightMbs) {
  for (int mbY = 0; mbY < heightMbs; ++mbY) {
    for (int mbX = 0; mbX < widthMbs; ++mbX) {
      const MbInfo& cur = mbs[mbY * widthMbs + mbX];
      const MbInfo* left = mbX > 0 ? &mbs[mbY * widthMbs + mbX - 1] : nullptr;
      const MbInfo* top = mbY > 0 ? &mbs[(mbY - 1) * widthMbs + mbX] : nullptr;
      FilterMacroblockDirection(picture, cur, left, mbX, mbY, true);
      FilterMacroblockDirection(picture, cur, top, mbX, mbY, false);
    }
  }
}

}  // namespace cardmodel
