// Uploading a 4:2:0 picture into locked surface memory: straight into YV12
// planes, or interleaved into YUY2. Every even width and height is copied
// exactly, touching nothing past a plane's or a row's width; an odd last row of
// a YUY2 surface (which has no chroma of its own here) is left as it is.
// Pictures of 8 MiB and more are written with streaming stores; smaller ones
// through the cache, where the blit that follows finds them.
#pragma once

#include <cstddef>
#include <cstdint>

// n / 16 blocks of 16 bytes with streaming stores (destination 16-byte
// aligned), then the rest of the n bytes with plain stores.
void CopyBlocks16(uint8_t* destination, const uint8_t* source, size_t n);

// Height rows of Y at the pitch, then height / 2 rows of V and height / 2 rows
// of U at half the pitch (the YV12 order).
void CopyYv12(uint8_t* destination, int32_t pitch, uint32_t width, uint32_t height, const uint8_t* y,
              const uint8_t* u, const uint8_t* v);

// Y0 U0 Y1 V0 ... two rows at a time; both rows of a pair share one chroma row.
void PackYuy2(uint8_t* destination, int32_t pitch, uint32_t width, uint32_t height, const uint8_t* y,
              const uint8_t* u, const uint8_t* v);
