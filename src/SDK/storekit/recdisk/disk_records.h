// The records of a recorder disk, as the stand-alone recorder writes them under
// its root directory:
//   device.bin                      ZORV_DEVICE_INFO
//   index/file_index/index00.bin    ZORV_INDEX_BASE, then one ZORV_INDEX_USING per
//                                   channel, one ZORV_INDEX_FULL per data file,
//                                   and P ZORV_INDEX_REC per data file
//   data/dvm<n>.264                 NAL payloads and 'x' blocks, grouped in runs
//   index/264_index/<n>.bin         GOP index blocks ('y' head + 8-byte entries)
// Every number is little-endian and is read here through zorv_le.h, never by
// casting a buffer. ZORV_RECORD_KEY is the parsed form of a record name, and
// ZORV_DISK_GEOMETRY what loading device.bin and the index base gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorv_le.h"

namespace zorv::recdisk {

constexpr size_t kDeviceInfoSize = 36;
constexpr size_t kIndexBaseSize = 32;
constexpr size_t kIndexUsingSize = 16;
constexpr size_t kIndexFullSize = 32;
constexpr size_t kIndexRecSize = 32;
constexpr size_t kRecordKeySize = 16;
constexpr size_t kGopEntrySize = 8;

constexpr size_t kRootCapacity = 256;       // 255 characters and the terminator
constexpr size_t kNameCapacity = 260;       // 259 characters and the terminator
constexpr size_t kNameFieldCapacity = 32;   // 31 characters of one name field
constexpr int32_t kMaxOpenNames = 10;       // recordings one reader opens at once
constexpr int32_t kPlayerSlots = 128;       // readers a process opens in its life
constexpr size_t kFrameBufferSize = 512000; // one slot's frame, header included

}  // namespace zorv::recdisk

#pragma pack(push, 1)

// device.bin: nine words. Loading checks words 0-4 and 6-8 (see disk_geometry.cc).
struct ZORV_DEVICE_INFO {
  uint32_t word0;           // non-zero
  uint32_t recordsPerFile;  // rec entries reserved for each data file
  uint32_t dataFileCount;
  uint32_t word3;           // non-zero
  uint32_t gopBlockKiB;     // size of one GOP index block
  uint32_t word5;           // not read
  uint32_t diskCheck1;      // equal to the index base's word 2
  uint32_t diskCheck2;      // equal to the index base's word 3
  int32_t channelCount;
};

// Head of index00.bin. Words 6 and 7 bound the search's walk over the full entries.
struct ZORV_INDEX_BASE {
  int32_t word0;
  int32_t word1;
  int32_t diskCheck1;
  int32_t diskCheck2;
  int32_t dataFileCount;
  int32_t word5;
  int32_t walkMark;   // word 6
  int32_t walkStart;  // word 7
};

// The data file a channel records into now.
struct ZORV_INDEX_USING {
  int32_t fileId;  // -1: none
  uint8_t unread4[2];
  int16_t recordCount;
  uint8_t unread8[8];
};

// One per data file id f; describes file f only when fileId == f.
struct ZORV_INDEX_FULL {
  int32_t fileId;
  int32_t channel;  // -1: unused
  uint8_t unread8[2];
  int16_t recordCount;
  uint8_t unread12[20];
};

// One recording slice. Offsets are absolute in the data file.
struct ZORV_INDEX_REC {
  uint8_t typeMask;
  uint8_t unread1;
  uint8_t runId;
  uint8_t channel;
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t timeByte4;  // passed on unread into search results
  uint8_t unread12[8];
  uint32_t startOffset;
  uint32_t endOffset;      // one past the last byte
  uint32_t indexPosition;  // 1-based block number in the GOP index file
};

// A parsed record name: "<file id>_<channel>_<y>-<m>-<d>_<h>-<m>-<s>.264".
struct ZORV_RECORD_KEY {
  uint32_t fileId;
  uint32_t channel;
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t pad;
};

#pragma pack(pop)

