#include "card_stream.h"

#include <cstring>

#include "driver/h264/emulation_prevention.h"
#include "driver/h264/header_writer.h"

namespace demo {

namespace {

// The start code and the NAL header byte, which emulation prevention skips.
constexpr size_t kUnitLead = 5;

uint32_t WordAt(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutWordAt(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A parameter set as the driver copies it: its buffer in whole words.
void AppendParameterSet(Bytes& out, const uint8_t* buffer, uint32_t bits) {
  out.insert(out.end(), buffer, buffer + (bits + 31) / 32 * 4);
}

// The slice unit: the encoder's first word, whose top headerBits % 32 bits are
// zero, completes the header's last word; emulation prevention runs over the
// header after its lead and on into the slice data with the zero count carried
// over, so no start code can appear across the join; the unit ends on a word.
void AppendSlice(Bytes& out, uint8_t* header, uint32_t headerBits, const uint8_t* slice, uint32_t sliceBits) {
  const uint32_t lastHeaderWord = headerBits / 32;
  PutWordAt(header + 4 * lastHeaderWord, WordAt(header + 4 * lastHeaderWord) | WordAt(slice));
  const size_t headerBytes = 4 * lastHeaderWord + 4;
  const size_t sliceBytes = (sliceBits + 31) / 32 * 4 - 4;  // behind the first word
  Bytes unit(kUnitLead + (headerBytes + sliceBytes) * 3 / 2 + 8, 0);
  std::memcpy(unit.data(), header, kUnitLead);
  size_t length = kUnitLead + capdrv::InsertEmulationPrevention(unit.data() + kUnitLead, header + kUnitLead,
                                                                 headerBytes - kUnitLead);
  const unsigned zeros = capdrv::TrailingZeroBytes(unit.data(), length);
  length += capdrv::InsertEmulationPrevention(unit.data() + length, slice + 4, sliceBytes, zeros);
  unit.resize((length + 3) / 4 * 4);
  out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

cardmodel::ConstPicture Picture::View() const {
  return {{Plane(0), Plane(1), Plane(2)}, {width, width / 2, width / 2}};
}

cardmodel::MutablePicture Picture::MutableView() {
  return {{Plane(0), Plane(1), Plane(2)}, {width, width / 2, width / 2}};
}

CardStream::CardStream(int width, int height, int qp, int gopLength)
    : width_(width), height_(height), qp_(qp), gopLength_(gopLength),
      reconstruction_{Picture(width, height), Picture(width, height)},
      encoderBuffer_(cardmodel::kSliceBufferBytes) {}

EncodedPicture CardStream::EncodeNext(const Picture& input) {
  EncodedPicture result{{}, picturesInGop_ == 0, 0};
  if (result.intra) {
    frameNum_ = 0;
    uint8_t sps[capdrv::kHeaderBufferBytes] = {};
    uint8_t pps[capdrv::kHeaderBufferBytes] = {};
    AppendParameterSet(result.units, sps, capdrv::WriteSps(sps, static_cast<uint32_t>(width_),
                                                           static_cast<uint32_t>(height_)));
    AppendParameterSet(result.units, pps, capdrv::WritePps(pps, qp_));
  }
  picturesInGop_ = (picturesInGop_ + 1) % gopLength_;

  uint8_t header[capdrv::kHeaderBufferBytes] = {};
  const uint32_t headerBits = capdrv::WriteSliceHeader(header, frameNum_, 2 * frameNum_, 0,
                                                       result.intra ? capdrv::kSliceKindI : 3, result.intra ? 1 : 0);
  // Registers 0x218 (size in macroblocks), 0x20C (picture kind) and 0x1000
  // (header bits in the first word, QP), as the driver programs them.
  const uint32_t size = static_cast<uint32_t>(width_ / 16) << 8 | static_cast<uint32_t>(height_ / 16);
  const uint32_t kind = result.intra ? 8 : 0xAC;
  const uint32_t control = 0x8000 + ((headerBits % 32) << 8 | static_cast<uint32_t>(qp_));
  const cardmodel::EncodeParams params = cardmodel::EncodeParamsFromRegisters(size, kind, control);

  const int reference = current_;
  current_ ^= 1;
  result.encoderBits = encoder_.Encode(params, input.View(), reconstruction_[reference].View(),
                                       reconstruction_[current_].MutableView(), encoderBuffer_.data(),
                                       encoderBuffer_.size());
  if (result.encoderBits != 0) {
    AppendSlice(result.units, header, headerBits, encoderBuffer_.data(), result.encoderBits);
  }
  ++frameNum_;
  return result;
}

}  // namespace demo
