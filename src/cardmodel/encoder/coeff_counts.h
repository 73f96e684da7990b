// TotalCoeff of every 4x4 block coded so far in the picture, for the nC context of
// CAVLC (H.264 clause 9.2.1): luma on a 4x4-block grid, each chroma plane on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace cardmodel {

class CoeffCounts {
 public:
  void Reset(int widthMbs, int heightMbs);

  // plane 0 luma (block units of 4 luma samples), 1 Cb, 2 Cr (units of 4 chroma samples).
  void Set(int plane, int bx, int by, int count) { grid_[plane][Index(plane, bx, by)] = static_cast<uint8_t>(count); }
  // All blocks of macroblock (mbX, mbY) in every plane.
  void SetMacroblock(int mbX, int mbY, int count);
  // nC of the block at (bx, by): the mean of the left and upper neighbours that exist.
  int Context(int plane, int bx, int by) const;

 private:
  int Index(int plane, int bx, int by) const { return by * Columns(plane) + bx; }
  int Columns(int plane) const { return plane == 0 ? widthMbs_ * 4 : widthMbs_ * 2; }

  int widthMbs_ = 0;
  std::vector<uint8_t> grid_[3];
};

}  // namespace cardmodel
