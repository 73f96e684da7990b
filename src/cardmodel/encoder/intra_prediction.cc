#include "cardmodel/encoder/intra_prediction.h"

#include <cstddef>
#include <initializer_list>

namespace cardmodel {

namespace {

// The samples around one block of size n at (x0, y0) of a plane: top[i] is
// p[i, -1], left[i] is p[-1, i], corner p[-1, -1].
struct Neighbours {
  bool hasTop;
  bool hasLeft;
  int top[16];
  int left[16];
  int corner;
};

Neighbours Gather(const ConstPicture& pic, int plane, int x0, int y0, int n) {
  Neighbours nb{y0 > 0, x0 > 0, {}, {}, 0};
  const uint8_t* base = pic.plane[plane];
  const ptrdiff_t stride = pic.stride[plane];
  for (int i = 0; i < n; ++i) {
    if (nb.hasTop) nb.top[i] = base[(y0 - 1) * stride + x0 + i];
    if (nb.hasLeft) nb.left[i] = base[(y0 + i) * stride + x0 - 1];
  }
  if (nb.hasTop && nb.hasLeft) nb.corner = base[(y0 - 1) * stride + x0 - 1];
  return nb;
}

// DC of the samples top[from..from+count) and/or left[from..from+count).
int Dc(const Neighbours& nb, int topFrom, int leftFrom, int count, bool useTop, bool useLeft) {
  int sum = 0;
  if (useTop) {
    for (int i = 0; i < count; ++i) sum += nb.top[topFrom + i];
  }
  if (useLeft) {
    for (int i = 0; i < count; ++i) sum += nb.left[leftFrom + i];
  }
  const int n = (useTop ? count : 0) + (useLeft ? count : 0);
  return n == 0 ? 128 : (sum + n / 2) / n;
}

enum class Shape { kVertical, kHorizontal, kDc, kPlane };

// The prediction of the n x n block (n 16 luma, 8 chroma) around which `nb`
// lies, in raster order. Chroma DC is predicted per 4x4 block: the upper right
// block prefers the row above, the lower left one the column to the left.
void PredictSquare(const Neighbours& nb, int n, Shape shape, int32_t* out) {
  if (shape == Shape::kVertical || shape == Shape::kHorizontal) {
    const bool vertical = shape == Shape::kVertical;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) out[y * n + x] = vertical ? nb.top[x] : nb.left[y];
    }
    return;
  }
  if (shape == Shape::kDc) {
    const int blocks = n == 16 ? 1 : 2;
    const int size = n / blocks;
    for (int by = 0; by < blocks; ++by) {
      for (int bx = 0; bx < blocks; ++bx) {
        int dc;
        if (n == 16 || bx == by) {
          dc = Dc(nb, size * bx, size * by, size, nb.hasTop, nb.hasLeft);
        } else if (bx == 1) {
          dc = Dc(nb, 4, 0, 4, nb.hasTop, !nb.hasTop && nb.hasLeft);
        } else {
          dc = Dc(nb, 0, 4, 4, !nb.hasLeft && nb.hasTop, nb.hasLeft);
        }
        for (int y = by * size; y < (by + 1) * size; ++y) {
          for (int x = bx * size; x < (bx + 1) * size; ++x) out[y * n + x] = dc;
        }
      }
    }
    return;
  }
  const int half = n / 2;
  int h = 0;
  int v = 0;
  for (int i = 0; i < half; ++i) {
    const int before = half - 2 - i;  // -1 is the corner sample
    h += (i + 1) * (nb.top[half + i] - (before < 0 ? nb.corner : nb.top[before]));
    v += (i + 1) * (nb.left[half + i] - (before < 0 ? nb.corner : nb.left[before]));
  }
  const int scale = n == 16 ? 5 : 34;
  const int a = 16 * (nb.left[n - 1] + nb.top[n - 1]);
  const int b = (scale * h + 32) >> 6;
  const int c = (scale * v + 32) >> 6;
  for (int y = 0; y < n; ++y) {
    int value = a + b * (0 - (half - 1)) + c * (y - (half - 1)) + 16;
    for (int x = 0; x < n; ++x, value += b) {
      const int sample = value >> 5;
      out[y * n + x] = sample < 0 ? 0 : (sample > 255 ? 255 : sample);
    }
  }
}

