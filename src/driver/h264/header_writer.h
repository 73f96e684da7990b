// The H.264 headers that the driver writes in front of the encoder's slice data:
// Baseline, level 3.0, one reference frame, 15-bit frame_num and
// pic_order_cnt_lsb, CAVLC, no VUI. Each writer fills a zeroed 16-byte buffer.
#pragma once

#include <cstdint>

namespace capdrv {

constexpr uint32_t kHeaderBufferBytes = 16;
constexpr uint32_t kSliceKindI = 2;

// Sequence parameter set for a width x height picture (whole macroblocks, no
// cropping); returns its length in bits, a multiple of 8.
uint32_t WriteSps(uint8_t* buffer, uint32_t width, uint32_t height);

// Picture parameter set with the initial QP; returns its length in bits, a multiple of 8.
uint32_t WritePps(uint8_t* buffer, int32_t qp);

// idr_pic_id of an IDR picture that does not follow another IDR picture. Two IDR
// pictures in a row must differ in it, so the caller passes 0 for the second,
// 1 for a third, and so on (0 also shortens the header by two bits).
constexpr uint32_t kUsualIdrPicId = 1;

// Slice header; slice kind 2 gives an I slice, any other a P slice; idr 1 gives an
// IDR unit, and any idr other than 0 writes idrPicId and the IDR form of the
// reference marking. Returns the length in bits without the zero padding of the
// last byte: the encoder continues the slice at that bit.
uint32_t WriteSliceHeader(uint8_t* buffer, uint32_t frameNum, uint32_t picOrderCntLsb,
                          int32_t sliceQpDelta, uint32_t sliceKind, uint32_t idr,
                          uint32_t idrPicId = kUsualIdrPicId);

}  // namespace capdrv
