// Local date and time, and the time zone's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

using Clock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// `strftime`-formats `when` in the local time zone, e.g. format_local_time("%Y-%m-%d %H:%M").
std::string format_local_time(std::string_view strftime_format,
                              SystemClock::time_point when = SystemClock::now());

// `strftime`-formats `when` in UTC.
std::string format_utc_time(std::string_view strftime_format,
                            SystemClock::time_point when = SystemClock::now());

// The calendar date, wall-clock time and offset from UTC of a moment in the local time zone.
struct LocalDateTime {
  int year = 1970;
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int weekday = 4;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  long utc_offset_seconds = 0;  // east of UTC is positive
};

// `when` in the local time zone (TZ is read afresh on every call).
LocalDateTime local_date_time(SystemClock::time_point when = SystemClock::now());

// The local time zone's IANA name ("Europe/Berlin") when it can be determined, else empty.
std::string local_timezone_name();

// Milliseconds since the Unix epoch.
std::int64_t unix_millis(SystemClock::time_point when = SystemClock::now());

}  // namespace kivo
