// A point in time and how its wall-clock time is read.
//
// seconds are UTC seconds since 1970-01-01T00:00:00Z (64-bit); INT64_MIN is
// the null value (KDateTime::null, the default) and 67,723,044,291,792,000
// the infinity value. The wall-clock time is read in one of three kinds: 1 in
// the time zone `zone` (shared between copies), 2 at a fixed offset from UTC
// in minutes, 3 in the local machine's zone. A value may be date-only, a
// calendar date without a time of day.
//
// Construction: the field constructors take UTC fields (month 1..12, year in
// full) and give a fixed-offset value; fields out of range roll over (day 32
// is the first of the next month). The offset constructor reads the fields as
// wall-clock time at that offset, or, for the null offset, as local
// wall-clock time. fromUnixTime of a negative time gives null.
//
// Comparisons look at the moment alone. Arithmetic with a span leaves null
// and infinity unchanged, clears date-only unless the span is whole days, and
// saturates instead of overflowing; the difference of two values is null when
// either is null or infinity.
//
// Text forms (KDateTimeText.cpp): parseIsoString reads the ISO 8601 forms of
// iCalendar and vCard at any precision from the year down to the second
// (four digits of year; ["-"] month; ["-"] day; "T" hour, [":"] minute,
// [":"] second; then an optional fraction, blanks and "Z" or a signed
// hh[[":"]mm] offset) into the earliest and the latest moment the text can
// mean. It returns false when the text does not start with four digits, when
// the month is not two digits in 1..12, or when the offset is 24 hours or
// more; any other malformation ends the reading at the last complete field.
// fromIsoString builds a value from it: at the written offset, in `zone` when
// one is given (the written wall-clock time is read there), else in the local
// machine's zone. toIsoString writes the flags' form (IsoExtended,
// IsoMilliseconds, IsoForceOffset, IsoNoOffset, IsoDateAndTime), the empty
// text for null, infinity and years outside 1900..9999; toRfc1123String
// writes "Sun, 6 Nov 1994 08:49:37 GMT" (empty for null and infinity).
//
// Calendar fields and zones (KDateTimeFields.cpp): the wall-clock fields are
// the UTC fields of seconds plus gmtOffset(). setItem changes one field and
// keeps the others, placing the new wall-clock time in the value's zone: a
// time in the gap of a change to daylight time moves on by the gap, and of
// the two moments a time in the overlap of a change back can mean it takes
// the later, east and west of UTC alike. getItemCount tells how many units of
// a measure a field holds around the value. Week numbers count weeks from
// weekStart, week 1 being the first with four days in the year.
// setTimeZone keeps the wall-clock time and reads it in the zone,
// overwriteTimeZone keeps the moment; both ignore an empty or invalid zone.
// setGmtOffset and setAsLocalMachine keep the wall-clock time in one pass;
// clearTimeZone freezes a zone's current offset.
//
// gmTimeZoneOffset (ZoneOffset.cpp) is the offset of the moment in the zone;
// the value caches it, in seconds, until its moment or zone changes. Values
// may be read from several threads at once; changing one is its owner's.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <ctime>
#include <string>

#include "calendar/CalendarFields.h"
#include "calendar/KTimeSpan.h"

namespace lumvo::mail {

class KTimeZone;

class KDateTime {
public:
    enum DayOfWeek {
        Monday = 1,
        Tuesday = 2,
        Wednesday = 3,
        Thursday = 4,
        Friday = 5,
        Saturday = 6,
        Sunday = 7,
    };
    enum ZoneKind { InTimeZone = 1, AtFixedOffset = 2, LocalMachine = 3 };
    enum IsoFlags : unsigned {
        IsoExtended = 0x01,
        IsoMilliseconds = 0x02,
        IsoForceOffset = 0x04,
        IsoNoOffset = 0x08,
        IsoDateAndTime = 0x10,
    };

    static const KDateTime null;

    KDateTime();
    KDateTime(int day, int month, int year, int hour, int minute, int second);
    KDateTime(int day, int month, int year, int hour, int minute, int second,
              const KTimeSpan& offset);
    KDateTime(int day, int month, int year);
    KDateTime(const KDateTime& other);
    KDateTime& operator=(const KDateTime& other);

    static KDateTime from64(long long seconds);
    static KDateTime fromUnixTime(time_t t);
    static KDateTime now();
    static KDateTime today();
    static KDateTime infinity();

