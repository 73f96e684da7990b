// Frames recorded through the stream file writer (ZORV_Record_*), the file
// then damaged as a crash can leave it, and read back through the reader
// (ZORV_Read_*) in every order: every frame the reader hands out must be one
// of the frames that were recorded, byte for byte as a reader gives it back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "ZORV_StoreKit.h"
#include "fuzz/storekit_roundtrip/fuzz_script.h"
#include "fuzz/support/scratch_file.h"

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

constexpr size_t kTimeAt = 12;  // the time stamp's offset in a frame header

// The recorded frames as a reader gives them back; as strings, whose
// comparisons are memcmp also in the unoptimised build.
std::unordered_set<std::string> ReadBackOf(const std::vector<Bytes>& frames, bool withLostTimes) {
  std::unordered_set<std::string> out;
  for (const Bytes& f : frames) {
    Bytes back = zorv::test::ReadBack({f, 0, false, false, false});
    out.emplace(reinterpret_cast<const char*>(back.data()), back.size());
    if (!withLostTimes) continue;
    // The one frame a reader cannot tell from its record: the last of a file
    // zeroed from within its time stamp on (or from before it, where the bytes
    // before were zeros anyway), when no earlier record of its kind (audio or
    // not) is there to show that the time is wrong.
    for (int lost = 1; lost <= 4; ++lost) {
      back[kTimeAt + 4 - lost] = 0;
      out.emplace(reinterpret_cast<const char*>(back.data()), back.size());
    }
  }
  return out;
}

class Reading {
 public:
  Reading(const zorv::fuzz::Script& script, const Bytes& file, size_t recordedSize)
      : script_(script), file_(file), recordedSize_(recordedSize),
        recorded_(ReadBackOf(script.frames, script.damage.Zeroes())) {}

  // Reads until the reader stops delivering frames, at most `limit` calls.
  void Drain(void* reader, int limit) const {
    for (int i = 0; i < limit; ++i) {
      uint8_t* frame = nullptr;
      uint32_t size = 0, ms = 0;
      const int rc = ZORV_Read_GetNextFrame(reader, &frame, &size, &ms);
      if (rc != ZORV_OK && rc != ZORV_ERR_LEAD_IN) {
        if (frame != nullptr || size != 0) abort();
        return;
      }
      if (frame == nullptr ||
          recorded_.count(std::string(reinterpret_cast<const char*>(frame), size)) == 0) {
        Report(frame, size);
        abort();
      }
    }
  }

 private:
  void Report(const uint8_t* frame, uint32_t size) const {
    const zorv::fuzz::Damage& d = script_.damage;
    std::fprintf(stderr,
                 "a frame never recorded: %u bytes, kind 0x%02X, time %u; file of %zu bytes "
                 "(%zu frames recorded), damage %d (zeroed from %llu, cut at %llu)\n",
                 size, frame != nullptr && size >= 6 ? frame[4] : 0,
                 frame != nullptr && size >= 16 ? zorv::LoadLE32(frame + kTimeAt) : 0, file_.size(),
                 script_.frames.size(), d.kind,
                 static_cast<unsigned long long>(zorv::fuzz::Damage::Offset(d.zeroFrom, recordedSize_)),
                 static_cast<unsigned long long>(zorv::fuzz::Damage::Offset(d.cutAt, recordedSize_)));
  }

  const zorv::fuzz::Script& script_;
  const Bytes& file_;
  const size_t recordedSize_;
  const std::unordered_set<std::string> recorded_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string recorded = zorv::fuzz::ScratchPath("roundtrip_rec");
  static const std::string damaged = zorv::fuzz::ScratchPath("roundtrip_read");
  const zorv::fuzz::Script script = zorv::fuzz::ParseScript(data, size);
  if (!Record(recorded, script.frames)) return 0;
  Bytes file;
  if (!zorv::fuzz::ReadWholeFile(recorded, file)) abort();
  std::remove(recorded.c_str());
  const size_t recordedSize = file.size();
  script.damage.ApplyTo(file);
  if (!zorv::fuzz::WriteWholeFile(damaged, file.data(), file.size())) return 0;

  const Reading reading(script, file, recordedSize);
  void* reader = nullptr;
  if (ZORV_Read_InitReader(&reader, 0) != 0) abort();
  const char* paths[] = {damaged.c_str()};
  ZORV_FILE_INFO info{};
  if (ZORV_Read_OpenFile(reader, paths, 1, &info) == ZORV_OK) {
    reading.Drain(reader, 2000);
    ZORV_Read_SetReadKeyFrame(reader, 1);
    ZORV_Read_SetPosition(reader, 0);
    reading.Drain(reader, 500);
    ZORV_Read_SetReadOrder(reader, 0);
    ZORV_Read_SetPosition(reader, info.duration);
    reading.Drain(reader, 500);
    ZORV_Read_SetReadKeyFrame(reader, 0);
    ZORV_Read_SetPosition(reader, info.duration / 2);
    reading.Drain(reader, 2000);
    ZORV_Read_SetReadOrder(reader, 1);
    ZORV_Read_Seek(reader, 0.25f);
    reading.Drain(reader, 2000);
  }
  ZORV_Read_ReleaseReader(reader);
  std::remove(damaged.c_str());
  return 0;
}
