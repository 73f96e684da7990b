// What the encoder scheduler and the stream ring do for one picture of a
// channel, for the tests and the demo until the scheduler exists: the driver's
// parameter sets and slice header, the model encoder's slice data with the
// register values the driver programs, the join of header and encoder output
// at bit r, emulation prevention, three zero bytes and rounding to words.
// Users link capdrv and cardmodel.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "cardmodel/encoder/slice_encoder.h"
#include "driver/h264/emulation_prevention.h"
#include "driver/h264/header_writer.h"

namespace zorv::test {

// How the joined header words reach the ring. kAsIs copies them unchanged;
// kContinued runs emulation prevention over them too (after the NAL header byte)
// and carries the zero count into the payload, so that no start code can appear
// across the join.
enum class HeaderCopy { kAsIs, kContinued };

// The registers of one encode that the model encoder reads: 0x218 (size in
// macroblocks), 0x20C (picture kind), 0x1000 (header bits in the first word,
// QP).
struct EncoderRegisters {
  uint32_t reg218;
  uint32_t reg20C;
  uint32_t reg1000;
};

// Where an encode's registers come from: (header bits, intra, QP) -> registers.
using RegisterSource = std::function<EncoderRegisters(uint32_t headerBits, bool intra, int qp)>;

struct EncodedPicture {
  std::vector<uint8_t> units;  // SPS and PPS when sent, then the slice unit
  uint32_t headerBits;         // slice header length
  uint32_t encoderBits;        // what the chip reported
  bool intra;
};

namespace card_stream_detail {

inline uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void StoreBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A parameter set as the driver copies it: its buffer in whole words.
inline void AppendParameterSet(std::vector<uint8_t>& out, const uint8_t* buffer, uint32_t bits) {
  out.insert(out.end(), buffer, buffer + (bits + 31) / 32 * 4);
}

}  // namespace card_stream_detail

// One channel's stream. Picture is an I420 picture type constructible from
// (width, height) with View() and MutableView() for the model encoder.
template <class Picture>
class CardStreamAssembler {
 public:
  // An IDR picture every gopLength; the reconstructions cover whole macroblocks.
  CardStreamAssembler(int width, int height, int qp, int gopLength, HeaderCopy copy = HeaderCopy::kContinued,
                      uint32_t bitCap = cardmodel::kMaxSliceBits)
      : width_(width), height_(height), qp_(qp), gopLength_(gopLength), copy_(copy),
        recon_{Picture(width / 16 * 16, height / 16 * 16), Picture(width / 16 * 16, height / 16 * 16)},
        encoderBuffer_(cardmodel::kSliceBufferBytes), encoder_(bitCap) {}

  // The registers as the driver programs them for this stream's pictures.
  EncoderRegisters Programmed(uint32_t headerBits, bool intra, int qp) const {
    return {static_cast<uint32_t>(width_ / 16) << 8 | static_cast<uint32_t>(height_ / 16), intra ? 8u : 0xACu,
            0x8000 + ((headerBits % 32) << 8 | static_cast<uint32_t>(qp))};
  }
  // Takes each encode's registers from elsewhere (a chip the driver programmed).
  void SetRegisterSource(RegisterSource source) { registers_ = std::move(source); }

  // Encodes the next picture: an IDR picture (with SPS and PPS) at each GOP start.
  EncodedPicture EncodeNext(const Picture& input, int pictureQp) {
    EncodedPicture result{};
    const bool intra = --gopCountdown_ <= 0;
    if (intra) {
      gopCountdown_ = gopLength_;
      frameNum_ = 0;
      uint8_t sps[capdrv::kHeaderBufferBytes] = {};
      uint8_t pps[capdrv::kHeaderBufferBytes] = {};
      card_stream_detail::AppendParameterSet(
          result.units, sps, capdrv::WriteSps(sps, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)));
      card_stream_detail::AppendParameterSet(result.units, pps, capdrv::WritePps(pps, qp_));
    }
    // An IDR picture right after another one takes the other idr_pic_id.
    idrPicId_ = intra && previousIdr_ ? idrPicId_ ^ 1 : capdrv::kUsualIdrPicId;
    previousIdr_ = intra;
    uint8_t header[capdrv::kHeaderBufferBytes] = {};
    const uint32_t headerBits = capdrv::WriteSliceHeader(header, frameNum_, 2 * frameNum_, pictureQp - qp_,
                                                         intra ? capdrv::kSliceKindI : 3, intra ? 1 : 0, idrPicId_);

