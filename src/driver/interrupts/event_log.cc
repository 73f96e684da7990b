/*
 * Indexes the entries by free-running write and read counters taken modulo 32. Their unsigned
 * difference is the unread count, and it stays right when the counters wrap.
 */
#include "driver/interrupts/event_log.h"

#include <cstdint>

#include "zorv_le.h"

namespace capdrv {

void EventLogAppend(EventLog* log, ULONG eventWord, ULONG milliseconds) {
  // The slot written holds an entry not read yet once 32 are unread.
  if (log->WriteCount - log->ReadCount >= kEventLogEntries) ++log->LostCount;
  ULONG* entry = log->Entry[log->WriteCount % kEventLogEntries];
  entry[0] = eventWord;
  entry[1] = milliseconds;
  ++log->WriteCount;
}

bool EventLogTakeOldest(EventLog* log, ZORV_EVENT_RECORD* record) {
  if (log->WriteCount == log->ReadCount) return false;
  if (log->WriteCount - log->ReadCount > kEventLogEntries) {
    // Skips the overwritten entries: with WriteCount 40 and ReadCount 3, reading continues at 8.
    log->ReadCount = log->WriteCount - kEventLogEntries;
  }
  const ULONG* entry = log->Entry[log->ReadCount % kEventLogEntries];
  record->Channel = entry[0] & 0xFFFF;
  record->Type = entry[0] >> 16;
  record->Milliseconds = entry[1];
  ++log->ReadCount;
  return true;
}

void StoreEventRecord(const ZORV_EVENT_RECORD& record, void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  // Little-endian at offsets 4, 12 and 16; bytes 0-3 and 8-11 of the buffer are left as they are.
  zorv::StoreLE32(out + offsetof(ZORV_EVENT_RECORD, Channel), record.Channel);
  zorv::StoreLE32(out + offsetof(ZORV_EVENT_RECORD, Type), record.Type);
  zorv::StoreLE32(out + offsetof(ZORV_EVENT_RECORD, Milliseconds), record.Milliseconds);
}

void EventLogResetCounts(EventLog* log) {
  // LostCount and the entries themselves are kept.
  log->WriteCount = 0;
  log->ReadCount = 0;
}

}  // namespace capdrv
