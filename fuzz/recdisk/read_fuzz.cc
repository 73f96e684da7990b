// Opening and reading in every mode over arbitrary data and GOP index files of
// a small disk whose device and index files stay sound: the input is the data
// file's bytes and the GOP index file's, each behind its length. No read or
// write outside a buffer, no call that hangs, and every frame handed out is a
// whole container frame within the frame buffer.
#include "SDK/storekit/recdisk/read_dev_file.h"
#include "ZORV_StoreKit.h"
#include "fuzz_disk.h"

namespace {

const zorv::diskfixture::DiskImage& Disk() {
  static const zorv::diskfixture::DiskImage image = [] {
    zorv::fuzz::QuietLogs();
    zorv::diskfixture::DiskImage i = zorv::diskfixture::WriteDiskImage(zorv::fuzz::SmallDisk(), zorv::fuzz::Root());
    ZORV_SearchDevFile_SetDir(zorv::fuzz::Root().c_str());
    ZORV_SEARCH_COND c{};
    c.channel = 0xFF;
    c.end = ZORV_SEARCH_TIME{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    ZORV_SEARCH_RESULT* entries = nullptr;
    int32_t bytes = 0;
    if (ZORV_SearchDevFile_Search(&c, &entries, &bytes) != 0) std::abort();
    return i;
  }();
  return image;
}

void Drain(ZORV_ReadFile& reader, int calls) {
  for (int i = 0; i < calls; ++i) {
    uint8_t* frame = nullptr;
    uint32_t size = 0, ms = 0;
    const int r = reader.GetNextFrame(&frame, &size, &ms);
    if (r != 0 && r != ZORV_ERR_LEAD_IN) return;
    zorv::fuzz::CheckFrame(frame, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zorv::diskfixture::DiskImage& disk = Disk();
  const std::vector<zorv::fuzz::Bytes> parts = zorv::fuzz::SplitInput(data, size, 2);
  zorv::fuzz::WriteBytes(disk.recordings[0].dataPath, parts[0].data(), parts[0].size());
  zorv::fuzz::WriteBytes(disk.recordings[0].gopPath, parts[1].data(), parts[1].size());
  static ZORV_ReadFile* reader = CreateDevFileReader();
  std::vector<const char*> names;
  for (const auto& r : disk.recordings) names.push_back(r.name.c_str());
  ZORV_FILE_INFO info{};
  if (reader->OpenFile(names.data(), static_cast<int32_t>(names.size()), &info) != 0 &&
      reader->OpenFile(names.data() + 2, 1, &info) != 0) {
    return 0;
  }
  Drain(*reader, 200);
  reader->SetReadKeyFrame(1);
  Drain(*reader, 50);
  reader->SetReadOrder(0);
  Drain(*reader, 50);
  reader->SetReadKeyFrame(0);
  for (int step = 0; step < 6; ++step) Drain(*reader, 30);
  reader->SetLoop(1);
  Drain(*reader, 100);
  reader->SetReadOrder(1);
  reader->Seek(0.5f);
  Drain(*reader, 100);
  reader->SetPosition(info.duration);
  reader->SetReadOrder(0);
  Drain(*reader, 60);
  reader->SetLoop(0);
  reader->SetReadOrder(1);
  return 0;
}
