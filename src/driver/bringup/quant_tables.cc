#include "driver/bringup/bring_up.h"

namespace capdrv {

namespace {

// Per QP mod 6: the values for positions with both coordinates even, both odd,
// and mixed.
constexpr ULONG kForward[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                  {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
constexpr ULONG kInverse[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                  {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr ULONG kDequantMark = 0x8000;

int PositionClass(int position) {
  int row = position / 4;
  int column = position % 4;
  if (row % 2 == 0 && column % 2 == 0) return 0;
  if (row % 2 == 1 && column % 2 == 1) return 1;
  return 2;
}

}  // namespace

ULONG QuantTable1Entry(int index) { return kForward[index / 16 % 6][PositionClass(index % 16)]; }

ULONG QuantTable2Entry(int index) {
  return kInverse[index / 16 % 6][PositionClass(index % 16)] | kDequantMark;
}

}  // namespace capdrv