static_assert(sizeof(ZORV_DEVICE_INFO) == zorv::recdisk::kDeviceInfoSize);
static_assert(offsetof(ZORV_DEVICE_INFO, gopBlockKiB) == 16);
static_assert(offsetof(ZORV_DEVICE_INFO, diskCheck1) == 24);
static_assert(offsetof(ZORV_DEVICE_INFO, channelCount) == 32);
static_assert(sizeof(ZORV_INDEX_BASE) == zorv::recdisk::kIndexBaseSize);
static_assert(offsetof(ZORV_INDEX_BASE, dataFileCount) == 16);
static_assert(offsetof(ZORV_INDEX_BASE, walkMark) == 24);
static_assert(offsetof(ZORV_INDEX_BASE, walkStart) == 28);
static_assert(sizeof(ZORV_INDEX_USING) == zorv::recdisk::kIndexUsingSize);
static_assert(offsetof(ZORV_INDEX_USING, recordCount) == 6);
static_assert(sizeof(ZORV_INDEX_FULL) == zorv::recdisk::kIndexFullSize);
static_assert(offsetof(ZORV_INDEX_FULL, channel) == 4);
static_assert(offsetof(ZORV_INDEX_FULL, recordCount) == 10);
static_assert(sizeof(ZORV_INDEX_REC) == zorv::recdisk::kIndexRecSize);
static_assert(offsetof(ZORV_INDEX_REC, runId) == 2);
static_assert(offsetof(ZORV_INDEX_REC, channel) == 3);
static_assert(offsetof(ZORV_INDEX_REC, year) == 4);
static_assert(offsetof(ZORV_INDEX_REC, hour) == 8);
static_assert(offsetof(ZORV_INDEX_REC, timeByte4) == 11);
static_assert(offsetof(ZORV_INDEX_REC, startOffset) == 20);
static_assert(offsetof(ZORV_INDEX_REC, endOffset) == 24);
static_assert(offsetof(ZORV_INDEX_REC, indexPosition) == 28);
static_assert(sizeof(ZORV_RECORD_KEY) == zorv::recdisk::kRecordKeySize);
static_assert(offsetof(ZORV_RECORD_KEY, year) == 8);
static_assert(offsetof(ZORV_RECORD_KEY, second) == 14);

// What a successful load of device.bin and the index base gives. Table bases
// are byte offsets in index00.bin, kept in 64 bits.
struct ZORV_DISK_GEOMETRY {
  uint32_t channels;
  uint32_t recordsPerFile;
  uint32_t dataFiles;
  uint32_t gopBlockKiB;
  uint64_t usingBase;
  uint64_t fullBase;
  uint64_t recBase;
};

namespace zorv::recdisk {

// ---- Parsers: false, and nothing read, when fewer bytes are there ----------

inline bool LoadDeviceInfo(const uint8_t* p, size_t n, ZORV_DEVICE_INFO& d) {
  if (p == nullptr || n < kDeviceInfoSize) return false;
  d.word0 = LoadLE32(p);
  d.recordsPerFile = LoadLE32(p + 4);
  d.dataFileCount = LoadLE32(p + 8);
  d.word3 = LoadLE32(p + 12);
  d.gopBlockKiB = LoadLE32(p + 16);
  d.word5 = LoadLE32(p + 20);
  d.diskCheck1 = LoadLE32(p + 24);
  d.diskCheck2 = LoadLE32(p + 28);
  d.channelCount = static_cast<int32_t>(LoadLE32(p + 32));
  return true;
}

inline bool LoadIndexBase(const uint8_t* p, size_t n, ZORV_INDEX_BASE& b) {
  if (p == nullptr || n < kIndexBaseSize) return false;
  int32_t* words[] = {&b.word0,         &b.word1, &b.diskCheck1, &b.diskCheck2,
                      &b.dataFileCount, &b.word5, &b.walkMark,   &b.walkStart};
  for (size_t i = 0; i < 8; ++i) *words[i] = static_cast<int32_t>(LoadLE32(p + 4 * i));
  return true;
}

inline bool LoadIndexUsing(const uint8_t* p, size_t n, ZORV_INDEX_USING& u) {
  if (p == nullptr || n < kIndexUsingSize) return false;
  u = ZORV_INDEX_USING{};
  u.fileId = static_cast<int32_t>(LoadLE32(p));
  u.recordCount = static_cast<int16_t>(LoadLE16(p + 6));
  return true;
}

inline bool LoadIndexFull(const uint8_t* p, size_t n, ZORV_INDEX_FULL& f) {
  if (p == nullptr || n < kIndexFullSize) return false;
  f = ZORV_INDEX_FULL{};
  f.fileId = static_cast<int32_t>(LoadLE32(p));
  f.channel = static_cast<int32_t>(LoadLE32(p + 4));
  f.recordCount = static_cast<int16_t>(LoadLE16(p + 10));
  return true;
}

inline bool LoadIndexRec(const uint8_t* p, size_t n, ZORV_INDEX_REC& r) {
  if (p == nullptr || n < kIndexRecSize) return false;
  r = ZORV_INDEX_REC{};
  r.typeMask = p[0];
  r.runId = p[2];
  r.channel = p[3];
  r.year = LoadLE16(p + 4);
  r.month = p[6];
  r.day = p[7];
  r.hour = p[8];
  r.minute = p[9];
  r.second = p[10];
  r.timeByte4 = p[11];
  r.startOffset = LoadLE32(p + 20);
  r.endOffset = LoadLE32(p + 24);
  r.indexPosition = LoadLE32(p + 28);
  return true;
}

// A GOP index entry: the offset of the GOP's 'x' head from its run start (the
// other four bytes are not read).
inline uint32_t GopEntryOffset(const uint8_t* entry) { return LoadLE32(entry); }

}  // namespace zorv::recdisk
