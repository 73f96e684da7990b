/*
 * Keeps each 4x4 block's TotalCoeff in three grids, one for luma and one for each chroma plane.
 * CAVLC then takes the nC of the next block from its left and upper neighbours, so every block
 * must be set before a block to its right or below it asks for a context.
 */
#include "cardmodel/encoder/coeff_counts.h"

#include <cstddef>

namespace cardmodel {

void CoeffCounts::Reset(int widthMbs, int heightMbs) {
  widthMbs_ = widthMbs;
  // Each macroblock has 16 luma blocks (4x4) and 4 blocks per chroma plane (2x2). Values are
  // stored as bytes.
  grid_[0].assign(static_cast<size_t>(widthMbs) * heightMbs * 16, 0);
  grid_[1].assign(static_cast<size_t>(widthMbs) * heightMbs * 4, 0);
  grid_[2].assign(static_cast<size_t>(widthMbs) * heightMbs * 4, 0);
}

void CoeffCounts::SetMacroblock(int mbX, int mbY, int count) {
  for (int plane = 0; plane < 3; ++plane) {
    const int n = plane == 0 ? 4 : 2;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) Set(plane, mbX * n + x, mbY * n + y, count);
    }
  }
}

int CoeffCounts::Context(int plane, int bx, int by) const {
  const bool hasLeft = bx > 0;
  const bool hasTop = by > 0;
  const int left = hasLeft ? grid_[plane][Index(plane, bx - 1, by)] : 0;
  const int top = hasTop ? grid_[plane][Index(plane, bx, by - 1)] : 0;
  // Neighbours are averaged with rounding up; for example, left 3 and top 4 give (3 + 4 + 1) >> 1
  // = 4. A block on the picture edge takes its one existing neighbour, and the corner block gets
  // 0.
  if (hasLeft && hasTop) return (left + top + 1) >> 1;
  if (hasLeft) return left;
  if (hasTop) return top;
  return 0;
}

}  // namespace cardmodel