    const EncoderRegisters regs =
        registers_ ? registers_(headerBits, intra, pictureQp) : Programmed(headerBits, intra, pictureQp);
    const cardmodel::EncodeParams params = cardmodel::EncodeParamsFromRegisters(regs.reg218, regs.reg20C, regs.reg1000);

    const int reference = toggle_;
    toggle_ ^= 1;
    const uint32_t bits = encoder_.Encode(params, input.View(), recon_[reference].View(),
                                          recon_[toggle_].MutableView(), encoderBuffer_.data(), encoderBuffer_.size());
    const uint32_t cappedBits = bits > cardmodel::kMaxSliceBits ? cardmodel::kMaxSliceBits : bits;
    const std::vector<uint8_t> slice = SliceUnit(header, headerBits, encoderBuffer_.data(), cappedBits, copy_);
    result.units.insert(result.units.end(), slice.begin(), slice.end());
    result.headerBits = headerBits;
    result.encoderBits = bits;
    result.intra = intra;
    ++frameNum_;
    return result;
  }
  EncodedPicture EncodeNext(const Picture& input) { return EncodeNext(input, qp_); }

  // The model's reconstruction of the last picture: what a decoder must show.
  const Picture& LastReconstruction() const { return recon_[toggle_]; }

  // The slice unit: the encoder's first word, without its first r = headerBits %
  // 32 bits, completes the header's last word; the rest of the encoder output
  // follows behind emulation prevention.
  static std::vector<uint8_t> SliceUnit(const uint8_t* headerBuffer, uint32_t headerBits,
                                        const uint8_t* encoderBuffer, uint32_t encoderBits, HeaderCopy copy) {
    using namespace card_stream_detail;
    const uint32_t w = headerBits / 32;
    const uint32_t r = headerBits % 32;
    uint8_t header[capdrv::kHeaderBufferBytes];
    std::memcpy(header, headerBuffer, sizeof header);
    const uint32_t first = LoadBE32(encoderBuffer) & (r == 0 ? 0xFFFFFFFFu : 0xFFFFFFFFu >> r);
    StoreBE32(header + 4 * w, LoadBE32(header + 4 * w) | first);
    const uint32_t headerBytes = 4 * w + 4;
    const uint32_t payloadLength = ((encoderBits + 32) / 32 * 4) & 0xFFFFF;

    const uint32_t payloadBytes = payloadLength - 4;
    std::vector<uint8_t> unit(headerBytes * 2 + payloadBytes * 3 / 2 + 1024, 0);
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
      zeros = capdrv::TrailingZeroBytes(unit.data(), length);
    }
    length += capdrv::InsertEmulationPrevention(unit.data() + length, encoderBuffer + 4, payloadBytes, zeros);
    // Three zero bytes follow the unit (already zero); its length is rounded to words.
    unit.resize((length + 3) / 4 * 4);
    return unit;
  }

 private:
  int width_;
  int height_;
  int qp_;
  int gopLength_;
  HeaderCopy copy_;
  int gopCountdown_ = 0;
  uint32_t frameNum_ = 0;
  bool previousIdr_ = false;
  uint32_t idrPicId_ = capdrv::kUsualIdrPicId;
  int toggle_ = 0;
  Picture recon_[2];
  std::vector<uint8_t> encoderBuffer_;
  cardmodel::SliceEncoder encoder_;
  RegisterSource registers_;
};

}  // namespace zorv::test
