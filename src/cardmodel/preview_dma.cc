/*
 * Models the preview DMA with three stateless pieces: which channels send previews, what shape
 * each preview takes, and the exact bytes written into a preview buffer. Register values come from
 * an array indexed by byte offset / 4. Write lays out luma, then U and V, decimating each plane by
 * taking the first source sample of each area. Where there is no source data, luma is filled with
 * black and chroma with no colour.
 */
#include "cardmodel/preview_dma.h"

#include <algorithm>
#include <cstring>

namespace cardmodel {

namespace {

constexpr int kMiddleWidth = 704;
constexpr uint32_t kLines525 = 1u << 12;
constexpr uint32_t kNarrowPort = 2;
constexpr uint8_t kBlack = 16;
constexpr uint8_t kNoColour = 128;

// registers must reach at least the highest offset read here, 0x18044.
uint32_t Reg(const uint32_t* registers, uint32_t offset) { return registers[offset / 4]; }

// One plane of the output from one plane of the source: each output pixel
// the first source pixel of its area, columns from firstColumn on.
void Decimate(const uint8_t* src, int srcWidth, int srcHeight, int firstColumn, int columnStep, uint8_t* out,
              int width, int height, uint8_t fill) {
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<int64_t>(y) * srcHeight / height);
    // With a column step of 1 and every column inside the source, the row is copied in one go.
    if (src && sy < srcHeight && columnStep == 1 && firstColumn + width <= srcWidth) {
      // Every column taken: the row as it stands.
      std::memcpy(out + static_cast<size_t>(y) * width, src + static_cast<size_t>(sy) * srcWidth + firstColumn,
                  static_cast<size_t>(width));
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const int sx = firstColumn + x * columnStep;
      // Samples outside the source, or a missing plane, take the fill value.
      out[static_cast<size_t>(y) * width + x] = (sx < srcWidth && sy < srcHeight && src)
                                                    ? src[static_cast<size_t>(sy) * srcWidth + sx]
                                                    : fill;
    }
  }
}

}  // namespace

uint32_t PreviewDma::ActiveMask(uint32_t enableMask, const uint32_t* registers) {
  // The low 16 bits select the channels, and only while the enable bit is set; otherwise no
  // channel is active.
  return (enableMask & kEnableBit) ? (Reg(registers, kChannels) & 0xFFFF) : 0;
}

PreviewShape PreviewDma::ShapeOf(int c, const uint32_t* registers) {
  const uint32_t modes = Reg(registers, kPortModes);
  const int lines = (modes & kLines525) ? 480 : 576;
  const int port = c / 4;
  // Each port of four channels has a 2-bit mode at bits 2p, and mode 2 narrows full pictures to
  // 704.
  const int fullWidth = ((modes >> (2 * port)) & 3) == kNarrowPort ? kMiddleWidth : 720;
  PreviewShape shape{fullWidth, lines, false};
  if (!((Reg(registers, kReduced) >> c) & 1)) return shape;
  // Each channel's scale is 2 bits wide, at bits 2c of the low register for channels 0-7 and bits
  // 2(c - 8) of the high one.
  const uint32_t scale = c < 8 ? (Reg(registers, kScaleLow) >> (2 * c)) & 3 : (Reg(registers, kScaleHigh) >> (2 * (c - 8))) & 3;
  switch (scale) {
    case 0:
      // Scale 0 keeps the width and halves the lines, and its chroma starts after twice the luma
      // area.
      return {fullWidth, lines / 2, true};
    case 1:
      // Scale 1 gives 176 x 144 at 576 lines; scales 2 and 3 give 352 x 288.
      return {kMiddleWidth / 4, lines / 4, false};
    default:
      return {kMiddleWidth / 2, lines / 2, false};
  }
}

std::vector<uint8_t> PreviewDma::Bytes(const InputPicture& picture, const PreviewShape& shape) {
  std::vector<uint8_t> out;
  Write(picture, shape, out);
  return out;
}

void PreviewDma::Write(const InputPicture& picture, const PreviewShape& shape, std::vector<uint8_t>& out) {
  const int w = shape.width;
  const int h = shape.height;
  const size_t luma = static_cast<size_t>(w) * h;
  // 720 x 288 gives a luma of 207360 bytes and puts the chroma at 414720.
  const size_t chromaAt = shape.chromaAfterDoubleLuma ? 2 * luma : luma;
  const size_t chromaPlane = static_cast<size_t>(w / 2) * (h / 2);
  // Every byte but the gap of a half-line picture is written below.
  out.resize(chromaAt + 2 * chromaPlane);
  // The gap between luma and chroma is black; the range is empty unless the shape asks for the
  // gap.
  std::fill(out.begin() + static_cast<ptrdiff_t>(luma), out.begin() + static_cast<ptrdiff_t>(chromaAt), kBlack);
  const int srcW = picture.width;
  const int srcH = picture.height;
  const bool middle = w <= kMiddleWidth;
  const int first = middle ? (srcW - kMiddleWidth) / 2 : 0;
  // Widths of 704 or less take the middle 704 columns at a step of 704 / w: 176 steps by 4 from
  // column 8 of a 720-wide source.
  const int step = middle ? kMiddleWidth / w : 1;
  const uint8_t* y = picture.data.empty() ? nullptr : picture.data.data();
  const uint8_t* u = y ? y + static_cast<size_t>(srcW) * srcH : nullptr;
  // The planes are assumed packed back to back with no stride; empty data makes every plane null
  // and so fill only.
  const uint8_t* v = u ? u + static_cast<size_t>(srcW / 2) * (srcH / 2) : nullptr;
  Decimate(y, srcW, srcH, first, step, out.data(), w, h, kBlack);
  // Chroma uses half the first column and the same step, since both the source and output widths
  // are halved.
  Decimate(u, srcW / 2, srcH / 2, first / 2, step, out.data() + chromaAt, w / 2, h / 2, kNoColour);
  Decimate(v, srcW / 2, srcH / 2, first / 2, step, out.data() + chromaAt + chromaPlane, w / 2, h / 2, kNoColour);
}

}  // namespace cardmodel
