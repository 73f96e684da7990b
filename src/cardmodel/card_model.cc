/*
 * Emulates the card behind a bus window. Register and memory accesses arrive through the Mmio
 * methods, are counted, and go either to plugged-in blocks or to the card's own register handling,
 * where they may change what the card is doing. ActivityChanged recomputes which capture and audio
 * channels run and when the next deadline falls. RunDue, called by the activity thread or by an
 * access landing at that instant, delivers ticks, captured frames, preview pictures and audio
 * slots and updates the interrupt line. One recursive mutex guards all state; MmioBeginRun and
 * MmioEndRun hold it across a series of accesses, which then skip locking.
 */
#include "cardmodel/card_model.h"

#include <algorithm>

#include "cardmodel/jpeg_ports.h"
#include "cardmodel/status_events.h"
#include "driver/images/chip_images.h"
#include "platform/clock/clock.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/sync.h"
#include "platform/win32/wake_word.h"

namespace cardmodel {

namespace {
// Serial addresses of decoders 0 to 2; a decoder is attached only when its config flag is set.
constexpr uint8_t kDecoderAddresses[3] = {0x50, 0x52, 0x54};
constexpr uint32_t kCaptureEnable = 0x28;
constexpr uint32_t kPortsMain = 0x9000;
constexpr uint32_t kPortsSub = 0x9004;
constexpr uint32_t kMemoryConfig = 0xA01C;
constexpr uint32_t kSelectChannel = 0xE08;
constexpr uint32_t kChannelSignal = 0xEE0;

// Writes after which some of the card's activity may start, stop or move.
bool ChangesActivity(uint32_t offset) {
  // A write to any of these offsets makes WriteOwnRegister and Poke call ActivityChanged; other
  // plain register writes leave the schedule as it was.
  return offset == kCaptureEnable || offset == kPortsMain || offset == kPortsSub ||
         offset == 0x801C || offset == AudioSlots::kAudioOn || offset == AudioSlots::kAudioInterrupt ||
         offset == PreviewDma::kChannels;
}
// The model whose run this thread holds: its accesses have the lock already.
thread_local const CardModel* runHeldHere = nullptr;
}  // namespace

// Only decoder 0 is ever fitted, and only on boards with more than four inputs: 8 inputs set
// decoders[0], while 4 give no decoder.
CardConfig CardModel::Board(int inputs, uint32_t chipVersion) {
  CardConfig c;
  c.chipVersion = chipVersion;
  c.decoders[0] = inputs > 4;
  c.decoders[1] = c.decoders[2] = false;
  return c;
}

CardModel::CardModel(const CardConfig& config) {
  registers_[kChipVersion / 4] = config.chipVersion;
  // The decoders' power-on defaults: every bank's input on at 625 lines, so
  // that a decoder the driver does not set up gives pictures too.
  std::array<uint8_t, 256> powerOn{};
  // Byte 16 x bank is each bank's first register: 0, 16, 32 and 48.
  for (int bank = 0; bank < 4; ++bank) {
    powerOn[16 * bank] = capdrv::images::kBankInputOn | capdrv::images::kBankStandard625;
  }
  for (int i = 0; i < 3; ++i) {
    if (config.decoders[i]) serial_.AddDevice(kDecoderAddresses[i], powerOn);
  }
  gpio_.Target().SetAddress(config.i2cAddress);
  gpio_.Target().SetPresent(config.i2cPresent);
  gpio_.Target().SetWriteCycle(std::chrono::nanoseconds(config.i2cWriteCycleNs));
  memoryAliasMask_ = config.memoryAliasMask;
  // Which channel has a picture: indirect 0xEE0 after the channel's number
  // went to 0xE08.
  indirect_.SetReadHook([this](uint32_t address, uint32_t* value) {
    if (status_events::Read(indirect_, address, value)) return true;
    if (address != kChannelSignal) return false;
    *value = InputOf(static_cast<int>(indirect_.Register(kSelectChannel) & 0xF), indirect_, serial_).picture;
    return true;
  });
  indirect_.SetWriteHook([this](uint32_t address, uint32_t value) { return status_events::Write(indirect_, address, value); });
  // Blocks are asked in plug-in order, so the encoder sees each offset it serves before the JPEG
  // ports do.
  PlugIn(&encoder_);
  jpeg_ = std::make_unique<JpegPorts>();
  PlugIn(jpeg_.get());
  // The thread's callback returns RunDue's next deadline, which tells it when to call again.
  activity_ = std::make_unique<ActivityThread>([this](int64_t now) { return RunDue(now); });
  // Attaching comes last, once everything an access or RunDue touches has been set up.
  bar_ = kernel::AttachBusDevice(this, kWindowBytes);
}

CardModel::~CardModel() {
  // Waits for accesses in flight; later ones read all ones.
  kernel::DetachBusDevice(this);
  // Resetting here stops the activity thread before any other member is destroyed, since its
  // callback uses this object.
  activity_.reset();
}

kernel::CM_RESOURCE_LIST CardModel::Resources() const {
  kernel::CM_PARTIAL_RESOURCE_DESCRIPTOR d[2] = {
      kernel::MemoryResource(bar_, kWindowBytes),
      kernel::InterruptResource(line_.Vector(), kernel::DEVICE_LEVEL, 1, false, true)};
  return kernel::MakeResourceList(d, 2);
}

// The memory window's accesses are the most frequent (every transfer): they
// go there before the registers' dispatch.
inline uint32_t CardModel::ReadLocked(uint32_t offset) {
  // Offsets past the window or off a four-byte boundary read all ones: offset 0x6 is unaligned and
  // reads 0xFFFFFFFF.
  if (offset >= kWindowBytes || (offset & 3)) return 0xFFFFFFFFu;
  if (offset < ChipMemory::kWindowStart) return ReadRegisterLocked(offset);
  return memory_.ReadWindow(offset - ChipMemory::kWindowStart, registers_[ChipMemory::kPageRegister / 4],
                            Stalled(stall_, Stall::kTransferBlock));
}

inline void CardModel::WriteLocked(uint32_t offset, uint32_t value) {
  // Such writes are dropped before they are counted or observed.
  if (offset >= kWindowBytes || (offset & 3)) return;
  // writes_ counts every in-range write below kRegisterBytes, and the observer sees every in-range
  // aligned write, both before the write takes effect.
  if (offset < kRegisterBytes) ++writes_[offset / 4];
  if (writeObserver_) writeObserver_(offset, value);
  if (offset < ChipMemory::kWindowStart) {
    WriteRegisterLocked(offset, value);
    return;
  }
  memory_.WriteWindow(offset - ChipMemory::kWindowStart, value, registers_[ChipMemory::kPageRegister / 4]);
}

// On the virtual clock the activity thread and a thread that accesses the
// card can wake at one instant and run in either order: an access first does
// what falls due at its very instant, so it always finds the card as it
// stands after it (the tick raised then, a capture done). Later than its
// deadline nothing waits for the activity thread on the virtual clock, and on
// the real clock the activity thread does it all, as before.
// A run reads the clock's kind once, at its start.
inline bool CardModel::CatchesUp() const { return runDepth_ > 0 ? runPaced_ : Paced(); }

inline void CardModel::CatchUp() {
  if (CatchesUp()) CatchUpNow();
}

void CardModel::CatchUpNow() {
  const int64_t now = plat::clock::Now();
  // Only an access at exactly the cached deadline runs due work, so every path that changes the
  // schedule must refresh nextDeadlineNs_: ActivityChanged, RunDue and WriteThroughBlocks each do.
  if (now == nextDeadlineNs_) RunDue(now);
}

template <class Serve>
inline auto CardModel::Access(Serve serve) {
  // A thread inside MmioBeginRun already owns the mutex, so its accesses are served without taking
  // it again.
  if (runHeldHere == this) return serve();
  // First in, last out: the activity thread's and the line's wakes are made
  // once the lock is free.
  plat::WakeBatch wakeAfterUnlock;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return serve();
}

kernel::ULONG CardModel::MmioRead(kernel::ULONG offset) {
  return Access([&] {
    ++accesses_;
    CatchUp();
    return ReadLocked(offset);
  });
}

void CardModel::MmioWrite(kernel::ULONG offset, kernel::ULONG value) {
  Access([&] {
    ++accesses_;
    CatchUp();
    WriteLocked(offset, value);
  });
}

void CardModel::MmioReadBuffer(kernel::ULONG offset, kernel::ULONG* buffer, kernel::ULONG count) {
  Access([&] {
    // Words of the memory window with nothing to catch up with before each
    // (off the virtual clock), served in one go: the most frequent buffer, a
    // transfer's data.
    if (!CatchesUp() && offset >= ChipMemory::kWindowStart && offset < kWindowBytes && !(offset & 3) &&
        count <= (kWindowBytes - offset) / 4) {
      accesses_ += count;
      memory_.ReadWindowWords(offset - ChipMemory::kWindowStart, registers_[ChipMemory::kPageRegister / 4],
                              Stalled(stall_, Stall::kTransferBlock), buffer, count);
      return;
    }
    // Off the fast path each word is counted and catches up on its own, so a register read inside
    // the run sees anything due at its instant.
    for (kernel::ULONG i = 0; i < count; ++i) {
      ++accesses_;
      CatchUp();
      buffer[i] = ReadLocked(offset + 4 * i);
    }
  });
}

void CardModel::MmioWriteBuffer(kernel::ULONG offset, const kernel::ULONG* buffer, kernel::ULONG count) {
  Access([&] {
    for (kernel::ULONG i = 0; i < count; ++i) {
      ++accesses_;
      CatchUp();
      WriteLocked(offset + 4 * i, buffer[i]);
    }
  });
}

bool CardModel::Paced() const { return activity_ && plat::clock::IsVirtual(); }

void CardModel::MmioBeginRun() {
  // The mutex stays locked until the matching MmioEndRun, and each Begin must be paired with an
  // End on the same thread.
  mutex_.lock();
  // Nested runs only deepen the count. The outermost run fixes the pacing mode and remembers any
  // other model whose run this thread already holds, to restore on exit.
  if (runDepth_++ > 0) return;
  runPaced_ = Paced();
  outerRun_ = runHeldHere;
  runHeldHere = this;
}

void CardModel::MmioEndRun() {
  if (--runDepth_ == 0) runHeldHere = outerRun_;
  mutex_.unlock();
}

[[gnu::always_inline]] inline uint32_t CardModel::ReadRegisterLocked(uint32_t offset) {
  // Blocks are tried in plug-in order and the first to return true supplies the value; offsets
  // that no block registered skip this loop.
  if (BlockServes(offset)) {
    for (CardBlock* b : blocks_) {
      uint32_t v;
      if (b->Read(*this, offset, &v)) return v;
    }
  }
  switch (offset) {
    case IndirectPort::kCommand: {
      bool running = indirect_.Busy();
      uint32_t v = indirect_.ReadCommand(Stalled(stall_, Stall::kIndirectPort));
      // Only a read that sees the port go from busy to idle recomputes activity; reads of an idle
      // port do not.
      if (running && !indirect_.Busy()) ActivityChanged();  // a decoder may have changed
      return v;
    }
    case IndirectPort::kData:
      return indirect_.ReadData();
    case SerialBus::kRegister: {
      bool running = serial_.Busy();
      uint32_t v = serial_.Read(Stalled(stall_, Stall::kSerialBus));
      if (running && !serial_.Busy()) ActivityChanged();
      return v;
    }
    case Capture::kFilling:
    case Capture::kFillingHigh:
    case Capture::kDone:
    case Capture::kDoneHigh:
      return capture_.ReadField(offset);
    case AudioSlots::kFillingBits:
      // The low 16 bits are kept as written; bits 16 to 31 are the audio channels' filling slots.
      return (registers_[offset / 4] & 0xFFFF) | audio_.FillingBits();
    case kChipTime:
      // Computed from the clock on each read and never stored.
      return ChipTimeMs(plat::clock::Now());
    case status_events::kPendingRegister:
      // The pending bit is added whenever any status event is pending, whatever value was stored.
      return registers_[offset / 4] | (status_events::AnyPending(indirect_) ? status_events::kPendingBit : 0);
    case Gpio::kRegister:
      return gpio_.Read();
    case InterruptStatus::kStatus:
      return interrupts_.Status();
    case InterruptStatus::kEnable:
      return interrupts_.Enable();
    case InterruptStatus::kChannelBits:
      return interrupts_.ChannelBits();
    default:
      return registers_[offset / 4];
  }
}

void CardModel::WriteRegisterLocked(uint32_t offset, uint32_t value) {
  if (BlockServes(offset)) {
    WriteThroughBlocks(offset, value);
  } else {
    WriteOwnRegister(offset, value);
  }
}

void CardModel::WriteThroughBlocks(uint32_t offset, uint32_t value) {
  // A block that starts work (the encoder) moves the card's next deadline.
  const int64_t blocksBefore = BlocksDeadline();
  struct WakeIfMoved {
    CardModel& card;
    int64_t before;
    // The destructor runs on both exits, whether a block took the write or it fell through to
    // WriteOwnRegister, and acts only when the blocks' combined deadline moved.
    ~WakeIfMoved() {
      if (card.BlocksDeadline() == before) return;
      card.nextDeadlineNs_ = card.NextDeadline();
      if (card.activity_) card.activity_->Wake();
    }
  } wake{*this, blocksBefore};
  for (CardBlock* b : blocks_) {
    if (b->Write(*this, offset, value)) return;
  }
  // No block took the offset, so the card handles it as it would without blocks.
  WriteOwnRegister(offset, value);
}

void CardModel::WriteOwnRegister(uint32_t offset, uint32_t value) {
  switch (offset) {
    case IndirectPort::kCommand:
      // A write the busy port refuses is reported and counted as a protocol fault.
      if (!indirect_.WriteCommand(value)) ProtocolFault("indirect command written while the port is busy");
      return;
    case IndirectPort::kData:
      if (!indirect_.WriteData(value)) ProtocolFault("indirect data written while the port is busy");
      return;
    case SerialBus::kRegister:
      if (!serial_.Write(value, SerialEnabled())) ProtocolFault("serial command written while the master is busy");
      return;
    case Gpio::kRegister: {
      uint64_t before = gpio_.Target().Faults();
      gpio_.Write(value);
      // Any fault the target counted during this write, such as a START in its write cycle,
      // becomes a protocol fault.
      if (gpio_.Target().Faults() != before) ProtocolFault("I2C START during the device's write cycle");
      return;
    }
    case InterruptStatus::kStatus:
      interrupts_.Acknowledge(value);
      UpdateLine();
      return;
    case InterruptStatus::kEnable: {
      // The preview enable bit feeds the capture mask in ActivityChanged, so only a change of that
      // bit needs a recompute.
      const bool previewChanged = ((interrupts_.Enable() ^ value) & PreviewDma::kEnableBit) != 0;
      interrupts_.SetEnable(value);
      UpdateLine();
      if (previewChanged) ActivityChanged();
      return;
    }
    case InterruptStatus::kChannelBits:
      interrupts_.AcknowledgeChannelBits(value);
      UpdateLine();
      return;
    case Capture::kDone:
    case Capture::kDoneHigh:
      capture_.WriteDoneFields(offset, value);
      return;
    case Capture::kFilling:
    case Capture::kFillingHigh:
      return;  // the chip's own
    default:
      // Other offsets are stored first, so that core_.OnWrite, UpdateAliasing and ActivityChanged
      // read the new value.
      registers_[offset / 4] = value;
      core_.OnWrite(offset, value, registers_.data(), memory_);
      if (offset == kMemoryConfig) UpdateAliasing();
      if (ChangesActivity(offset)) ActivityChanged();
      return;
  }
}

void CardModel::UpdateAliasing() {
  // Bit 0 of 0xA01C turns aliasing on with the configured mask; when the bit is clear, the memory
  // gets mask 0.
  memory_.SetAliasMask((registers_[kMemoryConfig / 4] & 1) ? memoryAliasMask_ : 0);
}

void CardModel::ActivityChanged() {
  const int64_t now = plat::clock::Now();
  const int64_t before = NextDeadline();
  const bool clocks = core_.ClocksRunning();
  // The first call that finds the clocks running schedules the first tick one kTickNs after they
  // started; while tickScheduled_ stays set, later calls leave nextTickNs_ alone.
  if (clocks && !tickScheduled_) {
    nextTickNs_ = core_.ClocksStartNs() + kTickNs;
    tickScheduled_ = true;
  }
  uint32_t captureMask = 0;
  uint32_t audioMask = 0;
  if (clocks) {
    // The encoder's ports and the preview DMA each take the captured pictures.
    captureMask = registers_[kCaptureEnable / 4] &
                  (registers_[kPortsMain / 4] | registers_[kPortsSub / 4] |
                   PreviewDma::ActiveMask(interrupts_.Enable(), registers_.data())) &
                  0xFFFF;
    audioMask = registers_[AudioSlots::kAudioOn / 4] & 0xFFFF;
  }
  std::array<ChannelInput, kCaptureChannels> inputs;
  // Every channel's input is read, since Update also uses it to notice a change of line standard.
  for (int c = 0; c < kCaptureChannels; ++c) inputs[c] = InputOf(c, indirect_, serial_);
  capture_.Update(captureMask, inputs, now);
  audio_.Update(audioMask, registers_[AudioSlots::kAudioOn / 4], now);
  nextDeadlineNs_ = NextDeadline();
  // The thread is woken only when the deadline actually moved.
  if (activity_ && nextDeadlineNs_ != before) activity_->Wake();
}

int64_t CardModel::BlocksDeadline() const {
  int64_t next = plat::clock::kNever;
  for (const CardBlock* b : blocks_) next = std::min(next, b->NextDeadline());
  return next;
}

int64_t CardModel::NextDeadline() const {
  // Ticks count only while the clocks run; a stopped card's deadline comes from capture, audio and
  // the blocks alone.
  int64_t next = core_.ClocksRunning() ? nextTickNs_ : plat::clock::kNever;
  int64_t capture = capture_.NextDeadline();
  int64_t audio = audio_.NextDeadline();
  if (capture < next) next = capture;
  if (audio < next) next = audio;
  return std::min(next, BlocksDeadline());
}

int64_t CardModel::RunDue(int64_t nowNs) {
  // The interrupt it raises is taken once the model's lock is free.
  plat::WakeBatch wakeAfterUnlock;
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  bool raised = false;
  if (core_.ClocksRunning()) {
    // Every missed period is counted, but the JPEG tick and the tick interrupt happen once: three
    // periods late adds 3 to ticks_ and raises one interrupt.
    while (nextTickNs_ <= nowNs) {
      ++ticks_;
      nextTickNs_ += kTickNs;
      raised = true;
    }
    if (raised) {
      jpeg_->Tick(*this);
      interrupts_.Raise(kTickBit);
    }
  }
  // Capture runs before audio, and each completed frame goes to PreviewCaptured with its channel
  // and buffer.
  capture_.Run(nowNs, registers_.data(), [this](int64_t at) { return ChipTimeAt(at); },
               [this](int c, int b) { PreviewCaptured(c, b); });
  audio_.Run(
      nowNs, registers_.data(),
      [this](uint32_t physical, const uint8_t* bytes, size_t n) {
        // A failed host write loses the slot's bytes, yet the slot still counts as written and its
        // interrupt is still raised; only dmaFaults_ records the failure.
        if (!kernel::PhysicalWrite(physical, bytes, n)) ++dmaFaults_;
      },
      [&](uint32_t bits) {
        interrupts_.RaiseChannelBits(bits);
        raised = true;
      });
  // The line is updated once, after ticks and audio, rather than for each raised bit.
  if (raised) UpdateLine();
  // Blocks run after the card's own work, and their new deadlines enter the recomputed one below.
  for (CardBlock* b : blocks_) b->Run(*this, nowNs);
  nextDeadlineNs_ = NextDeadline();
  return nextDeadlineNs_;
}

void CardModel::PreviewCaptured(int c, int b) {
  // Channels outside the current preview set are captured without a preview.
  if (!((PreviewDma::ActiveMask(interrupts_.Enable(), registers_.data()) >> c) & 1)) return;
  const PreviewShape shape = PreviewDma::ShapeOf(c, registers_.data());
  // The captured picture as shared, not copied, and the bytes into storage
  // kept from picture to picture: on the real clock a model that falls
  // behind completes its frames back to back under its lock.
  static const InputPicture kNoPicture;
  const std::shared_ptr<const InputPicture> captured = capture_.Picture(c, b);
  std::vector<uint8_t>& bytes = previewBytes_;
  PreviewDma::Write(captured ? *captured : kNoPicture, shape, bytes);
  uint32_t& filling = registers_[PreviewDma::kFillingBits / 4];
  // Bit c of the preview filling register picks the buffer: channel 3 on buffer 1 reads its
  // address at kBufferAddresses + 28.
  const uint32_t buffer = (filling >> c) & 1;
  const uint32_t physical = registers_[(PreviewDma::kBufferAddresses + 8 * c + 4 * buffer) / 4];
  if (physical) {
    // The luma, and the chroma where it lies; a half-line picture leaves the
    // area between them alone.
    const size_t luma = static_cast<size_t>(shape.width) * shape.height;
    // For 320 x 240 the luma is 76,800 bytes; the chroma starts at 153,600 when it follows a
    // doubled luma, and at 76,800 otherwise.
    const size_t chromaAt = shape.chromaAfterDoubleLuma ? 2 * luma : luma;
    // The chroma is written only if the luma write succeeded, and either failure counts one DMA
    // fault.
    if (!kernel::PhysicalWrite(physical, bytes.data(), luma) ||
        !kernel::PhysicalWrite(physical + chromaAt, bytes.data() + chromaAt, bytes.size() - chromaAt)) {
      ++dmaFaults_;
    }
  }
  // With no address set nothing is written, yet the buffer still flips, the count grows and the
  // channel bit is raised.
  filling ^= 1u << c;
  ++previews_[c];
  interrupts_.RaiseChannelBits(1u << c);
}

uint32_t CardModel::ChipTimeMs(int64_t nowNs) const {
  if (!core_.ClocksRunning()) return 0;
  // Milliseconds since the clocks started: 2.5 s after the start gives 2500.
  return static_cast<uint32_t>((nowNs - core_.ClocksStartNs()) / 1'000'000);
}

// Truncated to 16 bits, so it wraps every 65,536 ms: 70,000 ms gives 4464.
uint16_t CardModel::ChipTimeAt(int64_t nowNs) const { return static_cast<uint16_t>(ChipTimeMs(nowNs)); }

void CardModel::ProtocolFault(const char* what) {
  // The mutex is recursive, so faults found inside locked register handling can be reported from
  // there.
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  ++protocolFaults_;
  kernel::ReportKernelFault(what);
}

uint64_t CardModel::ProtocolFaults() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return protocolFaults_;
}

