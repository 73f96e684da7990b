// The sound layer's SDL2 back end against SDL's own audio queue, in the same
// run, on SDL's disk driver (written to /dev/null, paced at the real rate)
// unless SDL_AUDIODRIVER names another:
// - CPU per second of audio: 16 players' AudioOut fed 40 ms frames of 8000 Hz
//   PCM, against SDL_QueueAudio of the same frames on 16 SDL devices;
// - write-to-callback latency: from committing a frame at the write cursor
//   (Unlock), or queueing it on an empty queue, to the device's callback
//   taking its first byte.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio_out.h"
#include "platform/clock/clock.h"
#include "platform/sound/dsound.h"
#include "platform/win32/waitable.h"
#include "platform/win32/waitable_timer.h"
#include "sound/sound_test_support.h"

namespace {

constexpr int64_t kFrameMs = 40;
constexpr uint32_t kFrameBytes = 640;  // 40 ms of 8000 Hz 16-bit mono
constexpr int64_t kAudioSeconds = 3;
constexpr int64_t kMs = 1'000'000;

int64_t CpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(plat::WaitableTimer& timer, int64_t atNs) {
  const int64_t wait = atNs - plat::clock::Now();
  if (wait <= 0) return;
  timer.Set(-(wait / 100));
  plat::WaitForSingleObject(timer, plat::kInfinite);
}

// Calls feed(k) for frames k = 0, 1, ... every 40 ms for the audio seconds and
// returns the process's CPU time over them.
template <typename Feed>
int64_t CpuWhileFeeding(Feed feed) {
  plat::WaitableTimer timer;
  const int64_t frames = kAudioSeconds * 1000 / kFrameMs;
  const int64_t cpu = CpuNs();
  const int64_t start = plat::clock::Now();
  for (int64_t k = 0; k < frames; ++k) {
    SleepUntil(timer, start + k * kFrameMs * kMs);
    feed(k);
  }
  SleepUntil(timer, start + frames * kFrameMs * kMs);
  return CpuNs() - cpu;
}

int64_t AudioOutCpu(const std::vector<uint8_t>& pcm, int players) {
  std::vector<std::unique_ptr<AudioOut>> outs;
  for (int i = 0; i < players; ++i) {
    outs.push_back(std::make_unique<AudioOut>());
    outs.back()->SetWindow(sound_test::TestWindow());
    if (!outs.back()->SetFormat(1, 16, 8000)) return -1;
  }
  return CpuWhileFeeding([&](int64_t k) {
    const uint8_t* frame = pcm.data() + (k % (pcm.size() / kFrameBytes)) * kFrameBytes;
    for (auto& out : outs) out->Write(frame, kFrameBytes);
  });
}

SDL_AudioSpec QueueSpec() {
  SDL_AudioSpec want{};
  want.freq = 8000;
  want.format = AUDIO_S16LSB;
  want.channels = 1;
  want.samples = 128;  // what the back end asks for at 8000 Hz
  return want;
}

SDL_AudioDeviceID OpenQueueDevice() {
  SDL_AudioSpec want = QueueSpec();
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device != 0) SDL_PauseAudioDevice(device, 0);
  return device;
}

// SDL opens at most 16 devices, one of them only through its old API, which
// gives it the id 1.
struct QueueDevices {
  std::vector<SDL_AudioDeviceID> ids;
  bool Open(int count) {
    SDL_AudioSpec want = QueueSpec();
    if (SDL_OpenAudio(&want, nullptr) != 0) return false;
    SDL_PauseAudio(0);
    ids.push_back(1);
    while (static_cast<int>(ids.size()) < count) {
      const SDL_AudioDeviceID d = OpenQueueDevice();
      if (d == 0) return false;
      ids.push_back(d);
    }
    return true;
  }
  ~QueueDevices() {
    for (SDL_AudioDeviceID d : ids) {
      if (d == 1) SDL_CloseAudio();
      else SDL_CloseAudioDevice(d);
    }
  }
};

int64_t QueueCpu(const std::vector<uint8_t>& pcm, int players) {
  QueueDevices devices;
  if (!devices.Open(players)) return -1;
  // The same pre-roll as AudioOut's: four frames before the first is heard.
  for (SDL_AudioDeviceID d : devices.ids) SDL_QueueAudio(d, pcm.data(), AudioOut::kPreRollBytes - kFrameBytes);
  return CpuWhileFeeding([&](int64_t k) {
    const uint8_t* frame = pcm.data() + (k % (pcm.size() / kFrameBytes)) * kFrameBytes;
    for (SDL_AudioDeviceID d : devices.ids) SDL_QueueAudio(d, frame, kFrameBytes);
  });
}

