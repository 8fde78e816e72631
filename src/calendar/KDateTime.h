// A point in time and how its wall-clock time is read.
//
// seconds are UTC seconds since 1970-01-01T00:00:00Z (64-bit); INT64_MIN is
// the null value (KDateTime::null, the default) and 67,723,044,291,792,000
// the infinity value. The wall-clock time is read in one of three kinds: 1 in
// the time zone `zone` (shared between copies), 2 at a fixed offset from UTC
// in minutes, 3 in the local machine's zone. A value may be date-only, a
// calendar date without a time of day. Values may be read from several
// threads at once; changing one is its owner's.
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
    // The field constructors take UTC fields (month 1..12, year in full) and
    // give a fixed-offset value; fields out of range roll over (day 32 is the
    // first of the next month). The offset constructor reads the fields as
    // wall-clock time at that offset, or, for the null offset, as local
    // wall-clock time.
    KDateTime(int day, int month, int year, int hour, int minute, int second);
    KDateTime(int day, int month, int year, int hour, int minute, int second,
              const KTimeSpan& offset);
    KDateTime(int day, int month, int year);
    KDateTime(const KDateTime& other);
    KDateTime& operator=(const KDateTime& other);

    // The moment at offset 0.
    static KDateTime from64(long long seconds);
    // from64, but null for a negative time.
    static KDateTime fromUnixTime(time_t t);
    static KDateTime now();
    static KDateTime today();
    static KDateTime infinity();

    // utcGmTime and utcMkTime (core/UtcTime.h).
    static struct tm gmTime(std::int64_t seconds);
    static std::int64_t mkTime(struct tm& fields);

    bool isNull() const { return seconds == kNullSeconds; }
    bool isInfinity() const { return seconds == kInfinitySeconds; }
    // The moment; 0 outside 0 .. 2^32 - 1.
    time_t toUnixTime() const;
    long long get64() const { return seconds; }
    bool isDateOnly() const { return dateOnly; }
    int getZoneKind() const { return zoneKind; }
    const boost::shared_ptr<KTimeZone>& getTimeZone() const { return zone; }

    // Comparisons look at the moment alone.
    bool operator==(const KDateTime& o) const { return seconds == o.seconds; }
    bool operator!=(const KDateTime& o) const { return seconds != o.seconds; }
    bool operator<(const KDateTime& o) const { return seconds < o.seconds; }
    bool operator<=(const KDateTime& o) const { return seconds <= o.seconds; }
    bool operator>(const KDateTime& o) const { return seconds > o.seconds; }
    bool operator>=(const KDateTime& o) const { return seconds >= o.seconds; }

    // Arithmetic with a span leaves null and infinity unchanged, clears
    // date-only unless the span is whole days, and saturates instead of
    // overflowing; the difference of two values is null when either is null
    // or infinity.
    KDateTime& operator+=(const KTimeSpan& span);
    KDateTime& operator-=(const KTimeSpan& span);
    KDateTime operator+(const KTimeSpan& span) const;
    KDateTime operator-(const KTimeSpan& span) const;
    KTimeSpan operator-(const KDateTime& other) const;

    // Text forms (KDateTimeText.cpp). parseIsoString reads the ISO 8601 forms
    // of iCalendar and vCard at any precision from the year down to the
    // second (four digits of year; ["-"] month; ["-"] day; "T" hour, [":"]
    // minute, [":"] second; then an optional fraction, blanks and "Z" or a
    // signed hh[[":"]mm] offset) into the earliest and the latest moment the
    // text can mean. It returns false when the text does not start with four
    // digits, when the month is not two digits in 1..12, or when the offset
    // is 24 hours or more; any other malformation ends the reading at the
    // last complete field.
    static bool parseIsoString(const std::string& text, std::int64_t& earliest,
                               std::int64_t& latest, bool& dateOnly, KTimeSpan* offset);
    // A value from parseIsoString's reading: at the written offset, in `zone`
    // when one is given (the written wall-clock time is read there), else in
    // the local machine's zone.
    static KDateTime fromIsoString(const std::string& text,
                                   const boost::shared_ptr<KTimeZone>& zone);
    // The flags' form (IsoExtended, IsoMilliseconds, IsoForceOffset,
    // IsoNoOffset, IsoDateAndTime); the empty text for null, infinity and
    // years outside 1900..9999.
    std::string toIsoString(unsigned flags) const;
    // "Sun, 6 Nov 1994 08:49:37 GMT"; empty for null and infinity.
    std::string toRfc1123String() const;

    // The offset the wall-clock time is read at; null for null and infinity.
    KTimeSpan gmtOffset() const;
    // The local machine's offset at the moment (isMoment) or at the local
    // wall-clock time the value holds as UTC; outside 1970-01-02T00:00:01Z ..
    // 3000-12-31T23:59:59Z the offset now; 0 when the C library cannot tell.
    KTimeSpan gmLocalOffset(bool isMoment) const;
    // The offset of the moment in the zone (ZoneOffset.cpp); the value
    // caches it, in seconds, until its moment or zone changes.
    KTimeSpan gmTimeZoneOffset() const;

    // Zones (KDateTimeFields.cpp): overwriteTimeZone keeps the moment,
    // setTimeZone keeps the wall-clock time and reads it in the zone; both
    // ignore an empty or invalid zone. setGmtOffset and setAsLocalMachine
    // keep the wall-clock time in one pass; clearTimeZone freezes a zone's
    // current offset.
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

    // Calendar fields (KDateTimeFields.cpp): the wall-clock fields are the
    // UTC fields of seconds plus gmtOffset(). getDayOfYear counts January 1
    // as 0, getItem's CtDayOfYear as 1. Week numbers count weeks from
    // weekStart, week 1 being the first with four days in the year.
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
    // Changes one field and keeps the others, placing the new wall-clock
    // time in the value's zone: a time in the gap of a change to daylight
    // time moves on by the gap, and of the two moments a time in the overlap
    // of a change back can mean it takes the later, east and west of UTC
    // alike.
    KDateTime& setItem(CalendarTypes type, int value, DayOfWeek weekStart);
    // How many units of a measure the field holds around the value.
    int getItemCount(CalendarTypes type, TimeMeasures measure, DayOfWeek weekStart) const;
    // The day's 00:00:00 and 23:59:59 wall-clock time, read as the value is;
    // a date-only value, null and infinity stay as they are.
    KDateTime dayBegin() const;
    KDateTime dayEnd() const;
    // The wall-clock date as a date-only value, in the value's zone for kind
    // 1, else at offset 0; a date-only value, null and infinity stay.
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
