#include "driver/h264/header_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bits(const uint8_t* buffer, uint32_t from, uint32_t to) {
  std::string s;
  for (uint32_t i = from; i < to; ++i) s += ((buffer[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

TEST(HeaderWriter, SpsOf704x576) {
  uint8_t buffer[16] = {};
  const uint32_t bits = capdrv::WriteSps(buffer, 704, 576);
  EXPECT_EQ(bits, 14u * 8);
  EXPECT_EQ((bits + 31) / 32 * 4, 16u);  // the caller stores 16 bytes
  const uint8_t expected[] = {0, 0, 0, 1, 0x27, 66, 0, 30};
  for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(buffer[i], expected[i]) << i;
  // sps id, log2_max_frame_num_minus4 11, poc type 0, log2_max_poc_lsb_minus4 11,
  // one reference frame, no gaps, 43 and 35 macroblocks minus one, frame_mbs_only,
  // no direct 8x8 inference, no cropping, no VUI, stop bit.
  EXPECT_EQ(Bits(buffer, 64, 64 + 47),
            "1" "0001100" "1" "0001100" "010" "0" "00000101100" "00000100100" "1" "0" "0" "0" "1");
  EXPECT_EQ(buffer[14], 0);
  EXPECT_EQ(buffer[15], 0);
}

TEST(HeaderWriter, EverySpsAndPpsFitsSixteenBytes) {
  const uint32_t sizes[][2] = {{88, 60},   {176, 120}, {352, 120}, {352, 240}, {704, 240}, {720, 240},
                               {704, 480}, {720, 480}, {88, 72},   {176, 144}, {352, 144}, {352, 288},
                               {704, 288}, {720, 288}, {704, 576}, {720, 576}, {360, 120}};
  for (const auto& size : sizes) {
    uint8_t buffer[16] = {};
    const uint32_t bits = capdrv::WriteSps(buffer, size[0], size[1]);
    EXPECT_EQ(bits % 8, 0u);
    EXPECT_LE((bits + 31) / 32 * 4, 16u) << size[0] << "x" << size[1];
  }
  for (int qp = 0; qp <= 51; ++qp) {
    uint8_t buffer[16] = {};
    EXPECT_LE((capdrv::WritePps(buffer, qp) + 31) / 32 * 4, 16u) << qp;
  }
}

TEST(HeaderWriter, PpsCodesTheInitialQp) {
  uint8_t buffer[16] = {};
  const uint32_t bits = capdrv::WritePps(buffer, 28);
  EXPECT_EQ(buffer[4], 0x28);
  // ids, CAVLC, no poc flag, one slice group, one reference each list, no weighting,
  // qp and qs +2, chroma offset 0, three flags off, stop bit.
  EXPECT_EQ(Bits(buffer, 40, bits), "1" "1" "0" "0" "1" "1" "1" "0" "00" "00100" "00100" "1" "0" "0" "0" "1" "0000000");
}

TEST(HeaderWriter, IdrSliceHeaderIs81Bits) {
  uint8_t buffer[16] = {};
  const uint32_t bits = capdrv::WriteSliceHeader(buffer, 0, 0, 0, capdrv::kSliceKindI, 1);
  EXPECT_EQ(bits, 81u);
  EXPECT_EQ(buffer[4], 0x25);
  EXPECT_EQ(Bits(buffer, 40, 81), "1" "011" "1" "000000000000000" "010" "000000000000000" "0" "0" "1");
  EXPECT_EQ(buffer[10] & 0x7F, 0);  // 11 bytes, the last with its low 7 bits zero
  for (int i = 11; i < 16; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

TEST(HeaderWriter, BackToBackIdrPicturesDifferInIdrPicId) {
  // Two IDR pictures in a row: the second carries idr_pic_id 0 (one bit), so a
  // decoder sees two pictures, not the same one twice.
  uint8_t first[16] = {};
  uint8_t second[16] = {};
  EXPECT_EQ(capdrv::WriteSliceHeader(first, 0, 0, 0, capdrv::kSliceKindI, 1, capdrv::kUsualIdrPicId), 81u);
  const uint32_t bits = capdrv::WriteSliceHeader(second, 0, 0, 0, capdrv::kSliceKindI, 1, 0);
  EXPECT_EQ(bits, 79u);
  EXPECT_EQ(Bits(first, 60, 63), "010");  // after first_mb, slice_type, pps id and frame_num
  EXPECT_EQ(Bits(second, 40, 79), "1" "011" "1" "000000000000000" "1" "000000000000000" "0" "0" "1");
  // P slices write no idr_pic_id whatever is passed.
  uint8_t p[16] = {};
  uint8_t q[16] = {};
  EXPECT_EQ(capdrv::WriteSliceHeader(p, 1, 2, 0, 3, 0, 0), capdrv::WriteSliceHeader(q, 1, 2, 0, 3, 0));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], q[i]) << i;
}

TEST(HeaderWriter, PSliceHeaderCarriesTheOverrideReorderingAndMarkingFlags) {
  uint8_t buffer[16] = {};
  const uint32_t bits = capdrv::WriteSliceHeader(buffer, 5, 10, -3, 3, 0);
  EXPECT_EQ(buffer[4], 0x21);
  // first_mb 0, slice_type 0, pps 0, frame_num 5, poc 10, three flags, qp delta -3.
  EXPECT_EQ(Bits(buffer, 40, bits), "1" "1" "1" "000000000000101" "000000000001010" "0" "0" "0" "00111");
  EXPECT_EQ(bits, 40u + 3 + 15 + 15 + 3 + 5);
}

TEST(HeaderWriter, FrameNumAndPocKeepTheirLow15Bits) {
  uint8_t a[16] = {};
  uint8_t b[16] = {};
  capdrv::WriteSliceHeader(a, 0x8003, 0x10006, 0, 3, 0);
  capdrv::WriteSliceHeader(b, 3, 6, 0, 3, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], b[i]) << i;
}

}  // namespace
