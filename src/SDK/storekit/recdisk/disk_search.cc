/*
 * Searches the disk index for recording slices whose date, minute of the day and type fall in the
 * filter, on one channel or on all of them. For each channel it walks the data files' full entries
 * in ring order between the index base's walk bounds, then the entry of the file the channel
 * records into now. Matches fill one buffer shared by every call, and each search clears it first.
 * The walk stops at the first read failure or when the buffer is full, and the disk lock is held
 * for every index read.
 */
#include "disk_search.h"

#include <cstring>
#include <memory>

#include "disk_log.h"
#include "disk_state.h"
#include "file_allocate.h"
#include "record_name.h"

using zorv::recdisk::DiskFile;
using zorv::recdisk::Log;
using zorv::recdisk::LogTo;

namespace {

// Each search clears it and points the caller at it, so results from an earlier call are lost.
ZORV_SEARCH_BUFFER resultBuffer;

// A date as one number that orders like (year, month, day), whatever the
// month and day bytes hold.
uint32_t DateOf(uint16_t year, uint8_t month, uint8_t day) {
  // Month and day each fit in 8 bits, so month 12 day 1 gives 3073, which is above month 11 day 30
  // at 2846.
  return uint32_t{year} << 16 | uint32_t{month} << 8 | day;
}

bool DateInWindow(const ZORV_INDEX_REC& e, const ZORV_FM_SEARCH_FILTER& f) {
  const uint32_t date = DateOf(e.year, e.month, e.day);
  return date >= DateOf(f.start.year, f.start.month, f.start.day) &&
         date <= DateOf(f.end.year, f.end.month, f.end.day);
}

bool TimeInWindow(const ZORV_INDEX_REC& e, const ZORV_FM_SEARCH_FILTER& f) {
  // Compared in minutes of the day, with both ends included and seconds left out: 13:05 is 785.
  const int minute = e.hour * 60 + e.minute;
  return minute >= f.start.hour * 60 + f.start.minute && minute <= f.end.hour * 60 + f.end.minute;
}

bool TypeMatches(const ZORV_INDEX_REC& e, const ZORV_FM_SEARCH_FILTER& f) {
  // A filter mask of 0 takes every record; any other mask needs at least one bit in common.
  return f.typeMask == 0 || (f.typeMask & e.typeMask) != 0;
}

template <size_t N>
void PutText(char (&field)[N], const char* text) {
  std::strncpy(field, text, N);  // NUL-padded
}

// Appends a result; false when the buffer is full.
bool Append(int32_t fileId, const ZORV_INDEX_REC& e) {
  // The caller turns false into Walk::kFull, which ends the whole search with the results so far.
  if (resultBuffer.count >= ZORV_SEARCH_MAX_RESULTS) return false;
  ZORV_SEARCH_RESULT& r = resultBuffer.entries[resultBuffer.count];
  r.magic = ZORV_SEARCH_RESULT_MAGIC;
  r.typeMask = e.typeMask;
  r.channel = e.channel;
  PutText(r.address, zorv::recdisk::kResultAddress);
  PutText(r.device, zorv::recdisk::kResultDevice);
  PutText(r.media, zorv::recdisk::kResultMedia);
  r.time[0] = e.hour;
  r.time[1] = e.minute;
  r.time[2] = e.second;
  r.time[3] = e.timeByte4;
  PutText(r.extension, "264");
  zorv::recdisk::FormatRecordName(fileId, e, r.name, sizeof r.name);
  Log(LogTo::kStderr, "the file complete name is: %s\n", r.name);
  // Counted only after the entry is complete.
  ++resultBuffer.count;
  return true;
}

// kGoOn moves to the next step or channel; kFull ends the search with result 0; kFailed ends it
// with -1.
enum class Walk { kGoOn, kFull, kFailed };

// The full entries of the walk for channel c.
Walk SearchFullEntries(DiskFile* index, const ZORV_INDEX_BASE& base, uint32_t c,
                       const ZORV_FM_SEARCH_FILTER& f) {
  int64_t first = 0, last = 0;
  // With a walk start, the last entry comes from the mark. For 10 files, start 7 and mark 9, the
  // last is 9 - 3 - 1 = 5, so the walk wraps: 7, 8, 9, 0 to 5. Without a start, the walk runs from
  // 0 to the mark; with neither, there is nothing to walk.
  if (base.walkStart != -1) {
    first = base.walkStart;
    last = int64_t{base.walkMark} - (int64_t{base.dataFileCount} - base.walkStart) - 1;
  } else if (base.walkMark != -1) {
    last = base.walkMark;
  } else {
    return Walk::kGoOn;
  }
  const int64_t upper = last >= first ? last : int64_t{base.dataFileCount} + last - 1;
  Log(LogTo::kStderr, "----read full: start: %d,end: %d,tmp: %d----\n", static_cast<int>(first),
      static_cast<int>(last), static_cast<int>(upper));
  const int64_t files = base.dataFileCount;
  int64_t index_f = first;
  // At most one visit per data file, so a last entry that is never reached still ends the walk
  // after a full round.
  for (int64_t visited = 0; visited < files; ++visited) {
    ZORV_INDEX_FULL full{};
    if (ZORV_FM_FILE_ALLOCATE_ReadIndexFull(index, index_f, &full) != 0) {
      Log(LogTo::kStderr, "-----ZORV_FM_FILE_ALLOCATE_ReadIndexFull fail------\n");
      return Walk::kFailed;
    }
    // An entry describes its data file only when it names it; others are unused.
    if (full.channel != -1 && full.fileId == index_f) {
      // Entries of other channels are logged and passed over.
      if (full.channel != static_cast<int64_t>(c)) {
        Log(LogTo::kStderr, "-----search 111------\n");
      } else {
        // A record count of zero or less reads no records.
        for (int32_t j = 0; j < full.recordCount; ++j) {
          ZORV_INDEX_REC e{};
          if (ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index, index_f, j, &e) != 0) {
            Log(LogTo::kStderr, "-----ZORV_FM_FILE_ALLOCATE_ReadIndexRec fail------\n");
            return Walk::kFailed;
          }
          // The tests run in the order date, time, type, each logging its own tag when it rejects.
          if (!DateInWindow(e, f)) {
            Log(LogTo::kStderr, "-----search 444------\n");
          } else if (!TimeInWindow(e, f)) {
            Log(LogTo::kStderr, "-----search 333------\n");
          } else if (!TypeMatches(e, f)) {
            Log(LogTo::kStderr, "-----search 222------\n");
          } else {
            Log(LogTo::kStderr, "----search: find the file,stFull.s32FileID=%d--\n", full.fileId);
            if (!Append(full.fileId, e)) return Walk::kFull;
          }
        }
      }
    }
    // Tested after the visit, so a walk with first equal to last reads exactly one entry.
    if (index_f == last) break;
    // Wraps to file 0 after the last file id.
    index_f = index_f + 1 >= files ? 0 : index_f + 1;
  }
  return Walk::kGoOn;
}

