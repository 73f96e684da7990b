/*
 * Models the chip's two JPEG ports as a register block driven by a periodic tick. Write stores
 * each port's command, and Tick later consumes its bit 0 and calls Fill, which copies the
 * channel's latest picture into the port's next buffer at the command's size class. A write to the
 * transfer-start register makes Compress turn a full buffer into a scan, sent to chip memory or by
 * DMA, and records its length and ready bit. Take, reached through data-ready and picture-transfer
 * writes, empties a buffer and may move the port's next index on. Status words are rebuilt from
 * buffer state on every read.
 */
#include "cardmodel/jpeg_ports.h"

#include "cardmodel/card_model.h"
#include "cardmodel/jpeg_scan.h"

namespace cardmodel {

namespace {

// A write of exactly this value here resets both ports; any other value does nothing.
constexpr uint32_t kClockSetup = 0x801C;
constexpr uint32_t kClockSetupValue = 0xD;
constexpr uint32_t kHalfHeight = 1u << 9;
// Bits 6 and 7 together; with bit 9 they make the half-width-and-height class.
constexpr uint32_t kHalfWidth = 3u << 6;

// Bits 6-9 of a command: full picture (class 0), half width and height
// (class 2), half height (class 3); anything else keeps the input's size (1).
uint32_t SizeClassOf(uint32_t command) {
  // Only bits 6-9 matter. For example 0x2C0 (bits 6, 7, 9) gives class 2, 0x200 gives class 3, and
  // any mix that includes bit 8 gives class 1.
  const uint32_t size = command & (kHalfHeight | kHalfWidth | 1u << 8);
  if (size == 0) return 0;
  if (size == (kHalfHeight | kHalfWidth)) return 2;
  if (size == kHalfHeight) return 3;
  return 1;
}

}  // namespace

// The card is not used: every value comes from this block's own state.
bool JpegPorts::Read(CardModel&, uint32_t offset, uint32_t* value) {
  for (int p = 0; p < 2; ++p) {
    if (offset == kCommand[p]) {
      *value = ports_[p].command;
      return true;
    }
    if (offset == kStatus[p]) {
      *value = StatusOf(ports_[p]);
      return true;
    }
  }
  if (offset == kDataReady) {
    *value = ready_;
    return true;
  }
  // The eight length words follow each other, so 0xD048 returns the length of buffer k = 2.
  if (offset >= kLength && offset < kLength + 4 * lengths_.size()) {
    *value = lengths_[(offset - kLength) / 4];
    return true;
  }
  return false;
}

// Of the port registers only the two command words are writable; status is derived and cannot be
// set.
bool JpegPorts::Write(CardModel& card, uint32_t offset, uint32_t value) {
  for (int p = 0; p < 2; ++p) {
    if (offset == kCommand[p]) {
      ports_[p].command = value;
      return true;
    }
  }
  switch (offset) {
    case kTransferStart:
      // Bits 1-3 choose k, so 0xB (k = 5) compresses port 1's buffer 1; nothing happens unless bit
      // 0 is set.
      if (value & 1) Compress(card, static_cast<int>((value >> 1) & 7));
      return true;
    case kDataReady:
      // Each of bits 0-7 that is set empties one buffer; bit 6, for example, takes port 1's buffer
      // 2.
      for (int k = 0; k < 8; ++k) {
        if (value >> k & 1) Take(k / 4, k % 4);
      }
      return true;
    case kPictureTransfer:
      if (value & 1) TransferPicture(card, value);
      return true;
    case kReset:
      if (value & 1) Reset();
      // The ports are reset, but the write still returns false, the same as an unmapped offset.
      return false;
    case kClockSetup:
      if (value == kClockSetupValue) Reset();
      return false;
    default:
      return false;
  }
}

// Quality, standard and fetch mode are read through card.Peek, so they are not listed; the eight
// length words are added after the nine fixed offsets.
std::vector<uint32_t> JpegPorts::Offsets() const {
  std::vector<uint32_t> offsets = {kCommand[0],    kCommand[1],      kStatus[0], kStatus[1], kDataReady,
                                   kTransferStart, kPictureTransfer, kReset,     kClockSetup};
  for (size_t i = 0; i < lengths_.size(); ++i) offsets.push_back(static_cast<uint32_t>(kLength + 4 * i));
  return offsets;
}

// Buffers, next indices, ready bits and lengths return to power-on values; the stall flag and the
// compression count are kept.
void JpegPorts::Reset() {
  for (Port& p : ports_) p = Port{};
  ready_ = 0;
  lengths_.fill(0);
}

void JpegPorts::Tick(CardModel& card) {
  if (stalled_) return;
  for (Port& port : ports_) {
    if (!(port.command & 1)) continue;
    // Bit 0 is cleared before Fill runs, so each command is taken once even when no picture is
    // available yet.
    port.command &= ~1u;
    Fill(card, port);
  }
}

void JpegPorts::Fill(CardModel& card, Port& port) {
  // Bits 2-5 of the command select the channel, 0-15.
  const int channel = static_cast<int>(port.command >> 2 & 0xF);
  uint64_t frame = 0;
  InputPicture latest = card.LatestPicture(channel, &frame);
  // Returning here leaves the buffer, its full flag and the port's next index unchanged.
  if (latest.width == 0) return;  // no picture: nothing is filled
  // next only moves in Take, so a buffer nobody takes is overwritten by every later fill.
  Buffer& b = port.buffers[port.next];
  b.sizeClass = SizeClassOf(port.command);
  // A standard value of 1 means 480 lines; any other value means 576.
  const int lines = card.Peek(kStandard) == 1 ? 480 : 576;
  switch (b.sizeClass) {
    case 0:
      b.picture = ToGeometry(latest, 720, lines);
      break;
    case 2:
      // At 576 lines class 2 gives 352 x 288.
      b.picture = ToGeometry(latest, 352, lines / 2);
      break;
    case 3:
      b.picture = ToGeometry(latest, 720, lines / 2);
      break;
    default:
      // Class 1 moves the picture in at its input size, without scaling.
      b.picture = std::move(latest);
      break;
  }
  // The tag is the low 4 bits of the frame number, matching its 4-bit field in the status word.
  b.tag = static_cast<uint32_t>(frame & 0xF);
  b.full = true;
}

// k runs 0-7: port k / 4, buffer k % 4. An empty buffer is ignored and leaves no length or ready
// bit.
void JpegPorts::Compress(CardModel& card, int k) {
  Buffer& b = ports_[k / 4].buffers[k % 4];
  if (!b.full) return;
  std::vector<uint8_t> scan = CompressJpegScan(b.picture, card.Peek(kQuality));
  // A scan longer than the buffer room is cut short, and the recorded length is the cut length.
  if (scan.size() > kBufferRoom) scan.resize(kBufferRoom);
  if (card.Peek(kFetchMode) == 1) {
    card.DmaToHost(card.Peek(kDmaAddress + 4 * k), scan.data(), scan.size());
  } else {
    // Buffer k's page times 0x80000 plus the source offset; for k = 3 that is 0x0B x 0x80000 +
    // 0x22000 = 0x5A2000.
    card.WriteChipMemory(PageOf(k) * 0x80000 + kSourceOffset, scan.data(), scan.size());
  }
  // The buffer stays full after compression; only Take empties it.
  lengths_[k] = static_cast<uint32_t>(scan.size());
  ready_ |= 1u << k;
  ++compressions_;
}

void JpegPorts::TransferPicture(CardModel& card, uint32_t value) {
  // Bits 8-9 give the buffer and bit 10 the port; higher bits are not read here.
  const int b = static_cast<int>(value >> 8 & 3);
  const int p = static_cast<int>(value >> 10 & 1);
  const Buffer& buffer = ports_[p].buffers[b];
  if (!buffer.full) return;
  // The whole stored picture is copied to the address held in the picture address register.
  card.DmaToHost(card.Peek(kPictureAddress), buffer.picture.data.data(), buffer.picture.data.size());
  Take(p, b);
  card.RaiseInterrupt(kPictureDone);
}

void JpegPorts::Take(int p, int b) {
  ready_ &= ~(1u << (4 * p + b));
  Port& port = ports_[p];
  port.buffers[b].full = false;
  // next moves on only when the buffer just taken is the next one: with next = 3, taking 3 wraps
  // next to 0.
  if (port.next == b) port.next = (b + 1) % 4;
}

uint32_t JpegPorts::StatusOf(const Port& port) const {
  uint32_t status = 0;
  for (int b = 0; b < 4; ++b) {
    const Buffer& buffer = port.buffers[b];
    if (!buffer.full) continue;
    // Each full buffer adds its bit, a 2-bit class and a 4-bit tag in separate fields. Buffer 1
    // full with class 2 and tag 5 gives 0x2 | 0x800 | 0x500000 = 0x500802.
    status |= 1u << b | buffer.sizeClass << (8 + 2 * b) | buffer.tag << (16 + 4 * b);
  }
  return status;
}

}  // namespace cardmodel
