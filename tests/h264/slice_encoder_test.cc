/*
 * Tests cardmodel's slice encoder in three ways. It checks how parameters are read from register
 * values, that the same slice data is written after a header of any bit length, and that sizes,
 * QPs and buffers it cannot handle are refused. The offset test encodes at offset 0 to get a base,
 * encodes again at offsets 1 to 31, and compares the bits shifted by the offset.
 */
#include "cardmodel/encoder/slice_encoder.h"

#include <gtest/gtest.h>

#include "h264/test_picture.h"

namespace {

TEST(SliceEncoder, TakesItsInputsFromTheRegisterValues) {
  // The first value holds the width in macroblocks above bit 8 and the height below. Second value
  // 8 gives an intra picture and 0xBF does not. The third, without its 0x8000, holds header bits
  // above bit 8 and the QP below, so 17 << 8 | 28 gives 17 and 28.
  const auto i = cardmodel::EncodeParamsFromRegisters(44 << 8 | 36, 8, 0x8000 + (17 << 8 | 28));
  EXPECT_EQ(i.widthMbs, 44u);
  EXPECT_EQ(i.heightMbs, 36u);
  EXPECT_TRUE(i.intra);
  EXPECT_EQ(i.headerBits, 17u);
  EXPECT_EQ(i.qp, 28u);
  const auto p = cardmodel::EncodeParamsFromRegisters(5 << 8 | 3, 0xBF, 0x8000 + (0 << 8 | 51));
  EXPECT_FALSE(p.intra);
  EXPECT_EQ(p.headerBits, 0u);
  EXPECT_EQ(p.qp, 51u);
}

// The slice data is the same bits wherever the header ends.
TEST(SliceEncoder, ContinuesTheHeaderAtAnyBitOffset) {
  const h264test::I420 input = h264test::MovingPattern(176, 144, 3);
  h264test::I420 reference(176, 144);
  std::vector<uint8_t> first(cardmodel::kSliceBufferBytes);
  cardmodel::SliceEncoder encoder;
  for (uint32_t qp : {30u, 36u}) {  // I_PCM, then lossy coding without byte alignment
    for (bool intra : {true, false}) {
      h264test::I420 recon(176, 144);
      // The offset-0 run supplies the bit count and bit pattern that each later offset is compared
      // with.
      const uint32_t base = encoder.Encode({11, 9, intra, 0, qp}, input.View(), reference.View(), recon.MutableView(),
                                           first.data(), first.size());
      ASSERT_GT(base, 0u);
      for (uint32_t r = 1; r < 32; ++r) {
        std::vector<uint8_t> out(cardmodel::kSliceBufferBytes);
        const uint32_t bits = encoder.Encode({11, 9, intra, r, qp}, input.View(), reference.View(),
                                             recon.MutableView(), out.data(), out.size());
        // The first r bits are left for the header and must come out as zeros.
        for (uint32_t i = 0; i < r; ++i) EXPECT_EQ((out[i / 8] >> (7 - i % 8)) & 1, 0) << r;
        // The byte alignment of I_PCM samples moves with r, so compare the syntax
        // only for offsets that keep it.
        if (qp > cardmodel::kPcmMaxQp || r % 8 == 0) {
          // Without I_PCM, or with its alignment unchanged at whole-byte offsets, the data is the
          // base shifted by r and is exactly r bits longer.
          ASSERT_EQ(bits, base + r);
          for (uint32_t i = 0; i < base; ++i) {
            ASSERT_EQ((out[(i + r) / 8] >> (7 - (i + r) % 8)) & 1, (first[i / 8] >> (7 - i % 8)) & 1) << r << " " << i;
          }
        } else {
          // Otherwise only bounds are checked: at most 7 bits fewer, and at most 7 more for each
          // of the 11 x 9 = 99 macroblocks' alignment padding.
          EXPECT_GE(bits, base + r - 7);
          EXPECT_LE(bits, base + r + 7 * 99);
        }
      }
    }
  }
}

TEST(SliceEncoder, RefusesWhatTheChipCannotEncode) {
  // A 32x32 picture is 2 x 2 macroblocks.
  const h264test::I420 input(32, 32);
  h264test::I420 recon(32, 32);
  std::vector<uint8_t> out(cardmodel::kSliceBufferBytes);
  cardmodel::SliceEncoder encoder;
  // A refusal returns 0 bits. Refused here are a width of zero macroblocks, QP 52 beyond the 0 to
  // 51 range, and a 1024-byte output buffer; the same picture at QP 28 with the full buffer
  // encodes.
  EXPECT_EQ(encoder.Encode({0, 2, true, 0, 28}, input.View(), input.View(), recon.MutableView(), out.data(), out.size()), 0u);
  EXPECT_EQ(encoder.Encode({2, 2, true, 0, 52}, input.View(), input.View(), recon.MutableView(), out.data(), out.size()), 0u);
  EXPECT_EQ(encoder.Encode({2, 2, true, 0, 28}, input.View(), input.View(), recon.MutableView(), out.data(), 1024), 0u);
  EXPECT_GT(encoder.Encode({2, 2, true, 0, 28}, input.View(), input.View(), recon.MutableView(), out.data(), out.size()), 0u);
}

}  // namespace
