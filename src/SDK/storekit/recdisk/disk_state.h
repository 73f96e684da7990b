// The process-wide disk state that every recorder-disk reader and the search
// share: the root directory, and the geometry that the last successful search
// loaded. Neither is locked: an application names the root and searches
// before it opens recordings, and does not change the root while readers play.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk_records.h"

namespace zorv::recdisk {

// The root field: 256 bytes, all zero until set.
const char* RootDir();

// All zero until the first successful load.
const ZORV_DISK_GEOMETRY& Geometry();
bool GeometryLoaded();
void SetGeometry(const ZORV_DISK_GEOMETRY& geometry);
void SetRoot(const char* text, size_t length);  // length below kRootCapacity

// The paths of the disk's files under the root.
struct DiskPath {
  char text[kRootCapacity + 64];
};
DiskPath DeviceFilePath();              // "%sdevice.bin"
DiskPath IndexFilePath();               // "%s%s%sindex00.bin"
DiskPath DataFilePath(int32_t fileId);  // "%s%sdvm%d.264"
DiskPath GopIndexFilePath(int32_t fileId);  // "%s%s%s%d.bin"

}  // namespace zorv::recdisk

// Clears the root field and copies length characters of text into it: 0, or
// -980 (the root unchanged) for a null text or one of 256 characters or more,
// which would not leave room for the terminator.
int ZORV_FM_SetRootDir(const char* text, size_t length);
