// The 32-entry event log that the interrupt DPCs write and the WAIT_EVENT
// request reads, and ZORV_EVENT_RECORD, the record that request returns. The
// caller holds the event-log lock around every operation.
//
// A full log overwrites its oldest entries; each entry overwritten unread is
// counted as lost. A reader that fell more than 32 behind continues at the
// oldest entry still held, so it sees the newest 32 in order, each once.
#pragma once

#include <cstddef>

#include "platform/kernel/ntdef.h"

namespace capdrv {

using kernel::ULONG;

constexpr ULONG kEventLogEntries = 32;

struct EventLog {
  ULONG Entry[kEventLogEntries][2];  // event word (type << 16 | channel), time in ms
  ULONG WriteCount;
  ULONG ReadCount;
  ULONG LostCount;
};

#pragma pack(push, 1)
struct ZORV_EVENT_RECORD {
  ULONG Word0;  // not written
  ULONG Channel;
  ULONG Word2;  // not written
  ULONG Type;
  ULONG Milliseconds;
};
#pragma pack(pop)
static_assert(sizeof(ZORV_EVENT_RECORD) == 20);
static_assert(offsetof(ZORV_EVENT_RECORD, Milliseconds) == 16);

constexpr ULONG EventWord(ULONG type, ULONG channel) { return type << 16 | (channel & 0xFFFF); }

void EventLogAppend(EventLog* log, ULONG eventWord, ULONG milliseconds);
// The oldest unread entry into *record (its channel, type and time); false
// when every entry has been read.
bool EventLogTakeOldest(EventLog* log, ZORV_EVENT_RECORD* record);
// The record's three written words into a request's buffer.
void StoreEventRecord(const ZORV_EVENT_RECORD& record, void* buffer);
// The counts a start of capture resets.
void EventLogResetCounts(EventLog* log);

}  // namespace capdrv
