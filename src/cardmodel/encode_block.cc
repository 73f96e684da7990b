#include "cardmodel/encode_block.h"

#include <algorithm>
#include <cstring>

#include "cardmodel/card_model.h"
#include "cardmodel/motion_block.h"
#include "cardmodel/osd_overlay.h"

namespace cardmodel {

namespace {

constexpr uint32_t kStartValue = 0x8000;
constexpr uint32_t kCoresRun = 1u << 3;
constexpr uint8_t kBlankLevel = 128;
constexpr int kChipDataWords = 16;

int MacroblocksOf(uint32_t size) { return static_cast<int>((size >> 8 & 0xFF) * (size & 0xFF)); }

// A picture of the size, all mid grey: what a buffer that holds nothing of
// this size gives as a reference.
InputPicture Blank(int width, int height) {
  InputPicture p(width, height);
  std::fill(p.data.begin(), p.data.end(), kBlankLevel);
  return p;
}

void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Luma difference of each macroblock against the reference: the motion map
// (low 16 bits the sum of absolute differences / 16, bit 16 set where the
// macroblock changed), and its sum and count of changed macroblocks.
struct Motion {
  std::vector<uint8_t> map;
  uint32_t sad = 0;
  uint32_t changed = 0;
};

// A macroblock moved, for the chip data's motion map, when its mean luma
// difference reaches this: coding noise on a still picture stays below it.
constexpr uint32_t kMovedMeanDifference = 8;

Motion MeasureMotion(const InputPicture& picture, const InputPicture& reference, int mbsWide, int mbsHigh) {
  Motion m;
  m.map.resize(static_cast<size_t>(4) * mbsWide * mbsHigh);
  for (int my = 0; my < mbsHigh; ++my) {
    for (int mx = 0; mx < mbsWide; ++mx) {
      uint32_t sad = 0;
      for (int y = 16 * my; y < 16 * my + 16; ++y) {
        const uint8_t* a = picture.data.data() + static_cast<size_t>(y) * picture.width + 16 * mx;
        const uint8_t* b = reference.data.data() + static_cast<size_t>(y) * reference.width + 16 * mx;
        for (int x = 0; x < 16; ++x) sad += static_cast<uint32_t>(std::abs(a[x] - b[x]));
      }
      const uint32_t changed = sad != 0 ? 1 : 0;
      StoreLE32(m.map.data() + 4 * (my * mbsWide + mx), std::min<uint32_t>(sad / 16, 0xFFFF) | changed << 16);
      m.sad += sad;
      m.changed += changed;
    }
  }
  return m;
}

}  // namespace

bool EncodeBlock::Write(CardModel& card, uint32_t offset, uint32_t value) {
  if (offset == kStart && value == kStartValue) {
    // Cores that do not run with their microcode start nothing: no result
    // comes, as from a hung encode.
    if (!card.EncoderReady()) return false;
    if (running_) {
      card.ProtocolFault("an encode started while the encoder runs");
      return false;
    }
    job_.channel = static_cast<int>(card.Peek(kChannel) & 0xF);
    job_.size = card.Peek(kSize);
    job_.kind = card.Peek(kKind);
    job_.headerAndQp = card.Peek(kHeaderAndQp);
    job_.buffers = card.Peek(kBuffers);
    job_.input = card.Peek(kInput);
    job_.scaler = card.Peek(kScaler);
    job_.sliceAddress = card.Peek(kSliceAddress);
    job_.motionAddress = card.Peek(kMotionAddress);
    running_ = true;
    hung_ = false;
    dueNs_ = plat::clock::Now() + timing_.fixedNs + timing_.perMacroblockNs * MacroblocksOf(job_.size);
    ++started_;
  } else if ((offset == kCoreControl && !(value & kCoresRun)) || (offset == kCoreReset && (value & 1))) {
    running_ = false;  // the cores stop: whatever ran is dropped
  }
  return false;
}

void EncodeBlock::Run(CardModel& card, int64_t nowNs) {
  if (!running_ || hung_ || nowNs < dueNs_) return;
  if (card.IsStalled(Stall::kEncoder)) {
    hung_ = true;
    return;
  }
  Encode(card, nowNs);
}

void EncodeBlock::Encode(CardModel& card, int64_t) {
  const EncodeParams params = EncodeParamsFromRegisters(job_.size, job_.kind, job_.headerAndQp);
  const int width = static_cast<int>(params.widthMbs) * 16;
  const int height = static_cast<int>(params.heightMbs) * 16;
  const int c = job_.channel;
  const int recon = static_cast<int>(job_.buffers >> 12 & 3);
  const int ref = static_cast<int>(job_.buffers & 3);
  if (width == 0 || height == 0) {
    hung_ = true;  // nothing the cores can code
    return;
  }
  std::shared_ptr<const InputPicture> input = card.InputPictureOf(c, static_cast<int>(job_.input >> 12 & 3));
  if (!input) input = std::make_shared<const InputPicture>(Blank(kInputWidth, 576));
  InputPicture picture = ScaleForEncoder(*input, width, height, ScalerFactorsOf(job_.scaler));
  // The stream's on-screen windows go into the picture the cores code.
  DrawOsdWindows(card, c, recon >= kReconstructionBuffers / 2, &picture);
  InputPicture& reference = recon_[c][ref];
  if (reference.width != width || reference.height != height) reference = Blank(width, height);
  InputPicture& reconstruction = recon_[c][recon];
  if (reconstruction.width != width || reconstruction.height != height) reconstruction = InputPicture(width, height);
  const Motion motion = MeasureMotion(picture, reference, width / 16, height / 16);

  const uint32_t bits =
      encoder_.Encode(params, picture.View(), reference.View(), reconstruction.MutableView(), output_.data(), output_.size());
  const size_t bytes = std::min<size_t>((bits + 32) / 32 * 4, output_.size());
  card.DmaToHost(job_.sliceAddress, output_.data(), bytes);
  card.DmaToHost(job_.motionAddress, motion.map.data(), motion.map.size());

  uint8_t chipData[4 * kChipDataWords] = {};
  const uint32_t words[] = {++frames_[c], params.qp, bits, params.intra ? 1u : 0u,
                            job_.input >> 12 & 3, job_.size, motion.sad, motion.changed};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) StoreLE32(chipData + 4 * i, words[i]);
  const int mbsWide = width / 16;
  motion_block::StoreChangedMap(
      mbsWide, height / 16,
      [&](int mx, int my) {
        const uint8_t* entry = motion.map.data() + 4 * (static_cast<size_t>(my) * mbsWide + mx);
        // The entry's low half: the sum over its 256 pixels / 16.
        return static_cast<uint32_t>(entry[0] | entry[1] << 8) >= kMovedMeanDifference * 16;
      },
      chipData + motion_block::kMapOffset);
  card.WriteChipMemory(kChipDataBase + 64 * static_cast<uint64_t>(4 * c + recon), chipData, sizeof chipData);
  const uint32_t latest = motion_block::LatestRegisterOf(c);
  card.Poke(latest, motion_block::WithLatestBlock(card.Peek(latest), c, static_cast<uint32_t>(recon)));

  if (observer_) {
    observer_({c, frames_[c], params.intra, params.qp, bits, picture, reconstruction});
  }
  card.Poke(kBits, bits);
  card.Poke(kStatisticB, motion.changed);
  card.Poke(kStatisticA, motion.sad >> 8);
  running_ = false;
  ++completed_;
  card.RaiseInterrupt(kDoneBit);
}

InputPicture EncodeBlock::Reconstruction(int channel, int buffer) const {
  if (channel < 0 || channel >= kCaptureChannels || buffer < 0 || buffer >= kReconstructionBuffers) return {};
  return recon_[channel][buffer];
}

}  // namespace cardmodel