bool CardModel::SerialEnabled() const {
  // Needs bit 0 of the enable register and a power register of exactly 1; power 3 leaves the
  // serial bus disabled.
  return (registers_[kSerialEnable / 4] & 1) && registers_[kSerialPower / 4] == 1;
}

void CardModel::UpdateLine() {
  bool level = interrupts_.Asserted();
  // Told on every change and on every new event while asserted, so a routine
  // that did not claim the line is called again for the new event.
  if (level != lineLevel_ || level) line_.SetLevel(level);
  lineLevel_ = level;
}

void CardModel::SetStall(Stall which, bool on) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  uint32_t bit = static_cast<uint32_t>(which);
  stall_ = on ? (stall_ | bit) : (stall_ & ~bit);
}

void CardModel::RaiseInterrupt(uint32_t bits) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  interrupts_.Raise(bits);
  UpdateLine();
}

void CardModel::RaiseChannelBits(uint32_t bits) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  interrupts_.RaiseChannelBits(bits);
  UpdateLine();
}

uint32_t CardModel::InterruptStatusBits() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return interrupts_.Status();
}

bool CardModel::InterruptAsserted() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return interrupts_.Asserted();
}

uint32_t CardModel::Peek(uint32_t offset) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return offset < kRegisterBytes ? registers_[offset / 4] : 0;
}

