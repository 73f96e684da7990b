// What the encoder scheduler and the stream ring do for one picture, for tests that
// check the driver's headers and the model encoder together before the scheduler
// exists: parameter sets, slice header, the encode with the register values the
// driver programs, the join of header and encoder output at bit r, emulation
// prevention, three zero bytes and rounding to words.
#pragma once

#include <cstdint>
#include <vector>

#include "cardmodel/encoder/slice_encoder.h"
#include "h264/test_picture.h"

namespace h264test {

using Bytes = std::vector<uint8_t>;

// How the joined header words reach the ring. kAsIs copies them unchanged;
// kContinued runs emulation prevention over them too (after the NAL header byte)
// and carries the zero count into the payload, so that no start code can appear
// across the join.
enum class HeaderCopy { kAsIs, kContinued };

struct EncodedPicture {
  Bytes units;            // SPS and PPS when sent, then the slice unit
  uint32_t headerBits;    // slice header length
  uint32_t encoderBits;   // what the chip reported
  bool intra;
};

class StreamAssembler {
 public:
  StreamAssembler(int width, int height, int qp, int gopLength, HeaderCopy copy = HeaderCopy::kContinued,
                  uint32_t bitCap = cardmodel::kMaxSliceBits);

  // Encodes the next picture: an IDR picture (with SPS and PPS) at each GOP start.
  EncodedPicture EncodeNext(const I420& input, int pictureQp);
  EncodedPicture EncodeNext(const I420& input) { return EncodeNext(input, qp_); }
  // The model's reconstruction of the last picture: what a decoder must show.
  const I420& LastReconstruction() const { return recon_[toggle_]; }

  static Bytes SliceUnit(const uint8_t* headerBuffer, uint32_t headerBits, const uint8_t* encoderBuffer,
                         uint32_t encoderBits, HeaderCopy copy);

 private:
  int width_;
  int height_;
  int qp_;
  int gopLength_;
  HeaderCopy copy_;
  int gopCountdown_ = 0;
  uint32_t frameNum_ = 0;
  int toggle_ = 0;
  I420 recon_[2];
  Bytes encoderBuffer_;
  cardmodel::SliceEncoder encoder_;
};

}  // namespace h264test
