// The chip's on-screen display as the encoder shows it: before a stream of a
// channel is encoded, each of its windows that is shown (bit 31 of its
// descriptor, bit w of register 0x228) is drawn from its blocks in chip
// memory. Descriptors lie at register 0x220 x 4 KiB (+ 0x800 for the sub
// streams) + 128 x channel + 12 x window: word 0 the position in 16-pixel
// units (bits 0-6, 7-13), the columns and block rows less one (bits 14-20,
// 21-27) and bit 8 of the area index (bit 28); word 1 bits 24-31 its low
// bits; word 2 bit 26 the reduced layout and bit 28 the sub streams' blocks.
// A block is 16 x 16 pixels: 16 bytes of the top band, then 16 of the bottom
// one; a band byte is a pixel column of 8 lines, low bit on top, and in each
// group of four bytes the columns lie in the order 2, 3, 0, 1 (byte i is
// column i ^ 2). Set pixels become white.
#pragma once

#include "cardmodel/input_picture.h"

namespace cardmodel {

class CardModel;

void DrawOsdWindows(CardModel& card, int channel, bool subStream, InputPicture* picture);

}  // namespace cardmodel