// Stores the raw value, bypassing the blocks, core_.OnWrite, the write counts and the observer;
// only offsets that change activity trigger a recompute.
void CardModel::Poke(uint32_t offset, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (offset >= kRegisterBytes) return;
  registers_[offset / 4] = value;
  if (ChangesActivity(offset)) ActivityChanged();
}

uint32_t CardModel::IndirectRegister(uint32_t address) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Unless the port is stalled, a pending operation is completed first, so the value read is the
  // settled one.
  if (!Stalled(stall_, Stall::kIndirectPort)) indirect_.Settle();
  return indirect_.Register(address);
}

void CardModel::SetIndirectRegister(uint32_t address, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  indirect_.SetRegister(address, value);
  // The indirect registers feed InputOf's picture flags, so activity is recomputed.
  ActivityChanged();
}

bool CardModel::DecoderRegisters(uint8_t address, std::array<uint8_t, 256>* out) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Settles the bus the way IndirectRegister settles its port; returns false for an address with
  // no device.
  if (!Stalled(stall_, Stall::kSerialBus)) serial_.Settle();
  std::array<uint8_t, 256>* d = serial_.Device(address);
  if (!d) return false;
  *out = *d;
  return true;
}

bool CardModel::SetDecoderRegister(uint8_t address, uint8_t index, uint8_t value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::array<uint8_t, 256>* d = serial_.Device(address);
  if (!d) return false;
  (*d)[index] = value;
  // Decoder registers feed InputOf, so the capture schedule is recomputed.
  ActivityChanged();
  return true;
}

