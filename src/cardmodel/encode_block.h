// The card's encoder as the registers run it. The driver programs one encode
// and writes 0x8000, then 0, to register 0x0C; the block then takes channel
// (0x2C), size (0x218), picture kind (0x20C), header bits and QP (0x1000),
// reconstruction and reference buffers (0x210) and input buffer (0x21C), and
// after the encode's time: scales the channel's input picture as register
// 0x200 says, draws the stream's shown on-screen windows into it
// (osd_overlay.h; reconstruction buffers 2-3 mean the sub stream), codes it, writes the slice data to the host at 0x18080's
// address and the motion map (4 bytes a macroblock) at 0x18084's, keeps the
// frame's 64 bytes of chip data at 0x7C0000 + 64 x (4c + b) for the
// reconstruction buffer b, sets 0x1004 (bits), 0x1008 and 0x1010 (its two
// statistics) and raises interrupt status bit 1.
//
// It starts only while the cores run with their microcode (EncoderReady);
// otherwise the start does nothing, and no result comes. While the test
// switch Stall::kEncoder is on an encode hangs: no result and no interrupt
// until the cores stop (bit 3 of 0x14 cleared) or the core reset (1 to
// 0x18018) drops it. A start while an encode runs is a protocol fault. The encode runs on the card's
// activity thread, under the model's lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "cardmodel/capture.h"
#include "cardmodel/card_block.h"
#include "cardmodel/encoder/slice_encoder.h"
#include "cardmodel/input_picture.h"
#include "cardmodel/input_scaler.h"
#include "platform/clock/clock.h"

namespace cardmodel {

// How long an encode takes, on the platform clock.
struct EncodeTiming {
  int64_t fixedNs = 40'000;
  int64_t perMacroblockNs = 250;
};

// One finished encode, as a test sees it: which channel and the channel's
// count of encodes (also word 0 of the frame's chip data), the picture the
// cores coded (the input scaled) and the reconstruction a decoder shows.
struct EncodeReport {
  int channel;
  uint32_t frame;
  bool intra;
  uint32_t qp;
  uint32_t bits;
  const InputPicture& coded;
  const InputPicture& reconstruction;
};
using EncodeObserver = std::function<void(const EncodeReport&)>;

// The chip's reconstruction buffers per channel: 0-1 for the main stream, 2-3
// for the sub stream.
constexpr int kReconstructionBuffers = 4;

class EncodeBlock : public CardBlock {
 public:
  static constexpr uint32_t kStart = 0x0C;
  static constexpr uint32_t kChannel = 0x2C;
  static constexpr uint32_t kSize = 0x218;
  static constexpr uint32_t kKind = 0x20C;
  static constexpr uint32_t kHeaderAndQp = 0x1000;
  static constexpr uint32_t kBuffers = 0x210;
  static constexpr uint32_t kInput = 0x21C;
  static constexpr uint32_t kScaler = 0x200;
  static constexpr uint32_t kSliceAddress = 0x18080;
  static constexpr uint32_t kMotionAddress = 0x18084;
  static constexpr uint32_t kBits = 0x1004;
  static constexpr uint32_t kStatisticB = 0x1008;
  static constexpr uint32_t kStatisticA = 0x1010;
  static constexpr uint32_t kCoreControl = 0x14;
  static constexpr uint32_t kCoreReset = 0x18018;
  static constexpr uint64_t kChipDataBase = 0x7C0000;
  static constexpr uint32_t kDoneBit = 1u << 1;

  // The block serves no offset of its own: it watches the writes it needs
  // (the card stores them as plain registers).
  bool Read(CardModel&, uint32_t, uint32_t*) override { return false; }
  bool Write(CardModel& card, uint32_t offset, uint32_t value) override;
  std::vector<uint32_t> Offsets() const override { return {kStart, kCoreControl, kCoreReset}; }
  int64_t NextDeadline() const override { return running_ && !hung_ ? dueNs_ : plat::clock::kNever; }
  // Finishes the encode when it is due.
  void Run(CardModel& card, int64_t nowNs) override;

  void SetTiming(const EncodeTiming& timing) { timing_ = timing; }
  // Called after each encode, on the card's thread under its lock.
  void SetObserver(EncodeObserver observer) { observer_ = std::move(observer); }
  uint64_t Started() const { return started_; }
  uint64_t Completed() const { return completed_; }
  bool Hung() const { return running_ && hung_; }
  // What buffer b of channel c holds: the picture a decoder shows for the
  // last encode that wrote it.
  InputPicture Reconstruction(int channel, int buffer) const;

 private:
  struct Job {
    int channel;
    uint32_t size, kind, headerAndQp, buffers, input, scaler;
    uint64_t sliceAddress, motionAddress;
  };
  void Encode(CardModel& card, int64_t nowNs);

  EncodeTiming timing_;
  EncodeObserver observer_;
  bool running_ = false;
  bool hung_ = false;
  int64_t dueNs_ = 0;
  Job job_{};
  uint64_t started_ = 0;
  uint64_t completed_ = 0;
  std::array<uint32_t, kCaptureChannels> frames_{};
  std::array<std::array<InputPicture, kReconstructionBuffers>, kCaptureChannels> recon_;
  std::vector<uint8_t> output_ = std::vector<uint8_t>(kSliceBufferBytes);
  SliceEncoder encoder_;
};

}  // namespace cardmodel
