#include "driver/images/chip_images.h"

namespace capdrv::images {

namespace {

// A microcode image: a magic word, the word count, the program body and a
// check word (the XOR of every word before it).
template <size_t N>
constexpr std::array<uint32_t, N> Microcode(uint32_t magic, uint32_t seed) {
  std::array<uint32_t, N> words{};
  words[0] = magic;
  words[1] = static_cast<uint32_t>(N);
  uint32_t state = seed;
  for (size_t i = 2; i + 1 < N; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    words[i] = state;
  }
  uint32_t check = 0;
  for (size_t i = 0; i + 1 < N; ++i) check ^= words[i];
  words[N - 1] = check;
  return words;
}

}  // namespace

constexpr std::array<uint32_t, kFirstMicrocodeWords> kFirstMicrocode =
    Microcode<kFirstMicrocodeWords>(0x314D435Au, 0x6B8B4567u);
constexpr std::array<uint32_t, kSecondMicrocodeWords> kSecondMicrocode =
    Microcode<kSecondMicrocodeWords>(0x324D435Au, 0x327B23C6u);

// Per bank: control, brightness, contrast, sharpness, saturation (2), hue,
// horizontal delay, vertical delay, lines / 4, pixels / 4, sync level, colour
// killer, gain control, chroma gain, reserved.
const uint8_t kDecoderBank625[kBankBytes] = {0x82, 0x80, 0x80, 0x01, 0x80, 0x80, 0x00, 0x0F,
                                             0x17, 0x90, 0xB4, 0x3C, 0x20, 0xC0, 0x4A, 0x00};
const uint8_t kDecoderBank525[kBankBytes] = {0x81, 0x80, 0x80, 0x01, 0x80, 0x80, 0x00, 0x0F,
                                             0x12, 0x78, 0xB4, 0x3C, 0x20, 0xC0, 0x44, 0x00};
const uint8_t (&kDecoderBankStart)[kBankBytes] = kDecoderBank625;

// Clock, output format and port set-up.
const uint8_t kDecoderStartPairs1[kStartPairs1][2] = {
    {0x40, 0x00}, {0x41, 0xD8}, {0x42, 0x00}, {0x43, 0x08}, {0x44, 0x11}, {0x45, 0x20}, {0x46, 0x00},
    {0x47, 0x3F}, {0x48, 0x00}, {0x49, 0x10}, {0x4A, 0x32}, {0x4B, 0x54}, {0x4C, 0x76}, {0x4D, 0x00},
    {0x4E, 0x05}, {0x4F, 0x00}, {0x50, 0xE4}, {0x51, 0x00}, {0x52, 0x88}, {0x53, 0x01}};
// Scaler and filter coefficients.
const uint8_t kDecoderStartBlock1[kStartBlock1] = {0x00, 0x02, 0x08, 0x12, 0x1F, 0x2D, 0x38, 0x3F,
                                                   0x3F, 0x38, 0x2D, 0x1F, 0x12, 0x08, 0x02, 0x00,
                                                   0x10, 0x20, 0x10, 0x00};
// Audio clock and gain.
const uint8_t kDecoderStartPairs2[kStartPairs2][2] = {{0x60, 0x01}, {0x61, 0x40}, {0x62, 0x1F},
                                                      {0x63, 0x80}, {0x64, 0x00}, {0x65, 0x07}};
// Output pin drive.
const uint8_t kDecoderStartBlock2[kStartBlock2] = {0x55, 0x55, 0x00, 0x00, 0x0F, 0x01};
// Run: reset released, outputs on.
const uint8_t kDecoderStartPairs3[kStartPairs3][2] = {{0x7E, 0x00}, {0x7F, 0x01}, {0x54, 0x01}};

}  // namespace capdrv::images