std::array<uint8_t, 256> CardModel::I2cRegisters() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return gpio_.Target().Registers();
}

void CardModel::SetI2cRegister(uint8_t index, uint8_t value) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  gpio_.Target().Registers()[index] = value;
}

void CardModel::SetGpioInput(int pin, bool level) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  gpio_.SetInputLevel(pin, level);
}

void CardModel::ReadChipMemory(uint64_t address, void* out, size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  memory_.Read(address, out, bytes);
}

void CardModel::WriteChipMemory(uint64_t address, const void* data, size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  memory_.Write(address, data, bytes);
}

void CardModel::SetMemoryAliasMask(uint64_t mask) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  memoryAliasMask_ = mask;
  UpdateAliasing();
}

bool CardModel::ClocksRunning() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return core_.ClocksRunning();
}

bool CardModel::FirstMicrocodeWhole() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return core_.FirstImageWhole();
}

bool CardModel::SecondMicrocodeWhole() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return core_.SecondImageWhole();
}

bool CardModel::EncoderReady() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return core_.EncoderReady();
}

uint64_t CardModel::Ticks() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return ticks_;
}

uint64_t CardModel::CapturedFrames(int channel) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return capture_.Frames(channel);
}

InputPicture CardModel::InputBuffer(int channel, int buffer) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return capture_.Buffer(channel, buffer);
}

