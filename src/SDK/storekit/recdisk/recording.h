// A recording of the disk as both the open and the frame reads find it: its
// record name parsed, its data file found through the channel's using entry
// or the full entry of its file id, its rec entry found by date and time, and
// its run start; then its GOP index block and the 'x' blocks the GOP entries
// name in the data file. Offsets inside the GOP and 'x' blocks count from the
// run start; every sum of them is formed in 64 bits and compared with the
// recording's absolute start and end.
#pragma once

#include <cstdint>
#include <memory>

#include "SDK/storekit/format/stream_format.h"
#include "disk_file.h"
#include "disk_records.h"

namespace zorv::recdisk {

struct Recording {
  ZORV_RECORD_KEY key;
  int32_t fileId;       // its data file
  ZORV_INDEX_REC rec;   // its rec entry
  uint64_t runStart;    // absolute offset in the data file
  uint64_t start;
  uint64_t end;         // one past the last byte
  // No payload of the recording lies below: the end of the recording before
  // it in the same run (which may share its first GOP), else the run start.
  uint64_t lowerBound;
};

enum class LocateFault {
  kNone,
  kBadName,         // null, or a field too long
  kIndexRead,       // a using, full or rec entry could not be read
  kFileIdNotFound,  // neither the using nor the full entry names the file id
  kTimeNotFound,    // no rec entry of that file has the name's date and time
  kRunStartRead,    // a rec entry before it failed while walking back for the run start
};

// Locates a record name with the index file open. Logs the "not find" lines.
LocateFault LocateRecording(DiskFile* index, const char* name, Recording& out);

// A recording's block in the GOP index file of its data file.
class GopIndex {
 public:
  enum class Fault { kNone, kOpen, kNoBlock, kHeadRead, kNotIndex, kCountPastBlock };

  Fault Open(int32_t fileId, uint32_t indexPosition);
  uint32_t Count() const { return count_; }
  // The offset of GOP g's 'x' head from the run start; g below Count().
  ReadResult Entry(uint32_t g, uint32_t* offset);

 private:
  std::unique_ptr<DiskFile> file_;
  uint64_t block_ = 0;
  uint32_t count_ = 0;
};

// The 'x' head of a GOP at an absolute offset of the data file; kShort also
// when the bytes there are not an 'x' head (*isBlock tells which).
ReadResult ReadGopHead(DiskFile& data, uint64_t at, ZORV_BLOCK_HEADER& head, bool* isBlock);
// Entry k of the GOP whose head lies at `at`.
ReadResult ReadGopEntry(DiskFile& data, uint64_t at, uint32_t k, ZORV_BLOCK_ENTRY& entry);

// The absolute end of an entry's payload.
inline uint64_t PayloadEnd(const Recording& r, const ZORV_BLOCK_ENTRY& e) {
  return r.runStart + e.offset + format::PayloadLength(e.nalWord);
}

// Whether an entry's payload belongs to a recording that started before this
// one in its run (a GOP that both share, or the one before its first GOP head).
inline bool BeforeRecording(const Recording& r, const ZORV_BLOCK_ENTRY& e) {
  return r.runStart + e.offset < r.lowerBound;
}

}  // namespace zorv::recdisk