constexpr Shape kLumaShape[4] = {Shape::kVertical, Shape::kHorizontal, Shape::kDc, Shape::kPlane};
constexpr Shape kChromaShape[4] = {Shape::kDc, Shape::kHorizontal, Shape::kVertical, Shape::kPlane};

// Which neighbours each mode needs: top, left. Luma by Intra16x16PredMode
// (vertical, horizontal, DC, plane), chroma by intra_chroma_pred_mode (DC,
// horizontal, vertical, plane).
constexpr bool kLumaNeeds[4][2] = {{true, false}, {false, true}, {false, false}, {true, true}};
constexpr bool kChromaNeeds[4][2] = {{false, false}, {false, true}, {true, false}, {true, true}};

bool Available(const bool (&needs)[2], bool hasTop, bool hasLeft) {
  return (!needs[0] || hasTop) && (!needs[1] || hasLeft);
}

int SquareSad(const ConstPicture& input, int plane, int x0, int y0, int n, const int32_t* prediction) {
  int sad = 0;
  for (int y = 0; y < n; ++y) {
    const uint8_t* row = input.plane[plane] + (y0 + y) * input.stride[plane] + x0;
    for (int x = 0; x < n; ++x) {
      const int d = row[x] - prediction[y * n + x];
      sad += d < 0 ? -d : d;
    }
  }
  return sad;
}

// Copies an n x n raster block into 4x4 blocks (raster over the blocks, each in raster order).
void ToBlocks(const int32_t* square, int n, int32_t (*blocks)[16]) {
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) blocks[(y / 4) * (n / 4) + x / 4][(y % 4) * 4 + x % 4] = square[y * n + x];
  }
}

}  // namespace

void PredictLuma(const ConstPicture& samples, int mbX, int mbY, LumaMode mode, LumaPrediction out) {
  int32_t square[256];
  PredictSquare(Gather(samples, 0, mbX * 16, mbY * 16, 16), 16, kLumaShape[mode], square);
  ToBlocks(square, 16, out);
}

void PredictChroma(const ConstPicture& samples, int mbX, int mbY, ChromaMode mode, ChromaPrediction out[2]) {
  for (int c = 0; c < 2; ++c) {
    int32_t square[64];
    PredictSquare(Gather(samples, 1 + c, mbX * 8, mbY * 8, 8), 8, kChromaShape[mode], square);
    ToBlocks(square, 8, out[c]);
  }
}

LumaChoice ChooseLumaMode(const ConstPicture& input, int mbX, int mbY) {
  const Neighbours nb = Gather(input, 0, mbX * 16, mbY * 16, 16);
  LumaChoice best{kLumaDc, -1};
  for (LumaMode mode : {kLumaDc, kLumaVertical, kLumaHorizontal, kLumaPlane}) {
    if (!Available(kLumaNeeds[mode], nb.hasTop, nb.hasLeft)) continue;
    int32_t square[256];
    PredictSquare(nb, 16, kLumaShape[mode], square);
    const int sad = SquareSad(input, 0, mbX * 16, mbY * 16, 16, square);
    if (best.sad < 0 || sad < best.sad) best = {mode, sad};
  }
  return best;
}

ChromaMode ChooseChromaMode(const ConstPicture& input, int mbX, int mbY) {
  const Neighbours nb[2] = {Gather(input, 1, mbX * 8, mbY * 8, 8), Gather(input, 2, mbX * 8, mbY * 8, 8)};
  ChromaMode best = kChromaDc;
  int bestSad = -1;
  for (ChromaMode mode : {kChromaDc, kChromaHorizontal, kChromaVertical, kChromaPlane}) {
    if (!Available(kChromaNeeds[mode], nb[0].hasTop, nb[0].hasLeft)) continue;
    int sad = 0;
    for (int c = 0; c < 2; ++c) {
      int32_t square[64];
      PredictSquare(nb[c], 8, kChromaShape[mode], square);
      sad += SquareSad(input, 1 + c, mbX * 8, mbY * 8, 8, square);
    }
    if (bestSad < 0 || sad < bestSad) {
      best = mode;
      bestSad = sad;
    }
  }
  return best;
}

}  // namespace cardmodel
