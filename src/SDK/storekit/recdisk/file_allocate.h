// The small routines over the disk's device file and index file: loading the
// geometry, opening a file, reading one index record, and the byte offset of a
// recording's GOP index block. Each index read checks its numbers against the
// loaded geometry in 64 bits before it reads, and fails like a failed seek
// when they lie outside it, so that no corrupt count or id reads another
// table's bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "disk_file.h"
#include "disk_records.h"

// Loads device.bin and the index base and sets the geometry: 0, or -1 when the
// disk cannot be used (the geometry keeps its previous values).
int ZORV_FM_FILE_ALLOCATE_InitDisk();
int ZORV_FM_FILE_ALLOCATE_ReadDeviceInfo(ZORV_DEVICE_INFO* info);
// Opens for reading; null, with a log line, when the file does not open.
std::unique_ptr<zorv::recdisk::DiskFile> ZORV_FM_FILE_ALLOCATE_OpenFile(const char* path);

int ZORV_FM_FILE_ALLOCATE_ReadIndexBase(zorv::recdisk::DiskFile* file, ZORV_INDEX_BASE* base);
int ZORV_FM_FILE_ALLOCATE_ReadIndexUsing(zorv::recdisk::DiskFile* file, int64_t channel,
                                         ZORV_INDEX_USING* entry);
int ZORV_FM_FILE_ALLOCATE_ReadIndexFull(zorv::recdisk::DiskFile* file, int64_t fileId,
                                        ZORV_INDEX_FULL* entry);
int ZORV_FM_FILE_ALLOCATE_ReadIndexRec(zorv::recdisk::DiskFile* file, int64_t fileId,
                                       int64_t record, ZORV_INDEX_REC* entry);

// (index position - 1) x block size; negative when the position names no block
// (position 0, or an offset past 2^63).
int64_t ZORV_FM_FILE_ALLOCATE_IndexOffset(uint32_t indexPosition);

// Taken around each group of index reads; they guard nothing in this library.
void ZORV_FM_FILE_ALLOCATE_Lock();
void ZORV_FM_FILE_ALLOCATE_Unlock();
