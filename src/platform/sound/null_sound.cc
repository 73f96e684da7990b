// The null device: an ideal sound card on the platform clock. Its cursors move
// at the format's rate (or off it by the options' rate offset) from the time
// they start, and are worked out whenever someone looks, so no thread plays
// output; one layer thread per capture buffer sleeps on the clock to each
// notification position. Under SoundTesting every output buffer logs what it
// plays, and every capture buffer captures a test signal.
#include <algorithm>

#include "platform/clock/clock.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/testing_state.h"
#include "platform/win32/thread.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"

namespace plat::sound {

namespace {

// Whole blocks played in the ns since a cursor's start.
uint64_t BlocksIn(int64_t ns, uint32_t samplesPerSec, int32_t rateOffsetPpm) {
  if (ns <= 0) return 0;
  const __int128 rate = static_cast<__int128>(samplesPerSec) * (1'000'000 + rateOffsetPpm);
  return static_cast<uint64_t>(static_cast<__int128>(ns) * rate / 1'000'000'000'000'000);
}

class NullOutputStream final : public OutputStream {
 public:
  NullOutputStream(const OutputBuffer& buffer, const NullSoundOptions& options)
      : options_(options),
        step_(options.cursorStepBytes != 0 ? options.cursorStepBytes : buffer.format.nBlockAlign) {
    // A block-aligned 10 ms, short of the whole buffer.
    const uint32_t align = buffer.format.nBlockAlign;
    const uint64_t lead = static_cast<uint64_t>((buffer.format.nSamplesPerSec + 99) / 100) * align;
    lead_ = static_cast<uint32_t>(std::min<uint64_t>(lead, buffer.size - align));
  }

  void Sync(OutputBuffer& b) override {
    if (!b.playing) return;
    const uint64_t target = BlocksIn(clock::Now() - anchorNs_, b.format.nSamplesPerSec, options_.rateOffsetPpm);
    if (target <= blocks_) return;
    const uint64_t bytes = (target - blocks_) * b.format.nBlockAlign;
    if (b.log) {
      Log(b, bytes);
    } else {
      b.Skip(bytes);
    }
    blocks_ = target;
  }

  void Started(OutputBuffer& b) override {
    Anchor(b);
    Mark(b, PlayedEntry::Kind::kPlay);
  }
  void Stopped(OutputBuffer& b) override { Mark(b, PlayedEntry::Kind::kStop); }
  void Moved(OutputBuffer& b) override {
    Anchor(b);
    Mark(b, PlayedEntry::Kind::kSetPosition);
  }

  uint32_t ReportedPlayCursor(const OutputBuffer& b) const override {
    if (!b.playing) return b.playPos;
    const int64_t played = static_cast<int64_t>(blocks_ * b.format.nBlockAlign);
    const int64_t shown = std::max<int64_t>(played - played % step_ - options_.cursorLagBytes, 0);
    return static_cast<uint32_t>((anchorPos_ + shown) % b.size);
  }

  uint32_t WriteLead() const override { return lead_; }

 private:
  void Anchor(const OutputBuffer& b) {
    anchorNs_ = clock::Now();
    anchorPos_ = b.playPos;
    blocks_ = 0;
  }

  void Mark(OutputBuffer& b, PlayedEntry::Kind kind) {
    if (!b.log) return;
    PlayedEntry e{};
    e.kind = kind;
    e.ns = clock::Now();
    e.position = b.playPos;
    b.log->entries.push_back(std::move(e));
  }

  // Reads the bytes the cursor passed into the log, joining them to the last
  // entry when they follow it at the same volume.
  void Log(OutputBuffer& b, uint64_t bytes) {
    std::vector<PlayedEntry>& entries = b.log->entries;
    const uint32_t align = b.format.nBlockAlign;
    PlayedEntry* last = entries.empty() ? nullptr : &entries.back();
    if (last == nullptr || last->kind != PlayedEntry::Kind::kBytes || last->volume != b.volume ||
        last->anchorNs != anchorNs_ || last->firstBlock + last->bytes.size() / align != blocks_) {
      PlayedEntry e{};
      e.kind = PlayedEntry::Kind::kBytes;
      e.anchorNs = anchorNs_;
      e.firstBlock = blocks_;
      e.ns = anchorNs_ + NullBlockOffsetNs(blocks_, b.format.nSamplesPerSec, options_.rateOffsetPpm);
      e.position = b.playPos;
      e.volume = b.volume;
      entries.push_back(std::move(e));
      last = &entries.back();
    }
    while (bytes > 0) {
      const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(bytes, b.size));
      const size_t at = last->bytes.size();
      last->bytes.resize(at + chunk);
      b.PlayInto(last->bytes.data() + at, chunk);
      bytes -= chunk;
    }
  }

  const NullSoundOptions options_;
  const uint32_t step_;
  uint32_t lead_;
  int64_t anchorNs_ = 0;   // the cursor's start: the last Play or SetCurrentPosition
  uint32_t anchorPos_ = 0;
  uint64_t blocks_ = 0;    // played since the start
};

class NullOutputDevice final : public OutputDevice {
 public:
  HRESULT OpenStream(OutputBuffer& buffer) override {
    const NullSoundOptions options = NullOptions();
    if (KeepsPlayedLogs()) {
      buffer.log = std::make_unique<PlayedLog>();
      buffer.log->format = buffer.format;
      buffer.log->bufferBytes = buffer.size;
      buffer.log->rateOffsetPpm = options.rateOffsetPpm;
    }
    buffer.stream = std::make_unique<NullOutputStream>(buffer, options);
    return DS_OK;
  }
};

// The capture cursor runs on the clock; the stream's thread sleeps to each
// notification position in turn and sets its event.
class NullCaptureStream final : public CaptureStream {
 public:
  NullCaptureStream(CaptureBuffer& buffer, int32_t rateOffsetPpm)
      : buffer_(buffer), rateOffsetPpm_(rateOffsetPpm), wake_(false, false), thread_([this] { return Run(); }) {}