std::shared_ptr<const InputPicture> CardModel::InputPictureOf(int channel, int buffer) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return capture_.Picture(channel, buffer);
}

void CardModel::FeedPicture(int channel, std::shared_ptr<const InputPicture> picture) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  capture_.Feed(channel, std::move(picture));
}

InputPicture CardModel::LatestPicture(int channel, uint64_t* frame) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return capture_.Latest(channel, frame);
}

void CardModel::SetJpegStall(bool stalled) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  jpeg_->SetStalled(stalled);
}

uint64_t CardModel::JpegCompressions() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return jpeg_->Compressions();
}

uint64_t CardModel::AudioSlotsWritten(int channel) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return audio_.SlotsWritten(channel);
}

uint64_t CardModel::AudioSlotsLost(int channel) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return audio_.SlotsLost(channel);
}

void CardModel::SpoilAudioCheckWords(uint32_t mask) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  audio_.SpoilCheckWords(mask);
}

void CardModel::AudioSlotContent(int channel, uint64_t n, uint8_t* slot) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  audio_.SlotContent(channel, n, slot);
}

uint64_t CardModel::PreviewsWritten(int channel) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return previews_[channel];
}

void CardModel::RaiseStatusEvent(uint32_t address, uint8_t bits) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Bits are ORed in without recomputing activity; the pending register shows them on its next
  // read.
  indirect_.SetRegister(address, indirect_.Register(address) | bits);
}