    static struct tm gmTime(std::int64_t seconds);
    static std::int64_t mkTime(struct tm& fields);

    bool isNull() const { return seconds == kNullSeconds; }
    bool isInfinity() const { return seconds == kInfinitySeconds; }
    time_t toUnixTime() const;
    long long get64() const { return seconds; }
    bool isDateOnly() const { return dateOnly; }
    int getZoneKind() const { return zoneKind; }
    const boost::shared_ptr<KTimeZone>& getTimeZone() const { return zone; }

    bool operator==(const KDateTime& o) const { return seconds == o.seconds; }
    bool operator!=(const KDateTime& o) const { return seconds != o.seconds; }
    bool operator<(const KDateTime& o) const { return seconds < o.seconds; }
    bool operator<=(const KDateTime& o) const { return seconds <= o.seconds; }
    bool operator>(const KDateTime& o) const { return seconds > o.seconds; }
    bool operator>=(const KDateTime& o) const { return seconds >= o.seconds; }

    KDateTime& operator+=(const KTimeSpan& span);
    KDateTime& operator-=(const KTimeSpan& span);
    KDateTime operator+(const KTimeSpan& span) const;
    KDateTime operator-(const KTimeSpan& span) const;
    KTimeSpan operator-(const KDateTime& other) const;

    static bool parseIsoString(const std::string& text, std::int64_t& earliest,
                               std::int64_t& latest, bool& dateOnly, KTimeSpan* offset);
    static KDateTime fromIsoString(const std::string& text,
                                   const boost::shared_ptr<KTimeZone>& zone);
    std::string toIsoString(unsigned flags) const;
    std::string toRfc1123String() const;

    KTimeSpan gmtOffset() const;
    KTimeSpan gmLocalOffset(bool isMoment) const;
    KTimeSpan gmTimeZoneOffset() const;

    KDateTime& overwriteTimeZone(const boost::shared_ptr<KTimeZone>& newZone);
    KDateTime& setTimeZone(const boost::shared_ptr<KTimeZone>& newZone);
    KDateTime& setGmtOffset(const KTimeSpan& offset);
    KDateTime& setAsLocalMachine();
    KDateTime& clearTimeZone();
    // Attaches the first display zone that lists the CDO number (the UTC
    // display zone, or else the local machine's, when none does: false).
    bool setCdoTimeZoneId(int id);
    // The remembered number when the zone lists it, else the zone's first
    // (then remembered); -1 without a valid zone or CDO numbers.
    int getCdoTimeZoneId();

    int getYear() const;
    int getMonth() const;
    int getDay() const;
    int getHour() const;
    int getMinute() const;
    int getSecond() const;
    int getDayOfYear() const;
    DayOfWeek getDayOfWeek() const;
    int getWeekNumber(DayOfWeek weekStart) const;
    int getItem(CalendarTypes type, DayOfWeek weekStart) const;
    KDateTime& setItem(CalendarTypes type, int value, DayOfWeek weekStart);
    int getItemCount(CalendarTypes type, TimeMeasures measure, DayOfWeek weekStart) const;
    KDateTime dayBegin() const;
    KDateTime dayEnd() const;
    KDateTime toDate() const;

private:
    static constexpr std::int64_t kNullSeconds = INT64_MIN;
    static constexpr std::int64_t kInfinitySeconds = 67723044291792000LL;
    static constexpr std::int32_t kNoOffset = INT32_MAX;

    struct tm wallClock() const;
    KTimeSpan offsetAt(std::int64_t moment) const;
    void placeWallClock(std::int64_t wall, bool keepDateOnly);
    void forgetZoneOffset() { zoneOffsetSeconds.store(kNoOffset, std::memory_order_relaxed); }
    KDateTime reread(const KDateTime& wallAsUtc) const;

    std::int64_t seconds;
    bool dateOnly;
    // The fixed offset of kind 2, in minutes east of UTC; kNoOffset otherwise.
    std::int32_t offsetMinutes;
    boost::shared_ptr<KTimeZone> zone;
    std::int32_t zoneKind;
    std::int32_t cdoTimeZoneId;
    // Kind 1: the zone's offset at this moment in seconds, kNoOffset until
    // known. Written by const readers, hence atomic.
    mutable std::atomic<std::int32_t> zoneOffsetSeconds;
};

}  // namespace lumvo::mail
