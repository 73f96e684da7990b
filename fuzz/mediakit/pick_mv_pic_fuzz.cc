// ZORV_PickMV and ZORV_PickPIC on arbitrary bytes: every range they hand out
// must lie within the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZORV_MediaKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> frame(data, data + size);  // exact-size heap copy for ASan
  const uint8_t* begin = frame.data();
  const uint8_t* end = begin + frame.size();

  ZORV_MV_INFO info{};
  if (ZORV_PickMV(begin, static_cast<uint32_t>(size), &info) == 0) {
    if (info.data < begin || info.data + info.dataLength > end) abort();
    uint8_t sum = 0;  // every byte read, so that ASan sees a range past the input
    for (uint32_t i = 0; i < info.dataLength; ++i) sum ^= info.data[i];
    volatile uint8_t sink = sum;
    (void)sink;
  }
  uint8_t* pic = nullptr;
  uint32_t picSize = 0;
  if (ZORV_PickPIC(begin, static_cast<int32_t>(size), &pic, &picSize) == 0) {
    if (pic < begin || pic + picSize > end || picSize == 0) abort();
  }
  return 0;
}
