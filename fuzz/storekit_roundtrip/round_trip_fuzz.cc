// Frames recorded through the stream file writer (ZORV_Record_*), the file
// then damaged as a crash can leave it (cut, or zeroed from some byte on), and
// read back in every order: every frame the reader hands out must be one of
// the frames that were recorded, byte for byte as a reader gives it back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "ZORV_StoreKit.h"
#include "fuzz/support/segment_reading.h"
#include "fuzz/storekit_roundtrip/fuzz_script.h"

namespace {

using zorv::test::Bytes;

// Records the frames into path; false when the file could not be created.
bool Record(const std::string& path, const std::vector<Bytes>& frames) {
  void* writer = nullptr;
  if (ZORV_Record_Init(&writer, 1) != 0) abort();
  if (ZORV_Record_OpenFile(writer, path.c_str(), 0) != 0) {  // no scratch folder
    ZORV_Record_Release(writer);
    return false;
  }
  for (const Bytes& f : frames) {
    ZORV_Record_AddStream(writer, f.data(), static_cast<uint32_t>(f.size()), 0);
  }
  if (ZORV_Record_CloseFile(writer) != 0) abort();  // the writer must take any such script
  ZORV_Record_Release(writer);
  return true;
}

bool ReadWholeFile(const std::string& path, Bytes& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string recorded = zorv::fuzz::ScratchPath("roundtrip_rec");
  static const std::string damaged = zorv::fuzz::ScratchPath("roundtrip_read");
  const zorv::fuzz::Script script = zorv::fuzz::ParseScript(data, size);
  if (!Record(recorded, script.frames)) return 0;
  Bytes file;
  if (!ReadWholeFile(recorded, file)) abort();
  std::remove(recorded.c_str());
  const size_t recordedSize = file.size();
  script.damage.ApplyTo(file);
  if (!zorv::fuzz::WriteWholeFile(damaged, file.data(), file.size())) return 0;

  // As strings, whose comparisons are memcmp also in the unoptimised build.
  std::unordered_set<std::string> written;
  for (const Bytes& f : script.frames) {
    const Bytes back = zorv::test::ReadBack({f, 0, false, false, false});
    written.emplace(reinterpret_cast<const char*>(back.data()), back.size());
  }
  ZORVFileSegment seg;
  zorv::fuzz::ReadInEveryOrder(seg, damaged, [&](const uint8_t* frame, uint32_t frameSize) {
    if (written.count(std::string(reinterpret_cast<const char*>(frame), frameSize)) == 0) {
      std::fprintf(stderr,
                   "a frame never recorded: %u bytes, kind 0x%02X, time %u; file of %zu bytes "
                   "(%zu recorded frames), damage %d (zeroed from %llu, cut at %llu)\n",
                   frameSize, frameSize >= 6 ? frame[4] : 0,
                   frameSize >= 16 ? zorv::LoadLE32(frame + 12) : 0, file.size(),
                   script.frames.size(), script.damage.kind,
                   static_cast<unsigned long long>(
                       zorv::fuzz::Damage::Offset(script.damage.zeroFrom, recordedSize)),
                   static_cast<unsigned long long>(
                       zorv::fuzz::Damage::Offset(script.damage.cutAt, recordedSize)));
      abort();
    }
  });
  std::remove(damaged.c_str());
  return 0;
}