  ~NullCaptureStream() override {
    {
      std::lock_guard<std::mutex> lock(buffer_.mutex);
      quit_ = true;
    }
    wake_.Set();
    thread_.Join();
  }

  bool Running() const { return thread_.Started(); }

  void Started(CaptureBuffer& b) override {
    anchorNs_ = clock::Now();
    anchorCaptured_ = b.captured;
    blocks_ = 0;
    wake_.Set();
  }
  void Sync(CaptureBuffer& b) override { CatchUp(b); }
  void Stopped(CaptureBuffer&) override { wake_.Set(); }

 private:
  void CatchUp(CaptureBuffer& b) {
    const uint64_t target = BlocksIn(clock::Now() - anchorNs_, b.format.nSamplesPerSec, rateOffsetPpm_);
    if (target <= blocks_) return;
    const uint64_t bytes = (target - blocks_) * b.format.nBlockAlign;
    if (!b.signal.empty()) {
      for (uint64_t at = b.captured, end = at + bytes; at < end; ++at) b.signal[at % b.size] = CaptureSignalByte(at);
    }
    b.Advance(bytes);
    blocks_ = target;
  }

  // When the cursor reaches the captured count `at`.
  int64_t TimeOf(const CaptureBuffer& b, uint64_t at) const {
    const uint32_t align = b.format.nBlockAlign;
    const uint64_t blocks = (at - anchorCaptured_ + align - 1) / align;
    return anchorNs_ + NullBlockOffsetNs(blocks, b.format.nSamplesPerSec, rateOffsetPpm_);
  }

  uint32_t Run() {
    for (;;) {
      int64_t deadline = clock::kNever;
      {
        std::lock_guard<std::mutex> lock(buffer_.mutex);
        if (quit_) return 0;
        if (buffer_.capturing) {
          CatchUp(buffer_);
          const uint64_t next = buffer_.NextNotificationAt();
          if (next != UINT64_MAX) deadline = TimeOf(buffer_, next);
        }
      }
      if (deadline == clock::kNever) {
        WaitForSingleObject(wake_, kInfinite);
        continue;
      }
      const int64_t wait = deadline - clock::Now();
      if (wait <= 0) continue;
      timer_.Set(-((wait + 999) / 1000) * 10);  // whole microseconds, never early
      WaitForMultipleObjects({&wake_, &timer_}, false, kInfinite);
    }
  }

  CaptureBuffer& buffer_;
  const int32_t rateOffsetPpm_;
  Event wake_;
  WaitableTimer timer_;
  // Guarded by the buffer's mutex.
  bool quit_ = false;
  int64_t anchorNs_ = 0;  // the last Start
  uint64_t anchorCaptured_ = 0;
  uint64_t blocks_ = 0;  // captured since then
  Thread thread_;        // last: it starts at once
};

class NullCaptureDevice final : public CaptureDevice {
 public:
  HRESULT OpenStream(CaptureBuffer& buffer) override {
    auto stream = std::make_unique<NullCaptureStream>(buffer, NullOptions().rateOffsetPpm);
    if (!stream->Running()) return DSERR_OUTOFMEMORY;
    if (KeepsPlayedLogs()) buffer.signal.assign(buffer.size, 0);
    buffer.stream = std::move(stream);
    return DS_OK;
  }
};

}  // namespace

std::unique_ptr<OutputDevice> OpenNullOutput() { return std::make_unique<NullOutputDevice>(); }

std::unique_ptr<CaptureDevice> OpenNullCapture() { return std::make_unique<NullCaptureDevice>(); }

}  // namespace plat::sound
