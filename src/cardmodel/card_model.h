// The software model of the capture card as the driver sees it: a device on
// the kernel layer's bus with a 1 MiB register window (registers below
// 0x80000, the memory window above), registers with behaviour, chip memory,
// the decoder chips on the serial bus, the I2C device on the GPIO lines, the
// interrupt line, and DMA by physical address into the host's memory.
//
// Once its clocks are set up the chip runs on a thread of its own (see
// activity_thread.h): the periodic tick (status bit 6 every 4 ms), capture of
// each enabled channel into its input buffers, the audio slots, the encoder
// (encode_block.h) and the JPEG ports (jpeg_ports.h), which take their
// commands at the tick. Create the model after installing a virtual clock
// that is to pace it.
//
// Every access is served under the model's lock, so the model may be driven
// from several threads (the driver's DPCs, its interrupt routine, requests and
// the model's own activity). Registers without behaviour are plain storage.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cardmodel/activity_thread.h"
#include "cardmodel/audio_slots.h"
#include "cardmodel/card_block.h"
#include "cardmodel/capture.h"
#include "cardmodel/card_stall.h"
#include "cardmodel/chip_core.h"
#include "cardmodel/chip_memory.h"
#include "cardmodel/encode_block.h"
#include "cardmodel/gpio_i2c.h"
#include "cardmodel/indirect_port.h"
#include "cardmodel/interrupt_status.h"
#include "cardmodel/preview_dma.h"
#include "cardmodel/serial_bus.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/pnp.h"

namespace cardmodel {

class JpegPorts;

struct CardConfig {
  uint32_t chipVersion = 0xC012;  // register 0xB004
  bool decoders[3] = {true, true, true};  // serial addresses 0x50, 0x52, 0x54
  // Address bits the fitted memory ignores while its controller is set for
  // the larger part (bit 0 of 0xA01C); 0 for the larger part itself.
  uint64_t memoryAliasMask = 0;
  uint8_t i2cAddress = 0xA0;  // the device on the GPIO lines (write address)
  bool i2cPresent = true;
  // The I2C device's write cycle after a STOP, on the real clock; the driver's
  // pause after a STOP is longer than this default.
  int64_t i2cWriteCycleNs = 500;
};

class CardModel : public kernel::MmioDevice {
 public:
  static constexpr uint32_t kWindowBytes = 0x100000;
  static constexpr uint32_t kRegisterBytes = 0x80000;
  static constexpr uint32_t kChipVersion = 0xB004;
  static constexpr uint32_t kSerialEnable = 0x18048;
  static constexpr uint32_t kSerialPower = 0x800C;

  static constexpr int64_t kTickNs = 4'000'000;
  static constexpr uint32_t kTickBit = 1u << 6;
  static constexpr uint32_t kChipTime = 0x1806C;

  explicit CardModel(const CardConfig& config = CardConfig());
  ~CardModel() override;

  // The board sizes the driver tells apart: four inputs (no external
  // decoder) or eight (one at serial address 0x50).
  static CardConfig Board(int inputs, uint32_t chipVersion = 0xC012);

  // Where the card sits: its bus address, window length and interrupt vector,
  // and the resource list the system hands the driver at start.
  kernel::PHYSICAL_ADDRESS BarAddress() const { return bar_; }
  uint32_t BarLength() const { return kWindowBytes; }
  kernel::ULONG Vector() const { return line_.Vector(); }
  kernel::CM_RESOURCE_LIST Resources() const;

  kernel::ULONG MmioRead(kernel::ULONG offset) override;
  void MmioWrite(kernel::ULONG offset, kernel::ULONG value) override;
  // One hold of the lock for the whole run, each register served as by its
  // own access.
  void MmioReadBuffer(kernel::ULONG offset, kernel::ULONG* buffer, kernel::ULONG count) override;
  void MmioWriteBuffer(kernel::ULONG offset, const kernel::ULONG* buffer, kernel::ULONG count) override;
  // A run of accesses (kernel::RegisterRun) holds the lock from its start to
  // its end; its accesses take it again without contention.
  void MmioBeginRun() override;
  void MmioEndRun() override;

