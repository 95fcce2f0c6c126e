/*
 * Converts between second counts and calendar fields by way of a day number, the days since
 * 1970-01-01. No broken-down date is stored: each getter derives the day number again from
 * `seconds` by floor division, then either turns it into a civil date or takes what is left over
 * as the time of day. Format joins both halves.
 */
#include "app/service_time.h"

#include <cstdio>
#include <stdexcept>

namespace velquor {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// Proleptic Gregorian calendar, valid for any day number (H. Hinnant's algorithms).
CivilDate CivilFromDays(int64_t z) {
  // The shift makes 0000-03-01 day 0, so a leap day is the last day of its counted year. Day
  // number 0 becomes 719468, in era 4, and comes out as 1970-01-01.
  z += 719468;
  // An era is 400 years of 146097 days. Negative values are lowered first because division
  // truncates toward zero; without that, `doe` could go negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here, so 10 and 11 are January and February of the following civil
  // year.
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Rounds down where plain division rounds toward zero: -1 second belongs to day -1, which makes it
// 1969-12-31 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

ServiceTime ServiceTime::FromServiceCount(int64_t count) {
  // The limits are moved by the offset instead of the count, so an extreme count is refused before
  // the addition could overflow.
  if (count < kMinSeconds - kServiceZoneOffset || count > kMaxSeconds - kServiceZoneOffset) {
    throw std::out_of_range("time out of range");
  }
  return ServiceTime{count + kServiceZoneOffset};
}

ServiceTime ServiceTime::FromWallClock(int year, int month, int day, int hour, int minute, int second) {
  // Fields are summed without a range check, so an excess carries over: hour 24 is 00:00 of the
  // next day.
  return ServiceTime{DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second};
}

int64_t ServiceTime::DayNumber() const {
  return FloorDiv(seconds, kSecondsPerDay);
}

int ServiceTime::Year() const {
  return static_cast<int>(CivilFromDays(DayNumber()).year);
}
int ServiceTime::Month() const {
  return CivilFromDays(DayNumber()).month;
}
int ServiceTime::Day() const {
  return CivilFromDays(DayNumber()).day;
}
int ServiceTime::Hour() const {
  return static_cast<int>((seconds - DayNumber() * kSecondsPerDay) / 3600);
}
int ServiceTime::Minute() const {
  return static_cast<int>((seconds - DayNumber() * kSecondsPerDay) % 3600 / 60);
}
int ServiceTime::Second() const {
  return static_cast<int>((seconds - DayNumber() * kSecondsPerDay) % 60);
}

std::string ServiceTime::Format() const {
  const CivilDate date = CivilFromDays(DayNumber());
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(date.year),
                date.month, date.day, Hour(), Minute(), Second());
  return text;
}

}  // namespace velquor
