// The recorder-disk search: the recordings of one channel or of all channels
// whose start lies in a date window and a time-of-day window, each as a result
// entry carrying its record name. The search also loads the disk geometry
// that the recorder-disk readers then use.
#pragma once

#include <cstdint>

#include "ZORV_StoreKit.h"

#pragma pack(push, 1)
// What the export hands to the search.
struct ZORV_FM_SEARCH_FILTER {
  uint8_t typeMask;  // 0, or the record types a result must share a bit with
  ZORV_SEARCH_TIME start;
  ZORV_SEARCH_TIME end;
  char text[32];
  uint8_t channel;  // 0xFF: all
};

// The process-wide result buffer: a count and the result entries.
struct ZORV_SEARCH_BUFFER {
  int32_t count;
  ZORV_SEARCH_RESULT entries[ZORV_SEARCH_MAX_RESULTS];
  uint8_t spare[512000 - 4 - 368 * ZORV_SEARCH_MAX_RESULTS];
};
#pragma pack(pop)
static_assert(sizeof(ZORV_FM_SEARCH_FILTER) == 50);
static_assert(sizeof(ZORV_SEARCH_BUFFER) == 512000);

// 0 with *buffer at the result buffer, or -1 (the buffer cleared or partly
// filled when the geometry had loaded).
int ZORV_FM_FILE_ALLOCATE_Search(const ZORV_FM_SEARCH_FILTER* filter, ZORV_SEARCH_BUFFER** buffer);

namespace zorv::recdisk {
constexpr const char kResultAddress[] = "192.168.1.100";
constexpr const char kResultDevice[] = "ZORVNVS";
constexpr const char kResultMedia[] = "video";
}  // namespace zorv::recdisk
