/*
 * Checks that the disk files agree before the index is used, then reads single index records at
 * offsets taken from the stored geometry. InitDisk reads device.bin and rejects it if any count or
 * check word is zero. It then opens index00.bin, reads its base record and compares it with the
 * device info. It also confirms the file is long enough for every table, and only then stores the
 * geometry. The index is laid out as the base record, one using entry per channel, one full entry
 * per data file, then recordsPerFile rec entries for each data file. Each reader finds its record
 * at its table's start plus the record size times its number.
 */
#include "file_allocate.h"

#include <cstring>

#include "disk_log.h"
#include "disk_state.h"

using zorv::recdisk::DiskFile;
using zorv::recdisk::Log;
using zorv::recdisk::LogTo;
using zorv::recdisk::ReadResult;

namespace {

// Reads one record of `size` bytes at `offset`: 0, or -1 with the seek line
// or the length line.
template <typename Record, typename Loader>
int ReadRecord(DiskFile* file, bool inGeometry, uint64_t offset, size_t size, Record* out,
               Loader load, const char* seekLine, const char* lengthLine) {
  // A number outside the geometry is logged with the seek line, the same as a failed seek.
  if (file == nullptr || out == nullptr || !inGeometry) {
    Log(LogTo::kStderr, "%s", seekLine);
    return -1;
  }
  // Every record size passed here must fit these 32 bytes.
  uint8_t bytes[32];
  const ReadResult r = file->Read(offset, bytes, size);
  if (r != ReadResult::kOk) {
    // A failed seek gives the seek line, and any other failure, such as a short read, gives the
    // length line.
    Log(LogTo::kStderr, "%s", r == ReadResult::kFailed ? seekLine : lengthLine);
    return -1;
  }
  load(bytes, size, *out);
  return 0;
}

// The tables of index00.bin must all be there: base, using, full and rec entries.
bool IndexFileHoldsTables(DiskFile* index, const ZORV_DISK_GEOMETRY& g) {
  // The sum is taken in 128 bits so that it cannot wrap. For example, recBase 1000 with 2 data
  // files of 10 records gives an end of 1000 + 32 × 20 = 1640.
  const unsigned __int128 end = static_cast<unsigned __int128>(g.recBase) +
                                static_cast<unsigned __int128>(32) * g.dataFiles * g.recordsPerFile;
  if (end == 0 || end > static_cast<unsigned __int128>(INT64_MAX)) return false;
  uint8_t last = 0;
  // Reading the byte just before end (1639 in the example) succeeds only if the file holds all the
  // tables.
  return index->Read(static_cast<uint64_t>(end) - 1, &last, 1) == ReadResult::kOk;
}

ZORV_DISK_GEOMETRY GeometryOf(const ZORV_DEVICE_INFO& d) {
  ZORV_DISK_GEOMETRY g{};
  g.channels = static_cast<uint32_t>(d.channelCount);
  g.recordsPerFile = d.recordsPerFile;
  g.dataFiles = d.dataFileCount;
  g.gopBlockKiB = d.gopBlockKiB;
  g.usingBase = zorv::recdisk::kIndexBaseSize;
  // The using table starts right after the base record, the full table after one using entry per
  // channel, and the rec table after one full entry per data file.
  g.fullBase = g.usingBase + uint64_t{zorv::recdisk::kIndexUsingSize} * g.channels;
  g.recBase = g.fullBase + uint64_t{zorv::recdisk::kIndexFullSize} * g.dataFiles;
  return g;
}

// Steps 1-4 of loading; the geometry when the disk can be used.
bool LoadGeometry(ZORV_DISK_GEOMETRY& out) {
  ZORV_DEVICE_INFO d{};
  if (ZORV_FM_FILE_ALLOCATE_ReadDeviceInfo(&d) != 0) {
    Log(LogTo::kStdout, "come here 111\n");
    return false;
  }
  // Each zero or non-positive field rejects the disk with its own log line.
  if (d.word0 == 0) {
    Log(LogTo::kStdout, "come here 222\n");
    return false;
  }
  if (d.channelCount <= 0) {
    Log(LogTo::kStdout, "come here read max ch fail\n");
    return false;
  }
  if (d.recordsPerFile == 0 || d.dataFileCount == 0 || d.word3 == 0 || d.gopBlockKiB == 0 ||
      d.diskCheck1 == 0 || d.diskCheck2 == 0) {
    Log(LogTo::kStdout, "come here 333\n");
    return false;
  }
  std::unique_ptr<DiskFile> index =
      ZORV_FM_FILE_ALLOCATE_OpenFile(zorv::recdisk::IndexFilePath().text);
  if (index == nullptr) {
    Log(LogTo::kStdout, "come here 444\n");
    return false;
  }
  ZORV_INDEX_BASE base{};
  // The base read is bracketed by the same lock calls as the other groups of index reads.
  ZORV_FM_FILE_ALLOCATE_Lock();
  const int read = ZORV_FM_FILE_ALLOCATE_ReadIndexBase(index.get(), &base);
  ZORV_FM_FILE_ALLOCATE_Unlock();
  if (read != 0) {
    Log(LogTo::kStdout, "come here 555\n");
    return false;
  }
  const ZORV_DISK_GEOMETRY g = GeometryOf(d);
  // If the index base disagrees with device.bin, the disk is rejected, and InitDisk then reports
  // that it needs a format.
  if (static_cast<uint32_t>(base.dataFileCount) != d.dataFileCount ||
      static_cast<uint32_t>(base.diskCheck1) != d.diskCheck1 ||
      static_cast<uint32_t>(base.diskCheck2) != d.diskCheck2 || !IndexFileHoldsTables(index.get(), g)) {
    Log(LogTo::kStdout, "come here 666\n");
    return false;
  }
  // out is written only on success, so a failed load leaves the caller's geometry as it was.
  out = g;
  return true;
}

}  // namespace

