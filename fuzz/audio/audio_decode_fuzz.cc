// ZORV_AudioDec_Decode on arbitrary bytes, on one handle across inputs (so the
// G.726 state carries on as in a player): the PCM it hands out must lie in
// the work buffer's bounds, and a refusal hands out nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZORV_MediaKit.h"

namespace {

volatile uint8_t g_sink;

void* DecoderHandle() {
  static void* handle = [] {
    void* h = nullptr;
    if (ZORV_AudioDec_Init(&h) != 0) abort();
    return h;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> frame(data, data + size);  // exact-size heap copy for ASan
  // Lay the magic over the first bytes half of the time, so that the walk runs.
  if (size >= 4 && (size & 1)) {
    frame[0] = 0x00;
    frame[1] = 0x00;
    frame[2] = 0x01;
    frame[3] = 0x71;
  }
  ZORV_AUDIO_FRAME out{};
  const int r = ZORV_AudioDec_Decode(DecoderHandle(), frame.empty() ? nullptr : frame.data(),
                                     static_cast<int32_t>(size), &out);
  if (size == 0) return 0;  // refused before the output is preset
  if (out.sampleRate != 8000 || out.channels != 1 || out.bitsPerSample != 16) abort();
  if (r != 0) {
    if (out.length != 0 || out.data != nullptr) abort();
    return 0;
  }
  if (out.length > 20480) abort();
  uint8_t sum = 0;  // touches every byte handed out
  for (uint32_t i = 0; i < out.length; ++i) sum = static_cast<uint8_t>(sum + out.data[i]);
  g_sink = sum;
  return 0;
}
