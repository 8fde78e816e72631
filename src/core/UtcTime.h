// Calendar conversions between seconds since 1970-01-01T00:00:00Z (signed
// 64-bit) and broken-down UTC, in the proleptic Gregorian calendar, with no
// dependence on the C library's time zone.
//
// utcGmTime clamps its argument to 1601-01-01T00:00:00Z .. 30000-01-01T00:00:00Z
// and fills the nine standard struct tm fields (tm_isdst is -1).
// utcMkTime is its inverse: it brings tm_mon into 0..11 carrying into tm_year,
// counts years before 1600 as 1600 and after 30000 as 30000, lets day, hour,
// minute and second lie outside their ranges and add up (day 0 is the last
// day of the month before), ignores tm_wday, tm_yday and tm_isdst, returns the
// unclamped moment and rewrites the argument with utcGmTime of it.
#pragma once

#include <cstdint>
#include <ctime>

namespace lumvo::mail {

struct tm utcGmTime(std::int64_t t);
std::int64_t utcMkTime(struct tm& tm);

// Days before each month of a year that begins on 1 March (index 0 March,
// 10 January, 11 February).
extern const int monthDays[12];

}  // namespace lumvo::mail
