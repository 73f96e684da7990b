/*
 * Draws the chip's on-screen display windows onto a picture. For each window enabled in the shown
 * register, a 12-byte descriptor is read from chip memory and decoded into position, size, area
 * and a layout offset. Each 16 x 16 block of 1-bit pixels is then read, and its set pixels are
 * painted white with neutral chroma, clipped to the picture.
 */
#include "cardmodel/osd_overlay.h"

#include "cardmodel/card_model.h"
#include "zorv_le.h"

namespace cardmodel {

namespace {

constexpr uint32_t kTableRegister = 0x220;
constexpr uint32_t kShownRegister = 0x228;
constexpr uint32_t kShown = 1u << 31;
constexpr uint8_t kWhite = 255;
constexpr uint8_t kNeutral = 128;
constexpr int kWindows = 8;

struct Window {
  int x, y, columns, rows;
  uint64_t area;
  uint64_t blockOffset;
};

Window WindowOf(const uint32_t w[3]) {
  const bool reduced = w[2] >> 26 & 1;
  // Reduced and sub together choose the block offset: 0, 8192, 2048 or 10240.
  const bool sub = w[2] >> 28 & 1;
  return {static_cast<int>(w[0] & 0x7F) * 16,
          static_cast<int>(w[0] >> 7 & 0x7F) * 16,
          static_cast<int>(w[0] >> 14 & 0x7F) + 1,
          static_cast<int>(w[0] >> 21 & 0x7F) + 1,
          (w[0] >> 28 & 1) << 8 | w[1] >> 24,
          reduced ? (sub ? 10240u : 2048u) : (sub ? 8192u : 0u)};
}

void SetWhite(InputPicture* p, int x, int y) {
  // Pixels outside the picture are dropped, so windows may run past its edges.
  if (x < 0 || y < 0 || x >= p->width || y >= p->height) return;
  MutablePicture m = p->MutableView();
  m.plane[0][y * m.stride[0] + x] = kWhite;
  // Chroma is at half resolution, so a white pixel also neutralises the chroma sample its 2 x 2
  // group shares.
  m.plane[1][(y / 2) * m.stride[1] + x / 2] = kNeutral;
  m.plane[2][(y / 2) * m.stride[2] + x / 2] = kNeutral;
}

void DrawBlock(const uint8_t block[32], int left, int top, InputPicture* picture) {
  for (int half = 0; half < 2; ++half) {
    for (int column = 0; column < 16; ++column) {
      const uint8_t bits = block[16 * half + column];
      for (int line = 0; line < 8; ++line) {
        // Byte column c draws pixel column c ^ 2: byte 0 goes to column 2 and byte 2 to column 0.
        if (bits >> line & 1) SetWhite(picture, left + (column ^ 2), top + 8 * half + line);
      }
    }
  }
}

}  // namespace

void DrawOsdWindows(CardModel& card, int channel, bool subStream, InputPicture* picture) {
  // The register gives the table's base in 4 KiB pages; sub streams use the second half of the
  // page.
  const uint64_t table = uint64_t{card.Peek(kTableRegister)} << 12 | (subStream ? 0x800 : 0);
  const uint32_t shown = card.Peek(kShownRegister);
  for (int w = 0; w < kWindows; ++w) {
    // A window needs both its bit in the shown register and bit 31 of its descriptor.
    if (!(shown >> w & 1)) continue;
    uint8_t raw[12];
    // 128 bytes per channel and 12 bytes per window descriptor.
    card.ReadChipMemory(table + 128 * static_cast<uint64_t>(channel) + 12 * w, raw, sizeof raw);
    uint32_t words[3];
    for (int i = 0; i < 3; ++i) words[i] = zorv::LoadLE32(raw + 4 * i);
    if (!(words[0] & kShown)) continue;
    const Window win = WindowOf(words);
    for (int r = 0; r < win.rows; ++r) {
      for (int j = 0; j < win.columns; ++j) {
        uint8_t block[32];
        // The sum counts 32-bit words and is turned into bytes: 16384 words per area, 2048 per
        // block row and 16 per block. Area 1 with every other term 0 reads byte 65536.
        card.ReadChipMemory(4 * (win.area * 16384 + r * 2048 + j * 16 + win.blockOffset), block, sizeof block);
        DrawBlock(block, win.x + 16 * j, win.y + 16 * r, picture);
      }
    }
  }
}

}  // namespace cardmodel
