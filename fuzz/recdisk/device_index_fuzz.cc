// Loading the geometry from arbitrary device.bin and index base bytes: the
// input is the device file's bytes and the index file's, each part behind its
// length. No read outside a buffer; a geometry that loads fits its index file.
#include "SDK/storekit/recdisk/disk_state.h"
#include "SDK/storekit/recdisk/file_allocate.h"
#include "fuzz_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorv;
  fuzz::QuietLogs();
  const std::vector<fuzz::Bytes> parts = fuzz::SplitInput(data, size, 2);
  fuzz::WriteBytes(fuzz::Root() + "device.bin", parts[0].data(), parts[0].size());
  fuzz::WriteBytes(fuzz::Root() + "index/file_index/index00.bin", parts[1].data(), parts[1].size());
  ZORV_FM_SetRootDir(fuzz::Root().c_str(), fuzz::Root().size());
  if (ZORV_FM_FILE_ALLOCATE_InitDisk() == 0) {
    const ZORV_DISK_GEOMETRY& g = recdisk::Geometry();
    if (g.channels == 0 || g.recBase + uint64_t{32} * g.dataFiles * g.recordsPerFile > parts[1].size()) std::abort();
  }
  return 0;
}
