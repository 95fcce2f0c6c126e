#pragma once
// A date-time as the service means it. The service counts seconds since 1970-01-01 00:00 UTC and its
// operators read them as UTC+8 wall-clock time, whatever zone this machine is in; so the value kept here is
// that wall-clock time (count + 28800) as a calendar date-time, with no zone attached.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace velquor {

struct ServiceTime {
  static constexpr int64_t kServiceZoneOffset = 28800;
  // Calendar range of a time item: years 1 to 9999. Counts outside it are not dates and are refused.
  static constexpr int64_t kMinSeconds = -62135596800;  // 0001-01-01 00:00:00
  static constexpr int64_t kMaxSeconds = 253402300799;  // 9999-12-31 23:59:59

  // Wall-clock seconds since 1970-01-01 00:00 of the service's zone; 0 is "no time".
  int64_t seconds = 0;

  // From the service's count of UTC seconds. Throws std::out_of_range outside years 1 to 9999.
  static ServiceTime FromServiceCount(int64_t count);
  static ServiceTime FromWallClock(int year, int month, int day, int hour = 0, int minute = 0,
                                   int second = 0);
  // The count of UTC seconds the service would send for this time.
  int64_t ServiceCount() const { return seconds - kServiceZoneOffset; }
  bool IsNull() const { return seconds == 0; }

  int Year() const;
  int Month() const;   // 1 to 12
  int Day() const;     // 1 to 31
  int Hour() const;    // 0 to 23
  int Minute() const;  // 0 to 59
  int Second() const;  // 0 to 59
  // Days since 1970-01-01 of the calendar date (negative before it).
  int64_t DayNumber() const;
  // "yyyy-mm-dd hh:nn:ss"
  std::string Format() const;

  friend auto operator<=>(const ServiceTime&, const ServiceTime&) = default;
};

}  // namespace velquor