  // For tests and the other parts of the model.
  void SetStall(Stall which, bool on);
  void RaiseInterrupt(uint32_t statusBits);
  void RaiseChannelBits(uint32_t bits);
  uint32_t InterruptStatusBits();
  bool InterruptAsserted();
  // Calls of the service routines connected to the card's line so far.
  uint64_t InterruptServiceCalls() const { return line_.ServiceCalls(); }
  uint32_t Peek(uint32_t offset);  // a register as stored, without behaviour
  void Poke(uint32_t offset, uint32_t value);
  // The chip's state as it is once a running port command is done (the
  // command finishes now).
  uint32_t IndirectRegister(uint32_t address);
  void SetIndirectRegister(uint32_t address, uint32_t value);
  // A decoder chip's register file (copy / store); false when absent.
  bool DecoderRegisters(uint8_t address, std::array<uint8_t, 256>* out);
  bool SetDecoderRegister(uint8_t address, uint8_t index, uint8_t value);
  std::array<uint8_t, 256> I2cRegisters();
  void SetI2cRegister(uint8_t index, uint8_t value);
  void SetGpioInput(int pin, bool level);
  void ReadChipMemory(uint64_t address, void* out, size_t bytes);
  void WriteChipMemory(uint64_t address, const void* data, size_t bytes);
  void SetMemoryAliasMask(uint64_t mask);

  // The chip's own state.
  bool ClocksRunning();
  bool FirstMicrocodeWhole();
  bool SecondMicrocodeWhole();
  bool EncoderReady();
  uint64_t Ticks();
  // Frames channel c has captured, and what its input buffer b holds.
  uint64_t CapturedFrames(int channel);
  InputPicture InputBuffer(int channel, int buffer);
  // The same without a copy (null before the buffer's first frame).
  std::shared_ptr<const InputPicture> InputPictureOf(int channel, int buffer);
  // From channel c's next frame on it shows this picture (null: its pattern).
  void FeedPicture(int channel, std::shared_ptr<const InputPicture> picture);
  uint64_t AudioSlotsWritten(int channel);
  // Channel c's most recently completed input picture (empty before its
  // first frame) and that frame's number.
  InputPicture LatestPicture(int channel, uint64_t* frame);
  // The JPEG ports (jpeg_ports.h): stalled ones take no command.
  void SetJpegStall(bool stalled);
  uint64_t JpegCompressions();
  // Audio lost because both of the channel's slots were still held.
  uint64_t AudioSlotsLost(int channel);
  // The check words of the channels in mask no longer match (0: all match).
  void SpoilAudioCheckWords(uint32_t mask);
  // The 512 bytes of channel c's audio slot number n (from 0).
  void AudioSlotContent(int channel, uint64_t n, uint8_t* slot);
  // Preview pictures written to the host, per channel.
  uint64_t PreviewsWritten(int channel);
  // Sets bits of a status-event byte (indirect 0xB40-0xB5C, 0xB80-0xB8C).
  void RaiseStatusEvent(uint32_t address, uint8_t bits);
  // Called on the writer's thread, under the model's lock, for each write of
  // a register or of the memory window (one observer; null removes it).
  void SetWriteObserver(std::function<void(uint32_t offset, uint32_t value)> observer);
  // Register writes seen at an offset (below 0x80000).
  uint64_t WritesTo(uint32_t offset);
  // Bus-master transfers to and from the host's memory; false (and counted)
  // when the range is not the host's allocated memory.
  bool DmaToHost(uint64_t physical, const void* data, size_t bytes);
  bool DmaFromHost(uint64_t physical, void* out, size_t bytes);
  uint64_t DmaFaults();
  // Port protocol violations (a command written while its port was busy, a
  // START inside an I2C write cycle); each is also a kernel-ledger fault.
  uint64_t ProtocolFaults();
  void AddBlock(CardBlock* block);
  // The encoder: how long an encode takes, how many started and completed,
  // whether one hangs, and what reconstruction buffer b of channel c holds.
  void SetEncodeTiming(const EncodeTiming& timing);
  void SetEncodeObserver(EncodeObserver observer);
  uint64_t EncodesStarted();
  uint64_t EncodesCompleted();
  bool EncoderHung();
  InputPicture Reconstruction(int channel, int buffer);
  bool IsStalled(Stall which);
  // Counts a protocol violation of the driver (also a kernel-ledger fault).
  void ProtocolFault(const char* what);
  // Accesses served so far (register reads and writes).
  uint64_t Accesses();
  std::recursive_mutex& Lock() { return mutex_; }

