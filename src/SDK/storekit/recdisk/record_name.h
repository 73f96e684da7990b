// Record names, by which an application names a recording of the disk:
// "<file id>_<channel>_<year>-<month>-<day>_<hour>-<minute>-<second>.264", every
// number in plain decimal without leading zeros, no directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk_records.h"

// Parses a name into key, field by field: 0, also for a text that ends early
// (the later fields are left as they were; callers zero the key first). -1 for
// a null name, or a field of 32 characters or more, which the scanner's field
// buffer cannot hold (the fields before it are already set).
int ZORV_FM_PLAY_ConvertPath(const char* name, ZORV_RECORD_KEY* key);

namespace zorv::recdisk {

// The name of the recording of rec entry e in data file fileId, built as the
// search builds it. out holds at least kNameCapacity characters.
void FormatRecordName(int32_t fileId, const ZORV_INDEX_REC& e, char* out, size_t capacity);

}  // namespace zorv::recdisk
