// The preview DMA: while it is on (bit 4 of the enable mask 0x18004) each
// picture that a channel c with bit c of 0xC004 captures goes into the host's
// memory, into the preview buffer that bit c of 0x18010 names (its physical
// address in 0x18100 + 8c, or 0x18104 + 8c for the second buffer), in the
// preview size its registers give; the chip then flips that bit and sets bit
// c of 0x18008 (preview done).
//
// The size: bit c of 0xC008 clear gives the full picture, set with the
// channel's two bits of 0xC020 (channels 0-7, bits 2c) or 0xC024 (8-15) at 0
// half its lines, at 3 (or 2) the half and at 1 the quarter of 704 pixels and
// of its lines. Full and half-line pictures are 704 wide when the channel's
// port (c / 4) has 2 in its bits 2p of 0x18044, else 720. Bit 12 of 0x18044
// says 525 lines (480), otherwise 625 (576). The buffer holds the luma, then
// the U and the V plane; a half-line picture of the full width has its
// chroma after a luma area of twice its height. Each output pixel is the
// first source pixel of the area it covers; pictures 704 or less wide take
// the 704 pixels in the middle of the 720 captured.
#pragma once

#include <cstdint>
#include <vector>

#include "cardmodel/input_picture.h"

namespace cardmodel {

struct PreviewShape {
  int width = 720;
  int height = 576;
  bool chromaAfterDoubleLuma = false;
};

class PreviewDma {
 public:
  static constexpr uint32_t kEnableBit = 1u << 4;  // of 0x18004
  static constexpr uint32_t kChannels = 0xC004;
  static constexpr uint32_t kReduced = 0xC008;
  static constexpr uint32_t kScaleLow = 0xC020;
  static constexpr uint32_t kScaleHigh = 0xC024;
  static constexpr uint32_t kBufferAddresses = 0x18100;
  static constexpr uint32_t kPortModes = 0x18044;
  static constexpr uint32_t kFillingBits = 0x18010;

  // The channels whose captured pictures go to the host now.
  static uint32_t ActiveMask(uint32_t enableMask, const uint32_t* registers);
  static PreviewShape ShapeOf(int channel, const uint32_t* registers);
  // The bytes the chip writes for picture in that shape, from offset 0 of the
  // buffer (with the gap of a half-line picture's chroma).
  static std::vector<uint8_t> Bytes(const InputPicture& picture, const PreviewShape& shape);
  // The same into out, whose storage a caller reuses from picture to picture.
  static void Write(const InputPicture& picture, const PreviewShape& shape, std::vector<uint8_t>& out);
};

}  // namespace cardmodel
