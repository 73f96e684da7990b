// Data of the card that the driver loads at bring-up: the two microcode
// images and the external video decoder's start and bank values. The card
// model checks what reaches it against the same bytes.
//
// External decoder register map (each of its four channel banks is 16
// registers at 16 x bank): +0 input control (bit 7 input on, bits 0-1 the
// line standard: 1 = 525, 2 = 625), +1 brightness, +2 contrast, +3 sharpness,
// +4 and +5 colour saturation, +6 hue, +7 horizontal delay, +8 vertical delay,
// +9 active lines / 4, +10 active pixels / 4, +11 sync level, +12 colour
// killer, +13 gain control, +14 chroma gain, +15 reserved. Registers 0x40 and
// up are the chip's common set-up (clock, output format, ports).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace capdrv::images {

constexpr size_t kFirstMicrocodeWords = 1024;   // registers 0x2000-0x2FFC
constexpr size_t kSecondMicrocodeWords = 2048;  // memory window 0x2000-0x3FFF, page 0x80
extern const std::array<uint32_t, kFirstMicrocodeWords> kFirstMicrocode;
extern const std::array<uint32_t, kSecondMicrocodeWords> kSecondMicrocode;

constexpr size_t kBankBytes = 16;
extern const uint8_t kDecoderBank625[kBankBytes];
extern const uint8_t kDecoderBank525[kBankBytes];
// The banks at start: the 625-line values.
extern const uint8_t (&kDecoderBankStart)[kBankBytes];

// (register, value) pairs and blocks of the decoder's start-up, in the order
// they are sent.
constexpr size_t kStartPairs1 = 20, kStartBlock1 = 20, kStartPairs2 = 6, kStartBlock2 = 6,
                 kStartPairs3 = 3;
constexpr uint8_t kStartBlock1Register = 0xD0;
constexpr uint8_t kStartBlock2Register = 0xF0;
extern const uint8_t kDecoderStartPairs1[kStartPairs1][2];
extern const uint8_t kDecoderStartBlock1[kStartBlock1];
extern const uint8_t kDecoderStartPairs2[kStartPairs2][2];
extern const uint8_t kDecoderStartBlock2[kStartBlock2];
extern const uint8_t kDecoderStartPairs3[kStartPairs3][2];

// Bank register +0 as the images set it.
constexpr uint8_t kBankInputOn = 0x80;
constexpr uint8_t kBankStandardMask = 0x03;
constexpr uint8_t kBankStandard525 = 1;
constexpr uint8_t kBankStandard625 = 2;

}  // namespace capdrv::images
