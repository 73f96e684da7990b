// Step 5: a short moving test pattern at 352x288 (an IDR picture, then P
// pictures) encoded as the driver and the card do it, the Annex B stream cut
// into container frames and decoded back through the media codec library.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ZORV_MediaKit.h"
#include "demo_steps.h"
#include "h264cut/annexb_cut.h"
#include "i420_picture.h"
#include "road/picture_compare.h"
#include "support/card_stream_assembler.h"

namespace demo {

namespace {

using road::Psnr;

constexpr int kWidth = 352;
constexpr int kHeight = 288;
// Passed to the card's assembler as its quantiser, and printed in the summary.
constexpr int kQp = 28;
// The first picture is coded intra and the rest as P pictures. The P-bit average divides by
// kPictures - 1, so this must stay at least 2.
constexpr int kPictures = 8;

// A diagonal gradient with a ringed disc that moves right and down by t and a
// bar that sweeps down, in the video range 16-235.
Picture MovingPattern(int t) {
  Picture pic(kWidth, kHeight);
  // The disc's centre moves 9 pixels right and 4 down per picture. At t = 7 it is at (123, 108),
  // so the radius-40 disc stays inside the picture for all eight pictures.
  const int cx = 60 + 9 * t, cy = 80 + 4 * t, radius = 40;
  // The bar's top row wraps at the picture height. At t = 7 it is row 77; rows past the bottom
  // would be skipped by the row loop.
  const int barY = (11 * t) % kHeight;
  uint8_t* y = pic.Plane(0);
  for (int row = 0; row < kHeight; ++row) {
    for (int col = 0; col < kWidth; ++col) {
      // The gradient runs from 32 at the top-left to 32 + 638 * 150 / 640 = 181 at the
      // bottom-right.
      int v = 32 + (col + row) * 150 / (kWidth + kHeight);
      const int dx = col - cx, dy = row - cy;
      const int d2 = dx * dx + dy * dy;
      // Rings are 5 pixels wide: a distance of 7 gives 7 / 5 = 1, which is odd, so 200 - 90 = 110.
      // Distances 0 to 4 give 200.
      if (d2 < radius * radius) v = 200 - (static_cast<int>(std::sqrt(d2)) / 5 % 2) * 90;
      // This is applied after the disc, so the bar is drawn over it.
      if (row >= barY && row < barY + 4) v = 230;
      y[row * kWidth + col] = static_cast<uint8_t>(std::clamp(v, 16, 235));
    }
  }
  // The chroma planes are half size both ways. Doubling col and row maps each sample back to luma
  // coordinates for the disc test.
  for (int row = 0; row < kHeight / 2; ++row) {
    for (int col = 0; col < kWidth / 2; ++col) {
      const int dx = 2 * col - cx, dy = 2 * row - cy;
      const bool inDisc = dx * dx + dy * dy < radius * radius;
      pic.Plane(1)[row * (kWidth / 2) + col] = static_cast<uint8_t>(inDisc ? 90 : 128 + col / 8);
      pic.Plane(2)[row * (kWidth / 2) + col] = static_cast<uint8_t>(inDisc ? 180 : 128 - row / 8);
    }
  }
  return pic;
}

}  // namespace

bool RunCardEncoder() {
  zorv::test::CardStreamAssembler<Picture> card(kWidth, kHeight, kQp, 25);
  std::vector<Picture> inputs, reconstructions;
  Bytes annexB;
  uint64_t intraBits = 0, interBits = 0;
  for (int t = 0; t < kPictures; ++t) {
    inputs.push_back(MovingPattern(t));
    const zorv::test::EncodedPicture encoded = card.EncodeNext(inputs.back());
    if (encoded.encoderBits == 0) return Fail("the model encoder refused picture %d", t);
    (encoded.intra ? intraBits : interBits) += encoded.encoderBits;
    // Taken after each encode, so that reconstructions[t], inputs[t] and frames[t] all describe
    // the same picture.
    reconstructions.push_back(card.LastReconstruction());
    annexB.insert(annexB.end(), encoded.units.begin(), encoded.units.end());
  }
  // The decode loop compares by index, so each container frame must hold exactly one picture; the
  // count check below enforces this.
  const std::vector<Bytes> frames = zorv::h264cut::CutIntoFrames(annexB, 40);
  Say("encoded %d pictures of %dx%d at QP %d: IDR %llu bits, P %llu bits on average", kPictures, kWidth,
      kHeight, kQp, static_cast<unsigned long long>(intraBits),
      static_cast<unsigned long long>(interBits / (kPictures - 1)));
  Say("Annex B stream of %zu bytes cut into %zu container frames", annexB.size(), frames.size());
  if (frames.size() != kPictures) return Fail("expected %d frames", kPictures);

  void* decoder = nullptr;
  if (ZORV_VideoDec_Init(&decoder) != 0) return Fail("ZORV_VideoDec_Init");
  double lowest = INFINITY;
  int sameAsCard = 0;
  bool ok = true;
  for (int t = 0; ok && t < kPictures; ++t) {
    ZORV_VIDEO_PICTURE picture{};
    const int rc = ZORV_VideoDec_Decode(decoder, frames[t].data(), static_cast<int32_t>(frames[t].size()), &picture);
    const size_t bytes = inputs[t].bytes.size();
    // The size must equal the source picture's byte count, because both the PSNR and the memcmp
    // read that many bytes from picture.data.
    if (rc != 0 || picture.width != kWidth || picture.height != kHeight || picture.size != bytes) {
      ok = Fail("picture %d: decode %d, %ux%u", t, rc, picture.width, picture.height);
      break;
    }
    // Psnr is infinite for identical pictures, so lowest stays infinite only if every decoded
    // picture equals its source.
    lowest = std::min(lowest, Psnr(picture.data, inputs[t].bytes.data(), bytes));
    if (std::memcmp(picture.data, reconstructions[t].bytes.data(), bytes) == 0) ++sameAsCard;
  }
  ZORV_VideoDec_Release(decoder);
  if (!ok) return false;
  Say("decoded %d pictures; %d of them equal the card's reconstruction byte for byte", kPictures, sameAsCard);
  if (std::isinf(lowest)) {
    Say("PSNR against the source: inf (lossless: at this size the card sends I_PCM macroblocks)");
  } else {
    Say("lowest PSNR against the source: %.2f dB", lowest);
  }
  // Passing needs all eight pictures to equal the card's reconstructions and at least 30 dB; an
  // infinite PSNR also passes.
  return sameAsCard == kPictures && lowest >= 30.0;
}

}  // namespace demo