int ZORV_FM_FILE_ALLOCATE_ReadDeviceInfo(ZORV_DEVICE_INFO* info) {
  if (info == nullptr) return -1;
  const zorv::recdisk::DiskPath path = zorv::recdisk::DeviceFilePath();
  Log(LogTo::kStdout, "%s\n", path.text);
  std::unique_ptr<plat::ReadOnlyFile> file = plat::ReadOnlyFile::Open(path.text);
  if (file == nullptr) {
    Log(LogTo::kStdout, "come here aaa\n");
    return -1;
  }
  uint8_t bytes[zorv::recdisk::kDeviceInfoSize];
  size_t got = 0;
  // A device file shorter than kDeviceInfoSize counts as a failure.
  if (!file->ReadAt(0, bytes, sizeof bytes, &got) || got != sizeof bytes) {
    Log(LogTo::kStdout, "come here bbbb\n");
    return -1;
  }
  zorv::recdisk::LoadDeviceInfo(bytes, sizeof bytes, *info);
  return 0;
}

int ZORV_FM_FILE_ALLOCATE_InitDisk() {
  ZORV_DISK_GEOMETRY g{};
  if (!LoadGeometry(g)) {
    Log(LogTo::kStderr, "disk has changed, need format\n");
    return -1;
  }
  // Only a successful load replaces the shared geometry.
  zorv::recdisk::SetGeometry(g);
  return 0;
}

std::unique_ptr<DiskFile> ZORV_FM_FILE_ALLOCATE_OpenFile(const char* path) {
  std::unique_ptr<DiskFile> file = DiskFile::Open(path);
  if (file == nullptr) Log(LogTo::kStderr, "fopen:%s fail\n", path != nullptr ? path : "");
  return file;
}

int ZORV_FM_FILE_ALLOCATE_ReadIndexBase(DiskFile* file, ZORV_INDEX_BASE* base) {
  return ReadRecord(file, true, 0, zorv::recdisk::kIndexBaseSize, base, zorv::recdisk::LoadIndexBase,
                    "read base lseek fail\n", "read index base len fail\n");
}

int ZORV_FM_FILE_ALLOCATE_ReadIndexUsing(DiskFile* file, int64_t channel, ZORV_INDEX_USING* entry) {
  const ZORV_DISK_GEOMETRY& g = zorv::recdisk::Geometry();
  const bool in = channel >= 0 && static_cast<uint64_t>(channel) < g.channels;
  // An out-of-range channel computes its offset as if it were channel 0, so no overflowing product
  // is formed. ReadRecord still fails because in is false.
  return ReadRecord(file, in, g.usingBase + zorv::recdisk::kIndexUsingSize * static_cast<uint64_t>(in ? channel : 0),
                    zorv::recdisk::kIndexUsingSize, entry, zorv::recdisk::LoadIndexUsing,
                    "read using lseek fail\n", "read using write len fail\n");
}

int ZORV_FM_FILE_ALLOCATE_ReadIndexFull(DiskFile* file, int64_t fileId, ZORV_INDEX_FULL* entry) {
  const ZORV_DISK_GEOMETRY& g = zorv::recdisk::Geometry();
  const bool in = fileId >= 0 && static_cast<uint64_t>(fileId) < g.dataFiles;
  return ReadRecord(file, in, g.fullBase + zorv::recdisk::kIndexFullSize * static_cast<uint64_t>(in ? fileId : 0),
                    zorv::recdisk::kIndexFullSize, entry, zorv::recdisk::LoadIndexFull,
                    "read full lseek fail\n", "read full write len fail\n");
}

int ZORV_FM_FILE_ALLOCATE_ReadIndexRec(DiskFile* file, int64_t fileId, int64_t record,
                                       ZORV_INDEX_REC* entry) {
  const ZORV_DISK_GEOMETRY& g = zorv::recdisk::Geometry();
  const bool in = fileId >= 0 && static_cast<uint64_t>(fileId) < g.dataFiles && record >= 0 &&
                  static_cast<uint64_t>(record) < g.recordsPerFile;
  // Within the geometry, f x P + j < D x P fits in 64 bits.
  const uint64_t slot = in ? static_cast<uint64_t>(fileId) * g.recordsPerFile + static_cast<uint64_t>(record) : 0;
  return ReadRecord(file, in, g.recBase + zorv::recdisk::kIndexRecSize * slot, zorv::recdisk::kIndexRecSize,
                    entry, zorv::recdisk::LoadIndexRec, "read rec lseek fail\n", "read rec len fail\n");
}

int64_t ZORV_FM_FILE_ALLOCATE_IndexOffset(uint32_t indexPosition) {
  // Positions count from 1. For example, position 3 with 4 KiB blocks gives (3 − 1) × 4096 = 8192.
  if (indexPosition == 0) return -1;
  const uint64_t blockBytes = uint64_t{zorv::recdisk::Geometry().gopBlockKiB} * 1024;
  uint64_t offset = 0;
  // A product that overflows 64 bits, or that exceeds INT64_MAX, names no block.
  if (__builtin_mul_overflow(uint64_t{indexPosition} - 1, blockBytes, &offset) ||
      offset > static_cast<uint64_t>(INT64_MAX)) {
    return -1;
  }
  return static_cast<int64_t>(offset);
}

void ZORV_FM_FILE_ALLOCATE_Lock() {}
void ZORV_FM_FILE_ALLOCATE_Unlock() {}
