/*
 * Builds one H.264 access unit per call from the driver's header writers and the model encoder. On
 * an intra picture, when the countdown reaches zero and restarts at gopLength_, the SPS and PPS
 * come first. Every picture then gets a slice header and the register values the driver would
 * program, and the model encoder runs with two reconstruction buffers that swap roles each
 * picture. SliceUnit splices the header's partial last word with the encoder's first word and
 * escapes the result. frameNum_ restarts at 0 on each intra picture and grows by one after every
 * picture.
 */
#include "h264/stream_assembler.h"

#include <cstring>

#include "driver/h264/emulation_prevention.h"
#include "driver/h264/header_writer.h"

namespace h264test {

namespace {

// The writer reports bits, but the set is copied in whole 32-bit words, so the tail comes from the
// zeroed buffer. For example, 70 bits gives (70 + 31) / 32 = 3 words, which is 12 bytes.
void AppendParameterSet(Bytes& out, const uint8_t* buffer, uint32_t bits) {
  const uint32_t bytes = (bits + 31) / 32 * 4;
  out.insert(out.end(), buffer, buffer + bytes);
}

// Words are read and written big-endian so that the bit order in a word matches the order in the
// byte stream.
uint32_t LoadBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

StreamAssembler::StreamAssembler(int width, int height, int qp, int gopLength, HeaderCopy copy, uint32_t bitCap)
    : width_(width), height_(height), qp_(qp), gopLength_(gopLength), copy_(copy),
      encoderBuffer_(cardmodel::kSliceBufferBytes), encoder_(bitCap) {
  // The reconstructions cover whole macroblocks only. For example, 100 x 70 gives 96 x 64.
  const int w = width / 16 * 16;
  const int h = height / 16 * 16;
  recon_[0] = I420(w, h);
  recon_[1] = I420(w, h);
}

Bytes StreamAssembler::SliceUnit(const uint8_t* headerBuffer, uint32_t headerBits, const uint8_t* encoderBuffer,
                                 uint32_t encoderBits, HeaderCopy copy) {
  // Join: the encoder's first word, without its first r bits, completes word w.
  const uint32_t w = headerBits / 32;
  const uint32_t r = headerBits % 32;
  uint8_t header[capdrv::kHeaderBufferBytes];
  std::memcpy(header, headerBuffer, sizeof header);
  // Word w of the header holds its last r bits at the top and zeros below. The mask drops the
  // encoder's first r bits, so OR-ing the two fills word w exactly. For r = 5 the encoder keeps
  // its low 27 bits.
  const uint32_t first = LoadBE32(encoderBuffer) & (r == 0 ? 0xFFFFFFFFu : 0xFFFFFFFFu >> r);
  StoreBE32(header + 4 * w, LoadBE32(header + 4 * w) | first);
  // The header runs through the joined word w. The payload therefore starts at the encoder's
  // second word, encoderBuffer + 4.
  const uint32_t headerBytes = 4 * w + 4;
  // The payload is rounded up to whole words and kept to 20 bits. For example, 100 bits gives 132
  // / 32 = 4 words, which is 16 bytes. payloadBytes then drops the first word, already joined,
  // leaving 12.
  const uint32_t payloadLength = ((encoderBits + 32) / 32 * 4) & 0xFFFFF;

  const uint32_t payloadBytes = payloadLength - 4;
  // The buffer is zero-filled and sized beyond the raw bytes to leave room for the escape bytes
  // both InsertEmulationPrevention calls add. Every byte past length stays zero.
  Bytes unit(headerBytes * 2 + payloadBytes * 3 / 2 + 1024, 0);
  size_t length;
  unsigned zeros = 0;
  if (copy == HeaderCopy::kAsIs) {
    std::memcpy(unit.data(), header, headerBytes);
    length = headerBytes;
  } else {
    constexpr uint32_t kStartAndNalHeader = 5;
    std::memcpy(unit.data(), header, kStartAndNalHeader);
    length = kStartAndNalHeader + capdrv::InsertEmulationPrevention(unit.data() + kStartAndNalHeader,
                                                                    header + kStartAndNalHeader,
                                                                    headerBytes - kStartAndNalHeader);
    // The count of trailing zero bytes in the escaped header is passed on to the payload's
    // escaping. A zero run that crosses the join is then still counted. In the kAsIs path the
    // count stays 0.
    zeros = capdrv::TrailingZeroBytes(unit.data(), length);
  }
  length += capdrv::InsertEmulationPrevention(unit.data() + length, encoderBuffer + 4, payloadBytes, zeros);
  // Three zero bytes follow the unit (already zero); its length is rounded to words.
  unit.resize((length + 3) / 4 * 4);
  return unit;
}

EncodedPicture StreamAssembler::EncodeNext(const I420& input, int pictureQp) {
  EncodedPicture result{};
  const bool intra = --gopCountdown_ <= 0;
  if (intra) {
    gopCountdown_ = gopLength_;
    frameNum_ = 0;
    uint8_t sps[capdrv::kHeaderBufferBytes] = {};
    uint8_t pps[capdrv::kHeaderBufferBytes] = {};
    // Parameter sets go only into intra units, ahead of the slice.
    AppendParameterSet(result.units, sps, capdrv::WriteSps(sps, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)));
    AppendParameterSet(result.units, pps, capdrv::WritePps(pps, qp_));
  }
  uint8_t header[capdrv::kHeaderBufferBytes] = {};
  // The slice QP goes as a difference from qp_, the QP written into the PPS. The intra flag picks
  // the last two arguments.
  const uint32_t headerBits = capdrv::WriteSliceHeader(header, frameNum_, 2 * frameNum_, pictureQp - qp_,
                                                       intra ? 2 : 3, intra ? 1 : 0);

  // The register values the driver programs for this encode.
  const uint32_t widthMbs = static_cast<uint32_t>(width_ / 16);
  const uint32_t heightMbs = static_cast<uint32_t>(height_ / 16);
  // The macroblock counts are packed as width above bit 8 and height in the low byte. For example,
  // 176 x 144 gives 11 << 8 | 9 = 0xB09.
  const uint32_t reg218 = widthMbs << 8 | heightMbs;
  const uint32_t reg20C = intra ? 8 : 0xAC;
  // This register carries r, the header's leftover bit count, which is the same r SliceUnit uses
  // for the join. For example, headerBits 45 at QP 28 gives 0x8000 + (13 << 8 | 28) = 0x8D1C.
  const uint32_t reg1000 = 0x8000 + ((headerBits % 32) << 8 | static_cast<uint32_t>(pictureQp));
  const cardmodel::EncodeParams params = cardmodel::EncodeParamsFromRegisters(reg218, reg20C, reg1000);

  // The buffer written last time is the reference. After the toggle, the encoder writes this
  // picture into the other buffer.
  const int reference = toggle_;
  toggle_ ^= 1;
  const uint32_t bits = encoder_.Encode(params, input.View(), recon_[reference].View(),
                                        recon_[toggle_].MutableView(), encoderBuffer_.data(), encoderBuffer_.size());
  // Only the capped count decides how much payload is assembled. result.encoderBits keeps the
  // uncapped count.
  const uint32_t cappedBits = bits > cardmodel::kMaxSliceBits ? cardmodel::kMaxSliceBits : bits;
  const Bytes slice = SliceUnit(header, headerBits, encoderBuffer_.data(), cappedBits, copy_);
  result.units.insert(result.units.end(), slice.begin(), slice.end());
  result.headerBits = headerBits;
  result.encoderBits = bits;
  result.intra = intra;
  ++frameNum_;
  return result;
}

}  // namespace h264test