// The data file channel c records into now.
Walk SearchUsingEntry(DiskFile* index, uint32_t c, const ZORV_FM_SEARCH_FILTER& f) {
  ZORV_INDEX_USING in{};
  if (ZORV_FM_FILE_ALLOCATE_ReadIndexUsing(index, c, &in) != 0) {
    Log(LogTo::kStderr, "-----ZORV_FM_FILE_ALLOCATE_ReadIndexUsing fail------\n");
    return Walk::kFailed;
  }
  // A file id of -1 means the channel is not recording now.
  if (in.fileId == -1) return Walk::kGoOn;
  Log(LogTo::kStderr, "----search read using: file id: %d----\n", in.fileId);
  for (int32_t j = 0; j < in.recordCount; ++j) {
    ZORV_INDEX_REC e{};
    if (ZORV_FM_FILE_ALLOCATE_ReadIndexRec(index, in.fileId, j, &e) != 0) {
      Log(LogTo::kStderr, "-----ZORV_FM_FILE_ALLOCATE_ReadIndexRec fail------\n");
      return Walk::kFailed;
    }
    Log(LogTo::kStderr, "search, reclog time,%d-%d-%d %d:%d:%d\n", e.year, e.month, e.day, e.hour,
        e.minute, e.second);
    if (!DateInWindow(e, f)) {
      Log(LogTo::kStderr, "-----search 777------\n");
      continue;
    }
    Log(LogTo::kStderr, "search type: %x, rec type: %x\n", f.typeMask, e.typeMask);
    if (!TimeInWindow(e, f)) {
      Log(LogTo::kStderr, "-----search 666------\n");
    } else if (!TypeMatches(e, f)) {
      Log(LogTo::kStderr, "-----search 555------\n");
    } else {
      Log(LogTo::kStderr, "----search: find the file--\n");
      if (!Append(in.fileId, e)) return Walk::kFull;
    }
  }
  return Walk::kGoOn;
}

