/*
 * Finds a named recording in the disk index, and reads the GOP index block and GOP headers and
 * entries that describe its data. LocateRecording parses the name into a key. Under the allocation
 * lock it then finds the file's record count, the rec entry whose start matches the key, and the
 * run around that entry, and it fills a Recording with the offsets. GopIndex opens one file's GOP
 * index block, checks its tag and entry count, and then returns entry offsets by position.
 * ReadGopHead and ReadGopEntry read the header and entries found at such an offset in a data file.
 */
#include "recording.h"

#include "disk_log.h"
#include "disk_state.h"
#include "file_allocate.h"
#include "record_name.h"

namespace zorv::recdisk {

namespace {

bool SameStart(const ZORV_INDEX_REC& e, const ZORV_RECORD_KEY& k) {
  // Times of day are compared as seconds since midnight, so hour 1 minute 0 and hour 0 minute 60
  // both give 3600 and match.
  return e.year == k.year && e.month == k.month && e.day == k.day &&
         e.hour * 3600 + e.minute * 60 + e.second == k.hour * 3600 + k.minute * 60 + k.second;
}

// Steps 2-4 of locating, under the disk lock.
LocateFault LocateLocked(DiskFile* index, Recording& r) {
  const int64_t fileId = r.key.fileId;
  int32_t records = 0;
  ZORV_INDEX_USING in{};
  // The channel's in-use entry is read first; when it names this file, its record count is used
  // and the full entry is never read.
  if (ZORV_FM_FILE_ALLOCATE_ReadIndexUsing(index, r.key.channel, &in) != 0) return LocateFault::kIndexRead;
  if (in.fileId == fileId) {
    records = in.recordCount;
  } else {
    // A file id at or past the data-file count has no full entry: not found,
    // like one whose full entry names another file.
    const bool onDisk = fileId >= 0 && static_cast<uint64_t>(fileId) < Geometry().dataFiles;
    ZORV_INDEX_FULL full{};
    if (onDisk && ZORV_FM_FILE_ALLOCATE_ReadIndexFull(index, fileId, &full) != 0) return LocateFault::kIndexRead;
    if (!onDisk || full.fileId != fileId) {
      Log(LogTo::kStderr, "not find the open file id\n");
      return LocateFault::kFileIdNotFound;
    }
    records = full.recordCount;
  }
  int32_t found = -1;
  // The loop stops right after a match, so r.rec holds the matching entry, and the first match in
  // index order wins.
  for (int32_t j = 0; j < records && found < 0; ++j) {
    if (ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index, fileId, j, &r.rec) != 0) return LocateFault::kIndexRead;
    if (SameStart(r.rec, r.key)) found = j;
  }
  if (found < 0) {
    Log(LogTo::kStderr, "not find the open file DT\n");
    return LocateFault::kTimeNotFound;
  }
  uint32_t runStart = r.rec.startOffset;
  bool haveBound = false;
  uint64_t lowerBound = 0;
  // Walks back over the earlier entries of the same run and stops at the first entry of another
  // run; runStart becomes the smallest start among them.
  for (int32_t j = found - 1; j >= 0; --j) {
    ZORV_INDEX_REC before{};
    if (ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index, fileId, j, &before) != 0) return LocateFault::kRunStartRead;
    if (before.runId != r.rec.runId) break;
    if (before.startOffset < runStart) runStart = before.startOffset;
    if (!haveBound) {  // the recording right before it in the run
      haveBound = true;
      lowerBound = before.endOffset;
    }
  }
  r.fileId = static_cast<int32_t>(r.key.fileId);
  r.runStart = runStart;
  // For example, entries 0 (run 5, 100 to 200) and 1 (run 5, 200 to 300) with a match at 2 (run 5,
  // from 300) give runStart 100 and lowerBound 300. A match with no predecessor in its run gets
  // lowerBound = runStart.
  r.lowerBound = haveBound ? lowerBound : runStart;
  r.start = r.rec.startOffset;
  r.end = r.rec.endOffset;
  return LocateFault::kNone;
}

}  // namespace

