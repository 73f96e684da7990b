// ZORV_Play_TKSendToPCData over arbitrary frames, on one talk channel that
// follows the received audio (null sound device), as a device's frames would
// reach it one after another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZORV_ViewKit.h"

namespace {

void* g_talk = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZORV_SOUND", "null", 1);
  static int window;
  if (ZORV_Play_TKInit(reinterpret_cast<ZORV_HWND>(&window), &g_talk) != 0) std::abort();
  ZORV_Play_TKStart(g_talk, nullptr);
  std::atexit([] { ZORV_Play_TKRelease(g_talk); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  const std::vector<uint8_t> frame(data, data + size);  // exactly the bytes given
  ZORV_Play_TKSendToPCData(g_talk, frame.data(), static_cast<int32_t>(frame.size()));
  return 0;
}
