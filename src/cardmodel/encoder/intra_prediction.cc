#include "cardmodel/encoder/intra_prediction.h"

#include <algorithm>
#include <cstdlib>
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

// Plane prediction of an n x n block (n 16 luma, 8 chroma); `sample(x, y)` is set.
template <typename Set>
void Plane(const Neighbours& nb, int n, Set&& sample) {
  const int half = n / 2;
  auto top = [&](int i) { return i < 0 ? nb.corner : nb.top[i]; };
  auto left = [&](int i) { return i < 0 ? nb.corner : nb.left[i]; };
  int h = 0;
  int v = 0;
  for (int i = 0; i < half; ++i) {
    h += (i + 1) * (top(half + i) - top(half - 2 - i));
    v += (i + 1) * (left(half + i) - left(half - 2 - i));
  }
  const int scale = n == 16 ? 5 : 34;
  const int a = 16 * (nb.left[n - 1] + nb.top[n - 1]);
  const int b = (scale * h + 32) >> 6;
  const int c = (scale * v + 32) >> 6;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      sample(x, y, std::clamp((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5, 0, 255));
    }
  }
}

// Which neighbours each mode needs: top, left. Luma by Intra16x16PredMode
// (vertical, horizontal, DC, plane), chroma by intra_chroma_pred_mode (DC,
// horizontal, vertical, plane).
constexpr bool kLumaNeeds[4][2] = {{true, false}, {false, true}, {false, false}, {true, true}};
constexpr bool kChromaNeeds[4][2] = {{false, false}, {false, true}, {true, false}, {true, true}};

bool Available(const bool (&needs)[2], bool hasTop, bool hasLeft) {
  return (!needs[0] || hasTop) && (!needs[1] || hasLeft);
}

template <typename Mode>
struct Choice {
  Mode mode;
  int sad;
};

// The first of `order` with the least `sadOf` among the modes whose neighbours
// the macroblock has.
template <typename Mode, typename SadOf>
Choice<Mode> BestMode(const bool (&needs)[4][2], std::initializer_list<Mode> order, int mbX, int mbY, SadOf&& sadOf) {
  Choice<Mode> best{*order.begin(), -1};
  for (Mode mode : order) {
    if (!Available(needs[mode], mbY > 0, mbX > 0)) continue;
    const int sad = sadOf(mode);
    if (best.sad < 0 || sad < best.sad) best = {mode, sad};
  }
  return best;
}

int BlockSad(const ConstPicture& input, int plane, int x, int y, const int32_t* prediction) {
  int sad = 0;
  const uint8_t* src = input.plane[plane] + y * input.stride[plane] + x;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) sad += std::abs(src[r * input.stride[plane] + c] - prediction[4 * r + c]);
  }
  return sad;
}

}  // namespace

void PredictLuma(const ConstPicture& samples, int mbX, int mbY, LumaMode mode, LumaPrediction out) {
  const Neighbours nb = Gather(samples, 0, mbX * 16, mbY * 16, 16);
  auto set = [&](int x, int y, int value) { out[(y / 4) * 4 + x / 4][(y % 4) * 4 + x % 4] = value; };
  if (mode == kLumaPlane) {
    Plane(nb, 16, set);
    return;
  }
  const int dc = Dc(nb, 0, 0, 16, nb.hasTop, nb.hasLeft);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      set(x, y, mode == kLumaVertical ? nb.top[x] : mode == kLumaHorizontal ? nb.left[y] : dc);
    }
  }
}

void PredictChroma(const ConstPicture& samples, int mbX, int mbY, ChromaMode mode, ChromaPrediction out[2]) {
  for (int c = 0; c < 2; ++c) {
    const Neighbours nb = Gather(samples, 1 + c, mbX * 8, mbY * 8, 8);
    auto set = [&](int x, int y, int value) { out[c][(y / 4) * 2 + x / 4][(y % 4) * 4 + x % 4] = value; };
    if (mode == kChromaPlane) {
      Plane(nb, 8, set);
      continue;
    }
    for (int b = 0; b < 4; ++b) {
      const int bx = b % 2;
      const int by = b / 2;
      // DC per 4x4 block: the upper right block prefers the row above, the lower
      // left one the column to the left.
      int dc;
      if (bx == by) {
        dc = Dc(nb, 4 * bx, 4 * by, 4, nb.hasTop, nb.hasLeft);
      } else if (bx == 1) {
        dc = Dc(nb, 4, 0, 4, nb.hasTop, !nb.hasTop && nb.hasLeft);
      } else {
        dc = Dc(nb, 0, 4, 4, !nb.hasLeft && nb.hasTop, nb.hasLeft);
      }
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          const int px = 4 * bx + x;
          const int py = 4 * by + y;
          set(px, py, mode == kChromaVertical ? nb.top[px] : mode == kChromaHorizontal ? nb.left[py] : dc);
        }
      }
    }
  }
}

LumaChoice ChooseLumaMode(const ConstPicture& input, int mbX, int mbY) {
  const auto choice =
      BestMode(kLumaNeeds, {kLumaDc, kLumaVertical, kLumaHorizontal, kLumaPlane}, mbX, mbY, [&](LumaMode mode) {
        LumaPrediction prediction;
        PredictLuma(input, mbX, mbY, mode, prediction);
        int sad = 0;
        for (int b = 0; b < 16; ++b) {
          sad += BlockSad(input, 0, mbX * 16 + (b % 4) * 4, mbY * 16 + (b / 4) * 4, prediction[b]);
        }
        return sad;
      });
  return {choice.mode, choice.sad};
}

ChromaMode ChooseChromaMode(const ConstPicture& input, int mbX, int mbY) {
  const auto sadOf = [&](ChromaMode mode) {
    ChromaPrediction prediction[2];
    PredictChroma(input, mbX, mbY, mode, prediction);
    int sad = 0;
    for (int c = 0; c < 2; ++c) {
      for (int b = 0; b < 4; ++b) {
        sad += BlockSad(input, 1 + c, mbX * 8 + (b % 2) * 4, mbY * 8 + (b / 2) * 4, prediction[c][b]);
      }
    }
    return sad;
  };
  const auto choice = BestMode(kChromaNeeds, {kChromaDc, kChromaHorizontal, kChromaVertical, kChromaPlane}, mbX, mbY,
                               sadOf);
  return choice.mode;
}

}  // namespace cardmodel