LocateFault LocateRecording(DiskFile* index, const char* name, Recording& out) {
  // The output is zeroed first, so fields not yet reached when a fault is returned read as zero. A
  // bad name returns before the lock is taken.
  out = Recording{};
  if (ZORV_FM_PLAY_ConvertPath(name, &out.key) != 0) return LocateFault::kBadName;
  ZORV_FM_FILE_ALLOCATE_Lock();
  // LocateLocked reports every fault as a return value, so the unlock below follows the lock on
  // each of its paths.
  const LocateFault fault = LocateLocked(index, out);
  ZORV_FM_FILE_ALLOCATE_Unlock();
  return fault;
}

GopIndex::Fault GopIndex::Open(int32_t fileId, uint32_t indexPosition) {
  // file_ keeps the GOP index file open for the later Entry calls.
  file_ = DiskFile::Open(GopIndexFilePath(fileId).text);
  if (file_ == nullptr) return Fault::kOpen;
  const int64_t block = ZORV_FM_FILE_ALLOCATE_IndexOffset(indexPosition);
  // A negative offset means indexPosition has no block.
  if (block < 0) return Fault::kNoBlock;
  block_ = static_cast<uint64_t>(block);
  uint8_t head[format::kChunkHeaderSize];
  const ReadResult r = file_->Read(block_, head, sizeof head);
  // A failed read counts as a missing block and a short read as an unreadable head, so callers can
  // treat the two differently.
  if (r == ReadResult::kFailed) return Fault::kNoBlock;
  if (r == ReadResult::kShort) return Fault::kHeadRead;
  if (!format::IsChunkHead(head, sizeof head, format::kTagSecond)) return Fault::kNotIndex;
  // The count comes through TagNumber from the little-endian word at byte 4 of the head.
  count_ = format::TagNumber(LoadLE32(head + 4));
  // The entries lie within the block.
  const uint64_t blockBytes = uint64_t{Geometry().gopBlockKiB} * 1024;
  // The check is done in 64 bits so a large count cannot wrap. With a gopBlockKiB of 4, the header
  // plus all entries must fit in 4096 bytes.
  if (format::kChunkHeaderSize + uint64_t{kGopEntrySize} * count_ > blockBytes) return Fault::kCountPastBlock;
  return Fault::kNone;
}

ReadResult GopIndex::Entry(uint32_t g, uint32_t* offset) {
  // A position at or past count_ fails without reading the file.
  if (g >= count_) return ReadResult::kFailed;
  uint8_t entry[kGopEntrySize];
  const ReadResult r = file_->Read(block_ + format::kChunkHeaderSize + uint64_t{kGopEntrySize} * g, entry,
                                   sizeof entry);
  // offset is written only on kOk; on kShort or kFailed it keeps the caller's value.
  if (r == ReadResult::kOk) *offset = GopEntryOffset(entry);
  return r;
}

ReadResult ReadGopHead(DiskFile& data, uint64_t at, ZORV_BLOCK_HEADER& head, bool* isBlock) {
  uint8_t bytes[format::kBlockHeaderSize];
  *isBlock = false;
  const ReadResult r = data.Read(at, bytes, sizeof bytes);
  if (r != ReadResult::kOk) return r;
  *isBlock = format::IsChunkHead(bytes, sizeof bytes, format::kTagBlock);
  // The header is decoded even when the tag does not match, so callers check isBlock before using
  // it.
  format::LoadBlockHeader(bytes, sizeof bytes, head);
  return ReadResult::kOk;
}

ReadResult ReadGopEntry(DiskFile& data, uint64_t at, uint32_t k, ZORV_BLOCK_ENTRY& entry) {
  uint8_t bytes[format::kBlockEntrySize];
  // Entries follow the header back to back: entry k sits at at + kBlockHeaderSize + k ×
  // kBlockEntrySize, computed in 64 bits.
  const ReadResult r =
      data.Read(at + format::kBlockHeaderSize + uint64_t{format::kBlockEntrySize} * k, bytes, sizeof bytes);
  // entry is filled only on kOk.
  if (r == ReadResult::kOk) format::LoadBlockEntry(bytes, sizeof bytes, entry);
  return r;
}

}  // namespace zorv::recdisk
