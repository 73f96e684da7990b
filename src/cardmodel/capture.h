// The capture side of the chip: each channel whose capture is on (register
// 0x28 and the port enables 0x9000/0x9004) and whose decoder gives a picture
// fills its four input buffers in turn, one frame each 40 ms at 625 lines or
// each 1/30 s at 525 lines. Per channel two-bit fields show the buffer being
// filled (register 0x38, all 16 channels at bits 2c; 0x3C holds channels
// 8-15 in its low half) and the buffer last completed (0x10 for channels 0-7
// and 0x4C for 8-15, both at bits 2(c mod 8)); the chip time of each
// completed buffer b goes into register 0xC00 + 16c + 4b.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "cardmodel/input_picture.h"
#include "cardmodel/video_inputs.h"

namespace cardmodel {

constexpr int kCaptureChannels = 16;
constexpr int kInputBuffers = 4;

class Capture {
 public:
  static constexpr uint32_t kFilling = 0x38;
  static constexpr uint32_t kFillingHigh = 0x3C;
  static constexpr uint32_t kDone = 0x10;
  static constexpr uint32_t kDoneHigh = 0x4C;
  static constexpr uint32_t kBufferTimes = 0xC00;

  // Starts and stops channels (a channel starts filling the buffer after its
  // last completed one); a change of line standard starts its frame timing
  // anew.
  void Update(uint32_t enabledMask, const std::array<ChannelInput, kCaptureChannels>& inputs,
              int64_t nowNs);
  // Completes every frame due by now; chipTime is the chip's 16-bit time then,
  // and captured(channel, buffer) is told of each frame completed.
  template <class ChipTime, class Captured>
  void Run(int64_t nowNs, uint32_t* registers, ChipTime chipTime, Captured captured) {
    for (int c = 0; c < kCaptureChannels; ++c) {
      while (channels_[c].active && NextFrame(c) <= nowNs) {
        int64_t at = NextFrame(c);
        CompleteFrame(c, registers, chipTime(at));
        captured(c, static_cast<int>(channels_[c].done));
      }
    }
  }
  int64_t NextDeadline() const;

  uint32_t ReadField(uint32_t offset) const;
  void WriteDoneFields(uint32_t offset, uint32_t value);

  // Pictures a test feeds channel c from its next frame on (null: the pattern).
  void Feed(int channel, std::shared_ptr<const InputPicture> picture);
  // What buffer b of channel c holds (empty before its first frame).
  InputPicture Buffer(int channel, int buffer) const;
  // The same, made once per frame and shared (null before the first frame).
  std::shared_ptr<const InputPicture> Picture(int channel, int buffer) const;
  // The buffer completed last (empty before the first frame) and its frame number.
  InputPicture Latest(int channel, uint64_t* frame) const;
  uint64_t Frames(int channel) const { return channels_[channel].frames; }

 private:
  struct Filled {
    bool valid = false;
    uint64_t frame = 0;
    int lines = 576;
    std::shared_ptr<const InputPicture> fed;
    mutable std::shared_ptr<const InputPicture> made;  // the pattern, once asked for
  };
  struct Channel {
    bool active = false;
    bool lines625 = true;
    int64_t phaseNs = 0;
    uint64_t sincePhase = 0;
    uint64_t frames = 0;
    // The chip fills the buffer after the one it completed last; a channel
    // that does not capture keeps pointing there.
    uint32_t filling = 1;
    uint32_t done = 0;
    std::array<Filled, kInputBuffers> buffers;
    std::shared_ptr<const InputPicture> feed;
  };
  int64_t NextFrame(int channel) const;
  void CompleteFrame(int channel, uint32_t* registers, uint16_t chipTime);

  std::array<Channel, kCaptureChannels> channels_;
};

}  // namespace cardmodel
