/*
 * Expands a date template into text for the OSD line. Template bytes 1 to 11 each become a field
 * of the given time, and any other byte is copied as it is. Expansion stops at a 0 byte, after
 * kTemplateBytes bytes, or at the first field that would not fit. The text is always 0-terminated
 * unless capacity is 0.
 */
#include "driver/osd/date_template.h"

#include <cstring>

namespace capdrv {

namespace {

// Codes start at 1 because a 0 byte ends the template.
enum Field : UCHAR {
  kYear = 1,
  kYearOfCentury,
  kMonthName,
  kMonth,
  kDay,
  kWeekdayName,
  kWeekdayChinese,
  kHour,
  kHour12,
  kMinute,
  kSecond,
};

constexpr const char* kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kWeekdayNames[7] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};
// 星期 and the day's character in GBK, Sunday first.
constexpr UCHAR kWeekPrefix[4] = {0xD0, 0xC7, 0xC6, 0xDA};
constexpr UCHAR kChineseDays[7][2] = {{0xC8, 0xD5}, {0xD2, 0xBB}, {0xB6, 0xFE}, {0xC8, 0xFD},
                                         {0xCB, 0xC4}, {0xCE, 0xE5}, {0xC1, 0xF9}};

// The longest expansion: the weekday in Chinese (6 bytes) and a blank.
constexpr int kLongestField = 8;

// value in decimal, zero-padded to at least minDigits; a negative value gets
// its sign first.
int Decimal(char* out, int value, int minDigits) {
  int n = 0;
  if (value < 0) {
    out[n++] = '-';
    value = -value;
  }
  char digits[6];
  int count = 0;
  // Digits are gathered last first, padded, then reversed: 7 with minDigits 2 gives "07".
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minDigits) digits[count++] = '0';
  while (count > 0) out[n++] = digits[--count];
  return n;
}

int TwoDigits(char* out, int value) { return Decimal(out, value, 2); }

// One template byte's expansion into out (at least kLongestField bytes).
int ExpandOne(char* out, UCHAR code, const TIME_FIELDS& t) {
  // An out-of-range month or weekday picks the first name; the numeric month still prints t.Month
  // as it is.
  const int month = t.Month >= 1 && t.Month <= 12 ? t.Month - 1 : 0;
  const int weekday = t.Weekday >= 0 && t.Weekday <= 6 ? t.Weekday : 0;
  switch (code) {
    case kYear:
      return Decimal(out, t.Year, 1);
    case kYearOfCentury:
      return TwoDigits(out, t.Year % 100);
    case kMonthName:
      std::memcpy(out, kMonthNames[month], 3);
      return 3;
    case kMonth:
      return TwoDigits(out, t.Month);
    case kDay:
      return TwoDigits(out, t.Day);
    case kWeekdayName:
      std::memcpy(out, kWeekdayNames[weekday], 4);
      return 4;
    case kWeekdayChinese:
      std::memcpy(out, kWeekPrefix, 4);
      std::memcpy(out + 4, kChineseDays[weekday], 2);
      out[6] = ' ';
      return 7;
    case kHour:
      return TwoDigits(out, t.Hour);
    case kHour12: {
      // Hour 0 gives "00A", 12 gives "00P", 13 gives "01P".
      const int n = TwoDigits(out, t.Hour % 12);
      out[n] = t.Hour < 12 ? 'A' : 'P';
      return n + 1;
    }
    case kMinute:
      return TwoDigits(out, t.Minute);
    case kSecond:
      return TwoDigits(out, t.Second);
    default:
      out[0] = static_cast<char>(code);
      return 1;
  }
}

}  // namespace

ULONG ExpandDateTemplate(UCHAR* text, ULONG capacity, const UCHAR* tmpl, const TIME_FIELDS& time) {
  if (capacity == 0) return 0;
  ULONG length = 0;
  for (ULONG i = 0; i < kTemplateBytes && tmpl[i] != 0; ++i) {
    char field[kLongestField];
    const int n = ExpandOne(field, tmpl[i], time);
    // The + 1 keeps room for the closing 0; a field that would not fit ends expansion whole, so no
    // field is ever cut in half.
    if (length + n + 1 > capacity) break;
    std::memcpy(text + length, field, n);
    length += n;
  }
  // Capacity 0 returned early, so this write always lies within capacity.
  text[length] = 0;
  return length;
}

}  // namespace capdrv