void BM_CpuPerAudioSecond(benchmark::State& state) {
  const std::vector<uint8_t> pcm = sound_test::CounterPcm(0, 8000);
  int64_t ours = 0, queue = 0;
  for (auto _ : state) {
    const int64_t a = AudioOutCpu(pcm, static_cast<int>(state.range(0)));
    const int64_t b = QueueCpu(pcm, static_cast<int>(state.range(0)));
    if (a < 0 || b < 0) {
      state.SkipWithError("no SDL2 audio device");
      return;
    }
    ours += a;
    queue += b;
  }
  const double seconds = static_cast<double>(state.iterations() * kAudioSeconds);
  state.counters["audioout_cpu_ms_per_s"] = static_cast<double>(ours) / 1e6 / seconds;
  state.counters["queue_cpu_ms_per_s"] = static_cast<double>(queue) / 1e6 / seconds;
  state.counters["queue_vs_audioout"] = static_cast<double>(queue) / static_cast<double>(ours);
}
BENCHMARK(BM_CpuPerAudioSecond)->Arg(16)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double Percentile(std::vector<int64_t> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return static_cast<double>(v[i]) / 1e6;  // milliseconds
}

// A spread of write times over the device period.
int64_t Jitter(int round) { return (round * 7919 % 16) * kMs + 3 * kMs; }

std::vector<int64_t> BufferLatencies(int rounds) {
  std::vector<int64_t> out;
  sound_test::UseBackend("sdl2");
  std::unique_ptr<plat::DirectSound> sound;
  if (plat::DirectSoundCreate(nullptr, &sound, nullptr) != plat::DS_OK) return out;
  sound->SetCooperativeLevel(sound_test::TestWindow(), plat::DSSCL_NORMAL);
  const plat::WAVEFORMATEX format = plat::MakePcmFormat(1, 16, 8000);
  plat::DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = plat::DSBCAPS_CTRLVOLUME | plat::DSBCAPS_GLOBALFOCUS | plat::DSBCAPS_GETCURRENTPOSITION2;
  d.dwBufferBytes = 64000;
  d.lpwfxFormat = &format;
  std::unique_ptr<plat::DirectSoundBuffer> buffer;
  if (sound->CreateSoundBuffer(&d, &buffer, nullptr) != plat::DS_OK) return out;
  buffer->Play(0, 0, plat::DSBPLAY_LOOPING);
  plat::WaitableTimer timer;
  const std::vector<uint8_t> pcm = sound_test::CounterPcm(0, kFrameBytes / 2);
  for (int r = 0; r < rounds; ++r) {
    SleepUntil(timer, plat::clock::Now() + Jitter(r));
    uint32_t play = 0, write = 0;
    buffer->GetCurrentPosition(&play, &write);
    void *p1, *p2;
    uint32_t n1, n2;
    if (buffer->Lock(write, kFrameBytes, &p1, &n1, &p2, &n2, 0) != plat::DS_OK) return out;
    std::memcpy(p1, pcm.data(), n1);
    if (n2 > 0) std::memcpy(p2, pcm.data() + n1, n2);
    buffer->Unlock(p1, n1, p2, n2);
    const int64_t written = plat::clock::Now();
    // The callback has taken the frame's first byte once the write cursor,
    // the first byte the device has not taken, is past it.
    for (uint32_t now = write; now == write;) buffer->GetCurrentPosition(nullptr, &now);
    out.push_back(plat::clock::Now() - written);
  }
  return out;
}

std::vector<int64_t> QueueLatencies(int rounds) {
  std::vector<int64_t> out;
  const SDL_AudioDeviceID device = OpenQueueDevice();
  if (device == 0) return out;
  plat::WaitableTimer timer;
  const std::vector<uint8_t> pcm = sound_test::CounterPcm(0, kFrameBytes / 2);
  for (int r = 0; r < rounds; ++r) {
    while (SDL_GetQueuedAudioSize(device) != 0) {
    }
    SleepUntil(timer, plat::clock::Now() + Jitter(r));
    SDL_QueueAudio(device, pcm.data(), kFrameBytes);
    const int64_t written = plat::clock::Now();
    while (SDL_GetQueuedAudioSize(device) >= kFrameBytes) {
    }
    out.push_back(plat::clock::Now() - written);
  }
  SDL_CloseAudioDevice(device);
  return out;
}

void BM_WriteToCallbackLatency(benchmark::State& state) {
  std::vector<int64_t> ours, queue;
  for (auto _ : state) {
    const std::vector<int64_t> a = BufferLatencies(50);
    const std::vector<int64_t> b = QueueLatencies(50);
    if (a.empty() || b.empty()) {
      state.SkipWithError("no SDL2 audio device");
      return;
    }
    ours.insert(ours.end(), a.begin(), a.end());
    queue.insert(queue.end(), b.begin(), b.end());
  }
  state.counters["buffer_median_ms"] = Percentile(ours, 0.5);
  state.counters["buffer_p99_ms"] = Percentile(ours, 0.99);
  state.counters["queue_median_ms"] = Percentile(queue, 0.5);
  state.counters["queue_p99_ms"] = Percentile(queue, 0.99);
}
BENCHMARK(BM_WriteToCallbackLatency)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "disk", 0);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
  sound_test::UseBackend("sdl2");
  SDL_LogSetAllPriority(SDL_LOG_PRIORITY_ERROR);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return 0;
}
