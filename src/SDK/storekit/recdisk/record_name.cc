/*
 * Parses record names into their numeric key fields, and builds such names from index entries.
 * ZORV_FM_PLAY_ConvertPath walks the name once as a small state machine. Each separator closes the
 * characters collected since the last one, FieldNumber turns them into a number, and the separator
 * together with the state decides which key field gets it.
 */
#include "record_name.h"

#include <cstdio>

#include "disk_log.h"

namespace {

// An optionally signed decimal number at the start of the field, 0 when there
// is none; clamped to the range of a 32-bit int.
int32_t FieldNumber(const char* field, size_t length) {
  size_t i = 0;
  bool negative = false;
  // At most one leading sign is taken, and any non-digit ends the number, so "x12" and "--3" both
  // give 0.
  if (i < length && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  int64_t value = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
    // Capping at INT32_MAX + 1 keeps the int64 from overflowing on long digit runs and lets
    // "-2147483648" reach INT32_MIN; a positive value is cut to INT32_MAX below.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

int ZORV_FM_PLAY_ConvertPath(const char* name, ZORV_RECORD_KEY* key) {
  if (name == nullptr || key == nullptr) {
    zorv::recdisk::Log(zorv::recdisk::LogTo::kStderr, "input open path is null\n");
    return -1;
  }
  char field[zorv::recdisk::kNameFieldCapacity];
  size_t length = 0;
  int state = 0;
  int dashes = 0;
  auto take = [&]() {
    const int32_t n = FieldNumber(field, length);
    length = 0;
    return n;
  };
  // Parsing stops at the terminator or right after the seconds field, so nothing after the '.' is
  // read.
  for (const char* p = name; *p != '\0' && state != 4; ++p) {
    const char c = *p;
    if (state == 0 && c == '_') {
      key->fileId = static_cast<uint32_t>(take());
      state = 1;
    } else if (state == 1 && c == '_') {
      key->channel = static_cast<uint32_t>(take());
      state = 2;
    } else if (state == 2 && c == '-') {
      const int32_t n = take();
      // Only the first two dashes of the date part assign; a third closes its field and discards
      // it.
      if (++dashes == 1) key->year = static_cast<uint16_t>(n);
      if (dashes == 2) key->month = static_cast<uint8_t>(n);
    } else if (state == 2 && c == '_') {
      key->day = static_cast<uint8_t>(take());
      state = 3;
      // The count is reset so that the time part counts its own dashes from one.
      dashes = 0;
    } else if (state == 3 && c == '-') {
      const int32_t n = take();
      if (++dashes == 1) key->hour = static_cast<uint8_t>(n);
      if (dashes == 2) key->minute = static_cast<uint8_t>(n);
    } else if (state == 3 && c == '.') {
      key->second = static_cast<uint8_t>(take());
      state = 4;
    } else {
      if (length + 1 >= sizeof field) return -1;  // keeps room for a terminator, as the field did
      field[length++] = c;
    }
  }
  // A field still being collected when the text ends is dropped, so "7_2" sets fileId 7 but not
  // channel.
  return 0;
}

namespace zorv::recdisk {

void FormatRecordName(int32_t fileId, const ZORV_INDEX_REC& e, char* out, size_t capacity) {
  // The fields appear in the order and with the separators that ConvertPath reads. snprintf cuts
  // the name at capacity.
  std::snprintf(out, capacity, "%d_%d_%d-%d-%d_%d-%d-%d.%s", fileId, e.channel, e.year, e.month,
                e.day, e.hour, e.minute, e.second, "264");
}

}  // namespace zorv::recdisk
