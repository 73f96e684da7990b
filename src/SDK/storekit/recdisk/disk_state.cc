/*
 * Keeps the root directory and the loaded geometry as file-local state, and builds each disk
 * file's path by putting the root in front of a fixed relative path, so every path follows the
 * root set last.
 */
#include "disk_state.h"

#include <cstdio>
#include <cstring>

#include "zorv_errors.h"

namespace zorv::recdisk {

namespace {
char rootDir[kRootCapacity];
ZORV_DISK_GEOMETRY geometry;
}  // namespace

const char* RootDir() { return rootDir; }
const ZORV_DISK_GEOMETRY& Geometry() { return geometry; }
// LoadGeometry rejects a channel count of zero or below, so a nonzero channel count marks a stored
// geometry.
bool GeometryLoaded() { return geometry.channels != 0; }
void SetGeometry(const ZORV_DISK_GEOMETRY& g) { geometry = g; }

DiskPath DeviceFilePath() {
  DiskPath p{};
  // snprintf truncates a path that is too long for the buffer rather than writing past it.
  std::snprintf(p.text, sizeof p.text, "%sdevice.bin", rootDir);
  return p;
}

DiskPath IndexFilePath() {
  DiskPath p{};
  std::snprintf(p.text, sizeof p.text, "%s%s%sindex00.bin", rootDir, "index/", "file_index/");
  return p;
}

DiskPath DataFilePath(int32_t fileId) {
  DiskPath p{};
  std::snprintf(p.text, sizeof p.text, "%s%sdvm%d.264", rootDir, "data/", fileId);
  return p;
}

DiskPath GopIndexFilePath(int32_t fileId) {
  DiskPath p{};
  std::snprintf(p.text, sizeof p.text, "%s%s%s%d.bin", rootDir, "index/", "264_index/", fileId);
  return p;
}

void SetRoot(const char* text, size_t length) {
  // Clearing first keeps the copy terminated, because the caller checks that length is below
  // kRootCapacity.
  std::memset(rootDir, 0, sizeof rootDir);
  std::memcpy(rootDir, text, length);
}

}  // namespace zorv::recdisk

int ZORV_FM_SetRootDir(const char* text, size_t length) {
  if (text == nullptr || length >= zorv::recdisk::kRootCapacity) return ZORV_ERR_INVALID_ARG;
  zorv::recdisk::SetRoot(text, length);
  return ZORV_OK;
}
