// The chip's two JPEG ports. A port takes its command (0xC800 / 0xC804: bit 0
// start, bits 2-5 the channel, bits 6-9 the size) at the next periodic tick,
// clearing bit 0, and fills the next of its four buffers with the channel's
// latest picture at the command's size class (the same buffer until it is
// taken); its status (0xD004 / 0xD008) shows, for buffer b, bit b full, bits
// 8 + 2b and 9 + 2b the size class and bits 16 + 4b to 19 + 4b a 4-bit tag.
// Writing (2k + 1) to 0xD00C compresses buffer k = 4 x port + b with
// 0xD000's quality scale (jpeg_scan.h) into its page at 0x22000 or, while
// 0xD0F8 is 1, by DMA to 0x180C0 + 4k's address; 0xD040 + 4k gets the length
// and bit k of 0xD010 is set. Writing bit k to 0xD010 clears it and empties
// the buffer. Writing ((b + 4 x port + 256 x class) x 256) + 1 to 0xD078
// transfers buffer b's picture (I420) by DMA to 0x180E0's address, empties
// the buffer and sets interrupt status bit 9, which is polled (it raises no
// interrupt). Writing 1 to 0xD0FC, and the clock set-up at open, reset both
// ports. A stalled port takes no command.
#pragma once

#include <array>
#include <cstdint>

#include "cardmodel/card_model.h"
#include "cardmodel/input_picture.h"

namespace cardmodel {

class JpegPorts : public CardBlock {
 public:
  static constexpr uint32_t kCommand[2] = {0xC800, 0xC804};
  static constexpr uint32_t kStatus[2] = {0xD004, 0xD008};
  static constexpr uint32_t kQuality = 0xD000;
  static constexpr uint32_t kTransferStart = 0xD00C;
  static constexpr uint32_t kDataReady = 0xD010;
  static constexpr uint32_t kLength = 0xD040;
  static constexpr uint32_t kPictureTransfer = 0xD078;
  static constexpr uint32_t kStandard = 0xD07C;
  static constexpr uint32_t kFetchMode = 0xD0F8;
  static constexpr uint32_t kReset = 0xD0FC;
  static constexpr uint32_t kDmaAddress = 0x180C0;
  static constexpr uint32_t kPictureAddress = 0x180E0;
  static constexpr uint32_t kPictureDone = 1u << 9;
  static constexpr uint64_t kSourceOffset = 0x22000;
  static constexpr uint32_t kBufferRoom = 204800;  // the most data one compression gives

  bool Read(CardModel& card, uint32_t offset, uint32_t* value) override;
  bool Write(CardModel& card, uint32_t offset, uint32_t value) override;
  std::vector<uint32_t> Offsets() const override;
  // The periodic tick: commands taken, buffers filled.
  void Tick(CardModel& card);

  void SetStalled(bool stalled) { stalled_ = stalled; }
  uint64_t Compressions() const { return compressions_; }
  // Chip buffer k's page: 0x09, 0x0B, 0x19, 0x1B, ...
  static uint64_t PageOf(int k) { return 0x09 + 16 * (k / 2) + 2 * (k % 2); }

 private:
  struct Buffer {
    bool full = false;
    uint32_t sizeClass = 0;
    uint32_t tag = 0;
    InputPicture picture;
  };
  struct Port {
    uint32_t command = 0;
    int next = 0;
    std::array<Buffer, 4> buffers;
  };
  void Reset();
  void Fill(CardModel& card, Port& port);
  void Compress(CardModel& card, int k);
  void TransferPicture(CardModel& card, uint32_t value);
  void Take(int port, int b);
  uint32_t StatusOf(const Port& port) const;

  std::array<Port, 2> ports_;
  uint32_t ready_ = 0;
  std::array<uint32_t, 8> lengths_{};
  bool stalled_ = false;
  uint64_t compressions_ = 0;
};

}  // namespace cardmodel
