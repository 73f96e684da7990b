// The search over an arbitrary index file. The device file is made to agree
// with the input's index base (data files and check words), so that the
// geometry loads and the walk runs; the input's first 36 bytes give the rest
// of the device file. Each channel and all channels are searched.
#include "ZORV_StoreKit.h"
#include "fuzz_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorv;
  fuzz::QuietLogs();
  if (size < 36 + 32) return 0;
  fuzz::Bytes device(data, data + 36);
  const uint8_t* index = data + 36;
  const size_t indexSize = size - 36;
  StoreLE32(device.data() + 8, LoadLE32(index + 16));   // data files
  StoreLE32(device.data() + 24, LoadLE32(index + 8));   // check words
  StoreLE32(device.data() + 28, LoadLE32(index + 12));
  StoreLE32(device.data() + 32, device[32] % 8);          // a few channels
  fuzz::WriteBytes(fuzz::Root() + "device.bin", device.data(), device.size());
  fuzz::WriteBytes(fuzz::Root() + "index/file_index/index00.bin", index, indexSize);
  ZORV_SearchDevFile_SetDir(fuzz::Root().c_str());
  for (uint8_t channel : {uint8_t{0xFF}, uint8_t{0}, uint8_t{1}, uint8_t{7}}) {
    ZORV_SEARCH_COND c{};
    c.channel = channel;
    c.start = ZORV_SEARCH_TIME{0, 0, 0, 0, 0, 0, 0};
    c.end = ZORV_SEARCH_TIME{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    ZORV_SEARCH_RESULT* entries = nullptr;
    int32_t bytes = 0;
    if (ZORV_SearchDevFile_Search(&c, &entries, &bytes) == 0) {
      if (bytes < 0 || bytes > 1391 * 368 || bytes % 368 != 0) std::abort();
      for (int32_t i = 0; i < bytes / 368; ++i) {
        if (entries[i].magic != ZORV_SEARCH_RESULT_MAGIC || entries[i].name[259] != 0) std::abort();
      }
    }
  }
  return 0;
}