 private:
  // Serves one access: under the lock (its wakes made once the lock is
  // free), or at once inside this thread's run, which holds both already.
  template <class Serve>
  auto Access(Serve serve);
  uint32_t ReadLocked(uint32_t offset);
  void WriteLocked(uint32_t offset, uint32_t value);
  // Below the memory window.
  uint32_t ReadRegisterLocked(uint32_t offset);
  void WriteRegisterLocked(uint32_t offset, uint32_t value);
  // Through the blocks, then as the card's own; and the card's own alone.
  void WriteThroughBlocks(uint32_t offset, uint32_t value);
  void WriteOwnRegister(uint32_t offset, uint32_t value);
  // A block joins blocks_, its offsets blockOffsets_.
  void PlugIn(CardBlock* block);
  bool BlockServes(uint32_t offset) const { return (blockOffsets_[offset / 4 / 64] >> (offset / 4 % 64)) & 1; }
  // Whether accesses catch up with the virtual clock.
  bool Paced() const;
  bool SerialEnabled() const;
  // The card's activity after a change that may start or stop some of it.
  void ActivityChanged();
  int64_t NextDeadline() const;
  int64_t BlocksDeadline() const;
  // On the activity thread, and before an access: everything due by now;
  // the next deadline.
  int64_t RunDue(int64_t nowNs);
  // Before each access: on a virtual clock, what falls due at its instant
  // (CatchUpNow once the clock's kind is known).
  void CatchUp();
  void CatchUpNow();
  bool CatchesUp() const;
  uint16_t ChipTimeAt(int64_t nowNs) const;
  uint32_t ChipTimeMs(int64_t nowNs) const;
  void UpdateAliasing();
  void UpdateLine();
  // A captured picture of channel c in input buffer b, to the preview DMA.
  void PreviewCaptured(int channel, int buffer);

  std::recursive_mutex mutex_;
  // Runs in progress on the thread that holds the lock, and the model whose
  // run that thread held before the outermost one (under the lock).
  int runDepth_ = 0;
  bool runPaced_ = false;  // Paced() at the outermost run's start
  const CardModel* outerRun_ = nullptr;
  std::vector<uint32_t> registers_ = std::vector<uint32_t>(kRegisterBytes / 4, 0);
  std::vector<uint32_t> writes_ = std::vector<uint32_t>(kRegisterBytes / 4, 0);
  IndirectPort indirect_;
  SerialBus serial_;
  Gpio gpio_;
  ChipMemory memory_;
  InterruptStatus interrupts_;
  ChipCore core_;
  Capture capture_;
  AudioSlots audio_;
  std::array<uint64_t, kCaptureChannels> previews_{};
  std::vector<uint8_t> previewBytes_;  // the preview DMA's bytes, reused from picture to picture
  std::function<void(uint32_t, uint32_t)> writeObserver_;
  uint64_t ticks_ = 0;
  int64_t nextTickNs_ = 0;
  int64_t nextDeadlineNs_ = 0;  // NextDeadline() as last worked out (for CatchUp)
  bool tickScheduled_ = false;
  uint64_t memoryAliasMask_ = 0;
  EncodeBlock encoder_;
  std::vector<CardBlock*> blocks_;
  // A bit for each register that some block acts on: the others go straight
  // to the card's own dispatch.
  std::vector<uint64_t> blockOffsets_ = std::vector<uint64_t>(kRegisterBytes / 4 / 64, 0);
  uint32_t stall_ = 0;
  uint64_t dmaFaults_ = 0;
  uint64_t protocolFaults_ = 0;
  uint64_t accesses_ = 0;
  bool lineLevel_ = false;
  kernel::InterruptLine line_;
  kernel::PHYSICAL_ADDRESS bar_;
  std::unique_ptr<JpegPorts> jpeg_;
  std::unique_ptr<ActivityThread> activity_;  // last: it runs on everything above
};

}  // namespace cardmodel
