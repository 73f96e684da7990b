/*
 * Holds the state of the one installed SoundTesting in g_state, guarded by g_mutex: fault
 * switches, null back-end options and the buffers the sound layer registers. The sound layer asks
 * Fails, NullOptions and KeepsPlayedLogs and registers buffers, and tests read played logs and
 * captured signals back. The fault switches are mirrored into g_faultBits so that Fails never
 * takes the lock. SoundTesting members dereference g_state unchecked, since it is set from
 * construction to destruction.
 */
#include "platform/sound/sound_testing.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/sound/testing_state.h"

namespace plat {

namespace {

struct TestingState {
  SoundFaults faults;
  NullSoundOptions options;
  // Weak, so registration never keeps a buffer alive; logged and captures hold shared pointers, so
  // Log and Captured still work after the program releases a buffer.
  std::vector<std::weak_ptr<sound::OutputBuffer>> live;
  std::vector<std::shared_ptr<sound::OutputBuffer>> logged;
  std::vector<std::shared_ptr<sound::CaptureBuffer>> captures;
};

std::mutex g_mutex;
TestingState* g_state = nullptr;  // guarded by g_mutex
std::atomic<uint32_t> g_faultBits{0};

// Each Fault value must be below 32 to fit the mask.
uint32_t Bit(sound::Fault f) { return 1u << static_cast<uint32_t>(f); }

uint32_t FaultBits(const SoundFaults& f) {
  using sound::Fault;
  return (f.directSoundCreate ? Bit(Fault::kDirectSoundCreate) : 0) |
         (f.cooperativeLevel ? Bit(Fault::kCooperativeLevel) : 0) |
         (f.createSoundBuffer ? Bit(Fault::kCreateSoundBuffer) : 0) | (f.lock ? Bit(Fault::kLock) : 0) |
         (f.setVolume ? Bit(Fault::kSetVolume) : 0) | (f.getVolume ? Bit(Fault::kGetVolume) : 0) |
         (f.noCaptureDevice ? Bit(Fault::kNoCaptureDevice) : 0);
}

std::vector<std::shared_ptr<sound::OutputBuffer>> LiveBuffers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::shared_ptr<sound::OutputBuffer>> alive;
  if (g_state == nullptr) return alive;
  for (const auto& weak : g_state->live) {
    if (auto buffer = weak.lock()) alive.push_back(std::move(buffer));
  }
  return alive;
}

}  // namespace

int64_t NullBlockOffsetNs(uint64_t block, uint32_t samplesPerSec, int32_t rateOffsetPpm) {
  // ceil(block / (rate * (1 + ppm / 1e6)) seconds), in nanoseconds.
  const __int128 rate = static_cast<__int128>(samplesPerSec) * (1'000'000 + rateOffsetPpm);
  const __int128 scaled = static_cast<__int128>(block) * 1'000'000'000'000'000;
  return static_cast<int64_t>((scaled + rate - 1) / rate);
}

SoundTesting::SoundTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A second instance aborts rather than replacing the first one's state.
  if (g_state != nullptr) {
    std::fprintf(stderr, "SoundTesting: one is already installed\n");
    std::abort();
  }
  g_state = new TestingState;
}

SoundTesting::~SoundTesting() {
  TestingState* state;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    state = g_state;
    g_state = nullptr;
    // Clearing the bits ends every fault together with the instance.
    g_faultBits.store(0);
  }
  // The state is deleted outside g_mutex, after g_state is already null.
  delete state;  // buffers still alive keep their own logs
}

void SoundTesting::SetFaults(const SoundFaults& faults) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state->faults = faults;
  g_faultBits.store(FaultBits(faults));
}

void SoundTesting::SetNullOptions(const NullSoundOptions& options) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state->options = options;
}

void SoundTesting::LoseBuffers() {
  // LiveBuffers returns a snapshot, so g_mutex is released before any buffer's mutex is taken; the
  // two are never held together.
  for (const auto& buffer : LiveBuffers()) {
    std::lock_guard<std::mutex> lock(buffer->mutex);
    // Sync runs under the buffer's mutex before the flags change.
    buffer->Sync();
    buffer->lost = true;
    if (buffer->playing) {
      buffer->playing = false;
      // The stream is told of the stop exactly as for an ordinary Stop.
      if (buffer->stream) buffer->stream->Stopped(*buffer);
    }
  }
}

size_t SoundTesting::NullBuffers() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state->logged.size();
}

PlayedLog SoundTesting::Log(size_t index) const {
  std::shared_ptr<sound::OutputBuffer> buffer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An index past the end gives an empty log.
    if (index >= g_state->logged.size()) return {};
    buffer = g_state->logged[index];
  }
  std::lock_guard<std::mutex> lock(buffer->mutex);
  buffer->Sync();
  // The log is returned by value, taken while the buffer's mutex is held.
  return *buffer->log;
}

size_t SoundTesting::NullCaptureBuffers() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state->captures.size();
}

CapturedSignal SoundTesting::Captured(size_t index) const {
  std::shared_ptr<sound::CaptureBuffer> buffer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index >= g_state->captures.size()) return {};
    buffer = g_state->captures[index];
  }
  std::lock_guard<std::mutex> lock(buffer->mutex);
  // The stream is synced only while it captures and exists.
  if (buffer->capturing && buffer->stream) buffer->stream->Sync(*buffer);
  CapturedSignal out;
  out.format = buffer->format;
  out.bufferBytes = buffer->size;
  out.captured = buffer->captured;
  out.notificationsSet = buffer->notificationsSet;
  out.capturing = buffer->capturing;
  out.bytes = buffer->signal;
  return out;
}

namespace sound {

// Relaxed ordering suffices: a switch only needs to be seen eventually, not in step with other
// memory.
bool Fails(Fault fault) { return (g_faultBits.load(std::memory_order_relaxed) & Bit(fault)) != 0; }

bool RefusesCaptureFormat(const WAVEFORMATEX& format) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The callable is tested for emptiness before the call; with no instance installed every format
  // is accepted.
  return g_state != nullptr && g_state->faults.refuseCaptureFormat &&
         g_state->faults.refuseCaptureFormat(format);
}

NullSoundOptions NullOptions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // With no instance installed the defaults apply.
  return g_state != nullptr ? g_state->options : NullSoundOptions{};
}

bool KeepsPlayedLogs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state != nullptr;
}

void RegisterOutputBuffer(const std::shared_ptr<OutputBuffer>& buffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_state == nullptr) return;
  g_state->live.push_back(buffer);
  // Only buffers with a log enter logged, in registration order, which is the index Log takes.
  if (buffer->log) g_state->logged.push_back(buffer);
}

void RegisterCaptureBuffer(const std::shared_ptr<CaptureBuffer>& buffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Only capture buffers carrying a signal are recorded.
  if (g_state != nullptr && !buffer->signal.empty()) g_state->captures.push_back(buffer);
}

}  // namespace sound

}  // namespace plat
