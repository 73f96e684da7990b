// Helpers of the sound tests: a window handle, PCM of a sample counter, and
// the null device's played log read back as samples.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sound/dsound.h"
#include "platform/sound/sound_testing.h"

namespace sound_test {

constexpr int64_t kMs = 1'000'000;

// The sound layer takes any non-null window of the display layer.
inline plat::HWND TestWindow() {
  static int window;
  return reinterpret_cast<plat::HWND>(&window);
}

// Chooses the back end for the objects made from now on.
inline void UseBackend(const char* name) { setenv("ZORV_SOUND", name, 1); }

// Sample n of the counter: never 0, so that silence stands apart.
inline int16_t CounterSample(int64_t n) { return static_cast<int16_t>(1 + n % 30000); }

// `count` 16-bit mono samples of the counter from sample `first` on.
inline std::vector<uint8_t> CounterPcm(int64_t first, int64_t count) {
  std::vector<uint8_t> pcm(static_cast<size_t>(count) * 2);
  for (int64_t i = 0; i < count; ++i) {
    const int16_t s = CounterSample(first + i);
    std::memcpy(pcm.data() + 2 * i, &s, 2);
  }
  return pcm;
}

struct PlayedSample {
  int64_t ns;  // when the cursor reached it
  int16_t value;
  int32_t volume;
};

// The 16-bit samples of a log in the order played.
inline std::vector<PlayedSample> PlayedSamples(const plat::PlayedLog& log) {
  std::vector<PlayedSample> out;
  for (const plat::PlayedEntry& e : log.entries) {
    if (e.kind != plat::PlayedEntry::Kind::kBytes) continue;
    for (size_t i = 0; i + 2 <= e.bytes.size(); i += 2) {
      int16_t v;
      std::memcpy(&v, e.bytes.data() + i, 2);
      out.push_back({log.ByteTime(e, i), v, e.volume});
    }
  }
  return out;
}

inline std::vector<plat::PlayedEntry> Marks(const plat::PlayedLog& log) {
  std::vector<plat::PlayedEntry> out;
  for (const plat::PlayedEntry& e : log.entries) {
    if (e.kind != plat::PlayedEntry::Kind::kBytes) out.push_back(e);
  }
  return out;
}

}  // namespace sound_test
