// ZORV_Play_InputImage over arbitrary input, on one still picture in a window
// of the headless display. An input whose first byte is odd is the data of a
// picture unit (JPEG when its second byte is odd, else bitmap) wrapped in a
// well-formed frame, so that the JPEG and bitmap readers see every mutation;
// any other input is the whole frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZORV_ViewKit.h"
#include "platform/display/window.h"
#include "zorv_frame_walk.h"

namespace {

void* g_image = nullptr;

std::vector<uint8_t> WrapAsUnit(const uint8_t* data, size_t size) {
  const uint8_t subtype = (data[1] & 1) ? 0x80 : 0x81;
  const size_t unit = 5 + (size - 2);
  std::vector<uint8_t> frame(ZORV_FRAME_HEADER_SIZE + 4 + unit);
  zorv::StoreFrameHeader(frame.data(), zorv::MakeFrameHeader(0x21, static_cast<uint32_t>(4 + unit), 0));
  zorv::StoreNalHeader(frame.data() + ZORV_FRAME_HEADER_SIZE, 0xB1, static_cast<uint32_t>(unit));
  uint8_t* p = frame.data() + ZORV_FRAME_HEADER_SIZE + 4;
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = 0x18;
  p[4] = subtype;
  std::copy(data + 2, data + size, p + 5);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZORV_DISPLAY", "headless", 1);
  plat::HWND window = plat::CreateWindowA("fuzz", plat::WS_POPUP | plat::WS_VISIBLE, 10, 10, 96, 64);
  if (window == nullptr || ZORV_Play_InitImage(window, &g_image) != 0) std::abort();
  std::atexit([] { ZORV_Play_ReleaseImage(g_image); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  std::vector<uint8_t> frame = size >= 2 && (data[0] & 1) ? WrapAsUnit(data, size)
                                                         : std::vector<uint8_t>(data, data + size);
  ZORV_Play_InputImage(g_image, frame.data(), static_cast<int32_t>(frame.size()));
  return 0;
}
