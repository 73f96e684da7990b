// MSB-first bit writer with Exp-Golomb codes for the H.264 headers that the driver
// writes itself. It runs inside the encoder scheduler at dispatch level: no
// allocation, and the callers' 16-byte buffers hold every header it produces.
#pragma once

#include <cstdint>

namespace capdrv {

struct BitWriter {
  uint8_t* buffer;
  uint32_t capacity;     // 16; kept for the record, the writer never consults it
  uint32_t bytesWritten;
  uint32_t accumulator;  // bits fill from the top
  uint32_t freeBits;     // 32 when the accumulator is empty
};

// Starts a writer on `buffer`; the caller then stores the start code and NAL
// header byte with StartUnit.
BitWriter MakeBitWriter(uint8_t* buffer);

// Stores 00 00 00 01 and the NAL header byte (nal_ref_idc 1) directly into the buffer.
void StartUnit(BitWriter& writer, uint8_t nalUnitType);

// Appends the low n bits of value (n < 32; 32 also works), most significant first;
// returns n.
uint32_t PutBits(BitWriter& writer, uint32_t value, uint32_t n);

// Unsigned Exp-Golomb code of v; returns the bits written.
uint32_t PutUe(BitWriter& writer, uint32_t v);

// Maps a signed value onto the unsigned Exp-Golomb codes: v > 0 -> 2v - 1, v <= 0 -> -2v.
uint32_t MapSigned(int32_t v);

// Signed Exp-Golomb code: PutUe of MapSigned(v).
uint32_t PutSe(BitWriter& writer, int32_t v);

// A 1 bit, then FlushBits; returns 1 + the padding bits.
uint32_t PutTrailingBits(BitWriter& writer);

// Writes the accumulator's remaining whole bytes, the last padded with zero bits,
// and empties it; returns the padding bits.
uint32_t FlushBits(BitWriter& writer);

// Bits written so far, counting what still sits in the accumulator.
uint32_t BitsWritten(const BitWriter& writer);

}  // namespace capdrv