void CardModel::SetWriteObserver(std::function<void(uint32_t, uint32_t)> observer) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  writeObserver_ = std::move(observer);
}

uint64_t CardModel::WritesTo(uint32_t offset) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return offset < kRegisterBytes ? writes_[offset / 4] : 0;
}

bool CardModel::DmaToHost(uint64_t physical, const void* data, size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (kernel::PhysicalWrite(physical, data, bytes)) return true;
  ++dmaFaults_;
  return false;
}

bool CardModel::DmaFromHost(uint64_t physical, void* out, size_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (kernel::PhysicalRead(physical, out, bytes)) return true;
  ++dmaFaults_;
  return false;
}

uint64_t CardModel::DmaFaults() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return dmaFaults_;
}

void CardModel::AddBlock(CardBlock* block) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  PlugIn(block);
}

void CardModel::PlugIn(CardBlock* block) {
  blocks_.push_back(block);
  const std::vector<uint32_t> offsets = block->Offsets();
  if (offsets.empty()) {
    // A block with no offset list claims every register, so every bit of the bitmap is set.
    std::fill(blockOffsets_.begin(), blockOffsets_.end(), ~uint64_t{0});
    return;
  }
  for (uint32_t offset : offsets) {
    // One bit per register word, 64 words per entry: offset 0x104 is word 65, entry 1, bit 1.
    // Offsets at or past kRegisterBytes are skipped.
    if (offset < kRegisterBytes) blockOffsets_[offset / 4 / 64] |= uint64_t{1} << (offset / 4 % 64);
  }
}

void CardModel::SetEncodeTiming(const EncodeTiming& timing) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  encoder_.SetTiming(timing);
}

void CardModel::SetEncodeObserver(EncodeObserver observer) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  encoder_.SetObserver(std::move(observer));
}

uint64_t CardModel::EncodesStarted() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return encoder_.Started();
}

uint64_t CardModel::EncodesCompleted() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return encoder_.Completed();
}

bool CardModel::EncoderHung() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return encoder_.Hung();
}

InputPicture CardModel::Reconstruction(int channel, int buffer) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return encoder_.Reconstruction(channel, buffer);
}

bool CardModel::IsStalled(Stall which) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return Stalled(stall_, which);
}

uint64_t CardModel::Accesses() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return accesses_;
}

}  // namespace cardmodel