void LogTime(const char* which, const ZORV_SEARCH_TIME& t) {
  Log(LogTo::kStderr, "search, %s time,%d-%d-%d %d:%d:%d\n", which, t.year, t.month, t.day, t.hour,
      t.minute, t.second);
}

}  // namespace

int ZORV_FM_FILE_ALLOCATE_Search(const ZORV_FM_SEARCH_FILTER* filter, ZORV_SEARCH_BUFFER** buffer) {
  // Null arguments fail before the buffer is touched.
  if (filter == nullptr || buffer == nullptr) return -1;
  // The geometry is read only after disk initialization succeeds.
  if (ZORV_FM_FILE_ALLOCATE_InitDisk() != 0) {
    Log(LogTo::kStderr, "ZORV_FM_FILE_ALLOCATE_InitDisk fail\n");
    return -1;
  }
  *buffer = &resultBuffer;
  std::memset(&resultBuffer, 0, sizeof resultBuffer);
  const ZORV_FM_SEARCH_FILTER& f = *filter;
  const uint32_t channels = zorv::recdisk::Geometry().channels;
  // 0xFF asks for every channel; any other value must be below the disk's channel count.
  if (f.channel != 0xFF && f.channel >= channels) {
    Log(LogTo::kStderr, "----search channel num is over %d-----\n", static_cast<int>(channels));
    return -1;
  }
  // One byte longer and zeroed, so the text field ends with a terminator for %s even when it is
  // full.
  char text[sizeof f.text + 1] = {};
  std::memcpy(text, f.text, sizeof f.text);
  Log(LogTo::kStderr, "search, ch:%x, type: %x, %s\n", f.channel, f.typeMask, text);
  LogTime("start", f.start);
  LogTime("end", f.end);

  // No path returns between the lock and the unlock. The index file closes only when index goes
  // out of scope at the return, after the unlock.
  ZORV_FM_FILE_ALLOCATE_Lock();
  std::unique_ptr<DiskFile> index =
      ZORV_FM_FILE_ALLOCATE_OpenFile(zorv::recdisk::IndexFilePath().text);
  int result = 0;
  ZORV_INDEX_BASE base{};
  if (index == nullptr) {
    Log(LogTo::kStderr, "-----ZORV_FM_FILE_ALLOCATE_OpenFile fail------\n");
    result = -1;
  } else if (ZORV_FM_FILE_ALLOCATE_ReadIndexBase(index.get(), &base) != 0) {
    Log(LogTo::kStderr, "-----ZORV_FM_FILE_ALLOCATE_ReadIndexBase fail------\n");
    result = -1;
  } else {
    const uint32_t from = f.channel == 0xFF ? 0 : f.channel;
    // Channel 3 searches only 3 (from 3, up to 4); 0xFF searches 0 up to the channel count.
    const uint32_t to = f.channel == 0xFF ? channels : f.channel + 1u;
    for (uint32_t c = from; c < to; ++c) {
      Walk w = SearchFullEntries(index.get(), base, c, f);
      // The current file's entry is searched only after the full walk went on without stopping.
      if (w == Walk::kGoOn) w = SearchUsingEntry(index.get(), c, f);
      if (w == Walk::kFailed) result = -1;
      // A failure or a full buffer stops the remaining channels; results already appended stay in
      // the buffer.
      if (w != Walk::kGoOn) break;
    }
  }
  ZORV_FM_FILE_ALLOCATE_Unlock();
  return result;
}
