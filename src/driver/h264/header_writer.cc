/*
 * Builds each header in a fresh BitWriter over the caller's buffer: first the start code and NAL
 * header, then the syntax elements in bitstream order. The parameter sets end with the RBSP
 * trailing bits and report their padded length. The slice header stops at its last element and
 * reports the unpadded bit count, so slice data can continue mid-byte.
 */
#include "driver/h264/header_writer.h"

#include "driver/h264/bit_writer.h"

namespace capdrv {

namespace {

constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kNalIdrSlice = 5;
constexpr uint8_t kNalSlice = 1;
constexpr uint32_t kProfileBaseline = 66;
constexpr uint32_t kLevel30 = 30;
// Both log2 values are stored minus 4, so frame_num and pic_order_cnt_lsb are each 15 bits wide.
constexpr uint32_t kLog2MaxFrameNumMinus4 = 11;
constexpr uint32_t kLog2MaxPocLsbMinus4 = 11;
constexpr uint32_t kFrameNumBits = kLog2MaxFrameNumMinus4 + 4;
constexpr uint32_t kPocLsbBits = kLog2MaxPocLsbMinus4 + 4;
constexpr uint32_t kSliceTypeP = 0;
constexpr uint32_t kSliceTypeI = 2;

}  // namespace

uint32_t WriteSps(uint8_t* buffer, uint32_t width, uint32_t height) {
  BitWriter w = MakeBitWriter(buffer);
  StartUnit(w, kNalSps);
  PutBits(w, kProfileBaseline, 8);
  PutBits(w, 0, 1);  // constraint_set0_flag
  PutBits(w, 0, 1);  // constraint_set1_flag
  PutBits(w, 0, 1);  // constraint_set2_flag
  PutBits(w, 0, 5);  // reserved_zero_5bits
  PutBits(w, kLevel30, 8);
  PutUe(w, 0);  // seq_parameter_set_id
  PutUe(w, kLog2MaxFrameNumMinus4);
  PutUe(w, 0);  // pic_order_cnt_type
  PutUe(w, kLog2MaxPocLsbMinus4);
  PutUe(w, 1);       // num_ref_frames
  PutBits(w, 0, 1);  // gaps_in_frame_num_value_allowed_flag
  // A 720 x 576 picture codes 44 and 35, and with those values the unit is 111 bits, padded to 112
  // bits (14 bytes).
  PutUe(w, width / 16 - 1);
  PutUe(w, height / 16 - 1);
  PutBits(w, 1, 1);  // frame_mbs_only_flag
  PutBits(w, 0, 1);  // direct_8x8_inference_flag
  PutBits(w, 0, 1);  // frame_cropping_flag
  PutBits(w, 0, 1);  // vui_parameters_present_flag
  PutTrailingBits(w);
  return w.bytesWritten * 8;
}

uint32_t WritePps(uint8_t* buffer, int32_t qp) {
  BitWriter w = MakeBitWriter(buffer);
  StartUnit(w, kNalPps);
  PutUe(w, 0);       // pic_parameter_set_id
  PutUe(w, 0);       // seq_parameter_set_id
  PutBits(w, 0, 1);  // entropy_coding_mode_flag: CAVLC
  PutBits(w, 0, 1);  // pic_order_present_flag
  PutUe(w, 0);       // num_slice_groups_minus1
  PutUe(w, 0);       // num_ref_idx_l0_active_minus1
  PutUe(w, 0);       // num_ref_idx_l1_active_minus1
  PutBits(w, 0, 1);  // weighted_pred_flag
  PutBits(w, 0, 2);  // weighted_bipred_idc
  // qp 28 gives se(2), written as 00100; qp 26 gives a single 1 bit.
  PutSe(w, qp - 26);  // pic_init_qp_minus26
  PutSe(w, qp - 26);  // pic_init_qs_minus26
  PutSe(w, 0);        // chroma_qp_index_offset
  PutBits(w, 0, 1);   // deblocking_filter_control_present_flag
  PutBits(w, 0, 1);   // constrained_intra_pred_flag
  PutBits(w, 0, 1);   // redundant_pic_cnt_present_flag
  PutTrailingBits(w);
  return w.bytesWritten * 8;
}

uint32_t WriteSliceHeader(uint8_t* buffer, uint32_t frameNum, uint32_t picOrderCntLsb,
                          int32_t sliceQpDelta, uint32_t sliceKind, uint32_t idr, uint32_t idrPicId) {
  const bool intra = sliceKind == kSliceKindI;
  // A non-zero idr other than 1 keeps NAL type 1 but still writes idr_pic_id and the IDR form of
  // the reference marking.
  const bool isIdr = idr == 1;
  BitWriter w = MakeBitWriter(buffer);
  StartUnit(w, isIdr ? kNalIdrSlice : kNalSlice);
  PutUe(w, 0);  // first_mb_in_slice
  PutUe(w, intra ? kSliceTypeI : kSliceTypeP);
  PutUe(w, 0);  // pic_parameter_set_id
  PutBits(w, frameNum, kFrameNumBits);
  if (idr != 0) PutUe(w, idrPicId);
  PutBits(w, picOrderCntLsb, kPocLsbBits);
  if (!intra) {
    PutBits(w, 0, 1);  // num_ref_idx_active_override_flag
    PutBits(w, 0, 1);  // ref_pic_list_reordering_flag_l0
  }
  PutBits(w, 0, 1);  // no_output_of_prior_pics_flag or adaptive_ref_pic_marking_mode_flag
  if (idr != 0) PutBits(w, 0, 1);  // long_term_reference_flag
  PutSe(w, sliceQpDelta);
  const uint32_t bits = BitsWritten(w);
  FlushBits(w);
  return bits;
}

}  // namespace capdrv
