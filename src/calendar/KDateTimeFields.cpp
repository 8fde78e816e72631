// Offsets, wall-clock fields and zone operations of KDateTime.
#include <algorithm>
#include <boost/make_shared.hpp>

#include "calendar/CalendarMath.h"
#include "calendar/KDateTime.h"
#include "calendar/KTimeZone.h"
#include "calendar/Saturating.h"
#include "core/Exception.h"
#include "core/KTime.h"

namespace lumvo::mail {

namespace {

constexpr std::int64_t kDay = 86400;
// The local machine's offset is asked of the C library only for moments it
// surely handles: 1970-01-02T00:00:01Z .. 3000-12-31T23:59:59Z.
constexpr std::int64_t kFirstLocalMoment = 86401;
constexpr std::int64_t kLastLocalMoment = 32535215999LL;
// A wall-clock time is placed by the offsets in force a day before and a day
// after it: wide enough for every real offset, narrow enough that two changes
// of offset never fall inside.
constexpr std::int64_t kPlacementWindow = kDay;
// Field values beyond this are cut before they reach the broken-down time;
// they already lie far outside the years the conversions cover.
constexpr std::int64_t kFieldLimit = 100000000;

// The limit fits an int, so the narrowing cannot wrap: 5000000000 becomes 100000000 instead of
// some unrelated small number.
int clampField(std::int64_t v) {
    return static_cast<int>(std::min(std::max(v, -kFieldLimit), kFieldLimit));
}

// Whole minutes, rounded toward zero: 90 seconds give 1 and -90 give -1. The bounds keep the
// result off both extreme int32 values. Callers test for a null span first, since null has no
// sensible minute count.
std::int32_t minutesOf(const KTimeSpan& span) {
    std::int64_t minutes = span.toSecondCount64() / 60;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(minutes, -INT32_MAX), INT32_MAX - 1));
}

// tm_wday (0 Sunday) of a date, for any year the conversions accept.
int weekdayOf(std::int64_t year, int month, int day) {
    struct tm f = {};
    f.tm_year = static_cast<int>(year - 1900);
    f.tm_mon = month - 1;
    f.tm_mday = day;
    // floorDiv rounds down, so moments before 1970 fall on the right day: 1969-12-31 is day -1,
    // and -1 + 4 gives 3, a Wednesday.
    std::int64_t days = floorDiv(KDateTime::mkTime(f), kDay);
    return static_cast<int>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
}

// Position of a weekday (tm_wday) in a week that starts on weekStart
// (a DayOfWeek; 7 and 0 both mean Sunday).
int positionInWeek(int wday, int weekStart) {
    // The difference can be negative, hence floorMod: a Sunday (0) in a week that starts on Monday
    // (1) gives -1, which becomes position 6.
    return static_cast<int>(floorMod(wday - weekStart % 7, 7));
}

// Weeks start on weekStart; week 1 is the first with four days in the year.
// Computed from the calendar alone, so years at the ends of the covered range
// need no date-time of the year before.
int weekNumber(std::int64_t year, int month, int day, int yday, int weekStart) {
    // p is how many days of January 1's week lie in the year before. Up to 3 leaves at least four
    // days in this year, which makes that week number 1. q says the same of the next year.
    int p = positionInWeek(weekdayOf(year, 1, 1), weekStart);
    int q = positionInWeek(weekdayOf(year + 1, 1, 1), weekStart);
    // The last q days of December belong to week 1 of the next year. With Monday weeks, 2025-01-01
    // is a Wednesday, so q is 2 and 2024-12-30 and 31 are in week 1.
    if (month == 12 && q <= 3 && day >= 32 - q) return 1;
    // The first 7 - p days still belong to the last week of the year before: 2021-01-01 is a
    // Friday, p is 4, and January 1 to 3 take the number of 2020-12-31, which is 53. The recursion
    // ends after one step, because a December date cannot enter this branch again.
    if (p > 3 && month == 1 && day <= 7 - p) {
        return weekNumber(year - 1, 12, 31, daysInYear(year - 1) - 1, weekStart);
    }
    // yday counts from 0. For 2021-01-04, (3 + 4) / 7 is 1 and nothing is added, as the days
    // before it were no week 1.
    return (yday + p) / 7 + (p <= 3 ? 1 : 0);
}

int weeksInYear(std::int64_t year, int weekStart) {
    // December 31 may already lie in week 1 of the next year. At position 0 to 2 it does, so the
    // last day of the week before is asked instead: 2024-12-31 is a Tuesday, position 1, so
    // December 29 is used and gives 52.
    int position = positionInWeek(weekdayOf(year, 12, 31), weekStart);
    int day = position >= 3 ? 31 : 31 - (position + 1);
    return weekNumber(year, 12, day, daysInYear(year) - 1 - (31 - day), weekStart);
}

// Units of a measure in one day, by TimeMeasures.
constexpr std::int64_t kPerDay[7] = {0, 0, 0, 1, 24, 1440, 86400};

}  // namespace

// A null result means that there is no offset to speak of, which differs from an offset of zero;
// the callers that convert between zones test for it before they add or subtract.
KTimeSpan KDateTime::gmtOffset() const {
    if (isNull() || isInfinity()) return KTimeSpan::null;
    switch (zoneKind) {
        case InTimeZone:
            return gmTimeZoneOffset();
        case AtFixedOffset:
            return KTimeSpan::fromSecondCount(offsetMinutes * 60LL);
        case LocalMachine:
            return gmLocalOffset(true);
        default:
            return KTimeSpan::null;
    }
}

// With isMoment, seconds is taken as a true UTC moment; without it, as a local wall-clock reading
// that must first be turned into a moment. A value outside the covered range gets the machine's
// offset of right now instead.
KTimeSpan KDateTime::gmLocalOffset(bool isMoment) const {
    bool fromValue = seconds >= kFirstLocalMoment && seconds <= kLastLocalMoment;
    long t = fromValue ? static_cast<long>(seconds) : static_cast<long>(time(nullptr));
    struct tm g;
    struct tm l;
    if (fromValue && !isMoment) {
        // The value is a local wall-clock time written as UTC.
        if (tiny::k_gmtime_r(&t, &g) == nullptr) return KTimeSpan::fromSecondCount(0);
        // gmtime leaves the daylight saving flag at 0, which would make mktime read the time as
        // standard time. -1 lets it decide by the date.
        g.tm_isdst = -1;
        time_t local = mktime(&g);
        // -1 is how mktime reports failure; t then stays at the unconverted value, which is still
        // close enough to ask for an offset.
        if (local != static_cast<time_t>(-1)) t = static_cast<long>(local);
    }
    if (tiny::k_gmtime_r(&t, &g) == nullptr || tiny::k_localtime_r(&t, &l) == nullptr) {
        return KTimeSpan::fromSecondCount(0);
    }
    // The offset is the difference of the two clock readings, plus or minus a day when the dates
    // differ. The year is compared first because tm_yday drops to 0 at new year: 23:30 UTC on
    // December 31 against 01:30 local on January 1 gives -1320 + 1440 = 120 minutes.
    long long m = (l.tm_hour - g.tm_hour) * 60 + (l.tm_min - g.tm_min);
    if (l.tm_year != g.tm_year) {
        m += l.tm_year > g.tm_year ? 1440 : -1440;
    } else if (l.tm_yday != g.tm_yday) {
        m += l.tm_yday > g.tm_yday ? 1440 : -1440;
    }
    return KTimeSpan::fromSecondCount(m * 60);
}

// Asks a copy, so this value keeps its own moment. The copy has the same zone settings, and
// forgetZoneOffset runs after its seconds change and before the offset is read.
KTimeSpan KDateTime::offsetAt(std::int64_t moment) const {
    KDateTime probe = *this;
    probe.seconds = moment;
    probe.forgetZoneOffset();
    return probe.gmtOffset();
}

// seconds becomes the moment whose wall-clock time is `wall` (written as
// UTC). Of the offsets in force around it, the one that reproduces the wall
// clock wins, the later moment when two do (the overlap of a change back);
// when none does (the gap of a change forward) the earlier offset is used,
// which moves the time on by the gap.
void KDateTime::placeWallClock(std::int64_t wall, bool keepDateOnly) {
    // A fixed offset has no changes, so one subtraction places the time without any search.
    if (zoneKind == AtFixedOffset) {
        seconds = saturatingSub(wall, offsetMinutes * 60LL);
        return;
    }
    forgetZoneOffset();
    const std::int64_t candidates[3] = {offsetAt(wall - kPlacementWindow).toSecondCount64(),
                                        offsetAt(wall).toSecondCount64(),
                                        offsetAt(wall + kPlacementWindow).toSecondCount64()};
    // The placement by the offset found at the wall time itself, kept to judge below whether the
    // search moved the time.
    std::int64_t firstPass = wall - candidates[1];
    // Doubles as "nothing found yet" and as the start of the search for the latest moment, so it
    // has to lie below every real moment.
    std::int64_t placed = kNullSeconds;
    if (candidates[0] == candidates[1] && candidates[1] == candidates[2]) {
        placed = firstPass;  // no change of offset near it
    } else {
        for (std::int64_t o : candidates) {
            std::int64_t t = wall - o;
            // An offset counts only if it is really in force at the moment it leads to. When
            // clocks go back from +02:00 to +01:00, a repeated 02:30 passes with both, as 00:30
            // and 01:30 UTC, and the later one is kept.
            if (t > placed && offsetAt(t).toSecondCount64() == o) placed = t;
        }
        // In a gap the smallest offset is the one from before the change. From +01:00 to +02:00, a
        // skipped 02:30 becomes 01:30 UTC, which the clock shows as 03:30.
        if (placed == kNullSeconds) placed = wall - *std::min_element(candidates, candidates + 3);
    }
    seconds = placed;
    forgetZoneOffset();
    // A shift by anything but whole days means the time of day no longer fits a pure date.
    // setTimeZone asks to keep the mark, setItem does not.
    if (!keepDateOnly && (placed - firstPass) % kDay != 0) dateOnly = false;
}

// Keeps the moment and changes only how it is read, so the wall clock may jump. A missing or
// invalid zone changes nothing.
KDateTime& KDateTime::overwriteTimeZone(const boost::shared_ptr<KTimeZone>& newZone) {
    if (!newZone || !newZone->isValid()) return *this;
    zone = newZone;
    zoneKind = InTimeZone;
    offsetMinutes = kNoOffset;
    forgetZoneOffset();
    return *this;
}

// Keeps the wall-clock reading and moves the moment: 12:00 in the old zone is 12:00 in the new
// one. Null and infinite values only take over the zone.
KDateTime& KDateTime::setTimeZone(const boost::shared_ptr<KTimeZone>& newZone) {
    if (!newZone || !newZone->isValid()) return *this;
    bool moment = !isNull() && !isInfinity();
    // Must be read before overwriteTimeZone, while gmtOffset still answers for the old zone.
    std::int64_t wall = saturatingAdd(seconds, gmtOffset().toSecondCount64());
    overwriteTimeZone(newZone);
    if (moment) placeWallClock(wall, true);
    return *this;
}

// Keeps the wall clock: adding the old offset turns seconds into the wall time written as UTC, and
// subtracting the new one makes it a moment again. At +02:00, 10:00 UTC reads 12:00; after a
// change to -05:00 it is 17:00 UTC and still reads 12:00. A null offset selects the local machine.
KDateTime& KDateTime::setGmtOffset(const KTimeSpan& offset) {
    KTimeSpan old = gmtOffset();
    if (!old.isNull()) *this += old;
    zone.reset();
    forgetZoneOffset();
    if (offset.isNull()) {
        zoneKind = LocalMachine;
        offsetMinutes = kNoOffset;
    } else {
        zoneKind = AtFixedOffset;
        offsetMinutes = minutesOf(offset);
    }
    KTimeSpan now = gmtOffset();
    if (!now.isNull()) *this -= now;
    return *this;
}

KDateTime& KDateTime::setAsLocalMachine() {
    KTimeSpan old = gmtOffset();
    if (!old.isNull()) *this += old;
    zone.reset();
    forgetZoneOffset();
    offsetMinutes = kNoOffset;
    zoneKind = LocalMachine;
    *this -= gmLocalOffset(true);
    return *this;
}

// Freezes the zone's present offset as a fixed one, with seconds untouched. The offset has to be
// read before the zone is released. Null and infinite values get offset 0.
KDateTime& KDateTime::clearTimeZone() {
    if (!zone) return *this;
    KTimeSpan offset = gmtOffset();
    offsetMinutes = offset.isNull() ? 0 : minutesOf(offset);
    zoneKind = AtFixedOffset;
    zone.reset();
    cdoTimeZoneId = -1;
    forgetZoneOffset();
    return *this;
}

bool KDateTime::setCdoTimeZoneId(int id) {
    KTimeZone found;
    bool known = true;
    try {
        found = KTimeZone::fromCdoTimeZoneId(id);
        // Reached only if the lookup did not throw, so an unknown id is not remembered.
        cdoTimeZoneId = id;
    } catch (const utils::Exception&) {
        known = false;
        // An unknown id still ends with a zone: UTC with id 0 or, failing that, the machine's own
        // with id -1. The return value tells the caller that a substitute was used.
        found = KTimeZone::fromTZID(kUtcZoneName);
        cdoTimeZoneId = 0;
        if (!found.isValid()) {
            found = KTimeZone::getLocalMachineZone();
            cdoTimeZoneId = -1;
        }
    }
    setTimeZone(boost::make_shared<KTimeZone>(found));
    return known;
}

int KDateTime::getCdoTimeZoneId() {
    if (!zone || !zone->isValid()) return -1;
    const std::vector<int>& ids = zone->getCdoTimeZoneIds();
    if (ids.empty()) return -1;
    // Several ids can stand for one zone, so the remembered one is preferred. It is checked
    // against the list because overwriteTimeZone changes the zone without resetting the id.
    if (cdoTimeZoneId >= 0 && std::find(ids.begin(), ids.end(), cdoTimeZoneId) != ids.end()) {
        return cdoTimeZoneId;
    }
    cdoTimeZoneId = ids.front();
    return cdoTimeZoneId;
}

// Shifts the moment by its offset and breaks it down as if it were UTC. The field getters read
// from this, and each call computes it anew.
struct tm KDateTime::wallClock() const {
    return gmTime(saturatingAdd(seconds, gmtOffset().toSecondCount64()));
}

int KDateTime::getYear() const {
    return wallClock().tm_year + 1900;
}
int KDateTime::getMonth() const {
    return wallClock().tm_mon + 1;
}
int KDateTime::getDay() const {
    return wallClock().tm_mday;
}
int KDateTime::getHour() const {
    return wallClock().tm_hour;
}
int KDateTime::getMinute() const {
    return wallClock().tm_min;
}
int KDateTime::getSecond() const {
    return wallClock().tm_sec;
}
// Counts from 0, whereas getItem with CtDayOfYear counts from 1.
int KDateTime::getDayOfYear() const {
    return wallClock().tm_yday;
}

KDateTime::DayOfWeek KDateTime::getDayOfWeek() const {
    int wday = wallClock().tm_wday;
    return static_cast<DayOfWeek>(wday == 0 ? Sunday : wday);
}

int KDateTime::getWeekNumber(DayOfWeek weekStart) const {
    struct tm f = wallClock();
    return weekNumber(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_yday, weekStart);
}

int KDateTime::getItem(CalendarTypes type, DayOfWeek weekStart) const {
    struct tm f = wallClock();
    switch (type) {
        case CtYear:
            return f.tm_year + 1900;
        case CtMonth:
            return f.tm_mon + 1;
        case CtWeekNumber:
            return weekNumber(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_yday, weekStart);
        case CtDayOfYear:
            return f.tm_yday + 1;
        case CtDayOfMonth:
            return f.tm_mday;
        case CtWeekday:
            return f.tm_wday == 0 ? Sunday : f.tm_wday;
        case CtHour:
            return f.tm_hour;
        case CtMinute:
            return f.tm_min;
        case CtSecond:
            return f.tm_sec;
        default:
            return 0;
    }
}

// Edits one wall-clock field and places the result again in the same zone. Values beyond a field's
// range are left for mkTime to carry into the larger fields.
KDateTime& KDateTime::setItem(CalendarTypes type, int value, DayOfWeek weekStart) {
    struct tm f = wallClock();
    std::int64_t year = f.tm_year + 1900;
    std::int64_t v = value;
    switch (type) {
        case CtYear:
            f.tm_year = clampField(v - 1900);
            break;
        case CtMonth: {
            // Months outside 1 to 12 carry into the year: 14 in 2023 is February 2024, and 0 is
            // December 2022. The day is cut to the new month's length, so January 31 becomes
            // February 28 or 29.
            std::int64_t carried = year + floorDiv(v - 1, 12);
            int month = static_cast<int>(floorMod(v - 1, 12));
            f.tm_year = clampField(carried - 1900);
            f.tm_mon = month;
            f.tm_mday = std::min(f.tm_mday, daysInMonth(carried, month + 1));
            break;
        }
        case CtWeekNumber: {
            int p = positionInWeek(weekdayOf(year, 1, 1), weekStart);
            int c = positionInWeek(f.tm_wday, weekStart);
            f.tm_mon = 0;
            // The weekday is kept, and the day is counted from January 1. Week 1 starts p days
            // before January 1 if p is at most 3, otherwise 7 - p days after it. For a Monday in
            // week 1 of 2021, p is 4 and c is 0, so the day is 7 - 4 + 1 = 4.
            f.tm_mday = clampField(p <= 3 ? 7 * v + c - p - 6 : 7 * v + c - p + 1);
            break;
        }
        case CtDayOfYear:
            f.tm_mon = 0;
            f.tm_mday = clampField(v);
            break;
        case CtDayOfMonth:
            f.tm_mday = clampField(v);
            break;
        case CtWeekday:
            // Moves within the current week, so weekStart decides the direction: from Wednesday,
            // Sunday is four days ahead in a Monday week and three days back in a Sunday week.
            f.tm_mday += positionInWeek(static_cast<int>(floorMod(v, 7)), weekStart) -
                         positionInWeek(f.tm_wday, weekStart);
            break;
        case CtHour:
            f.tm_hour = clampField(v);
            break;
        case CtMinute:
            f.tm_min = clampField(v);
            break;
        case CtSecond:
            f.tm_sec = clampField(v);
            break;
        default:
            break;
    }
    if (type == CtHour || type == CtMinute || type == CtSecond) dateOnly = false;
    placeWallClock(mkTime(f), false);
    return *this;
}

int KDateTime::getItemCount(CalendarTypes type, TimeMeasures measure, DayOfWeek weekStart) const {
    // Also guards kPerDay, which is indexed by measure below.
    if (measure < TmYear || measure > TmSecond) return 0;
    struct tm f = wallClock();
    std::int64_t year = f.tm_year + 1900;
    std::int64_t count = 0;
    switch (type) {
        case CtYear:
            count = measure == TmYear    ? 1
                    : measure == TmMonth ? 12
                    : measure == TmWeek  ? weeksInYear(year, weekStart)
                                         : daysInYear(year) * kPerDay[measure];
            break;
        case CtMonth: {
            int days = daysInMonth(year, f.tm_mon + 1);
            count = measure == TmYear    ? 0
                    : measure == TmMonth ? 1
                    : measure == TmWeek  ? days / 7
                                         : days * kPerDay[measure];
            break;
        }
        case CtWeekNumber:
            count = measure < TmWeek ? 0 : measure == TmWeek ? 1 : 7 * kPerDay[measure];
            break;
        case CtDayOfYear:
        case CtDayOfMonth:
        case CtWeekday:
            count = kPerDay[measure];
            break;
        case CtHour:
            // Dividing the units of a day by its 24 hours gives 1 hour, 60 minutes or 3600
            // seconds.
            count = measure < TmHour ? 0 : kPerDay[measure] / 24;
            break;
        case CtMinute:
            count = measure < TmMinute ? 0 : kPerDay[measure] / 1440;
            break;
        case CtSecond:
            count = measure < TmSecond ? 0 : 1;
            break;
        default:
            break;
    }
    return static_cast<int>(count);
}

// Takes a wall-clock time written as UTC and gives it this value's zone settings. It relies on the
// setters keeping the wall clock while they move the moment.
KDateTime KDateTime::reread(const KDateTime& wallAsUtc) const {
    KDateTime value = wallAsUtc;
    switch (zoneKind) {
        case AtFixedOffset:
            value.setGmtOffset(gmtOffset());
            break;
        case LocalMachine:
            value.setAsLocalMachine();
            break;
        case InTimeZone:
            value.setTimeZone(zone);
            break;
        default:
            break;
    }
    return value;
}

KDateTime KDateTime::dayBegin() const {
    if (dateOnly || isNull() || isInfinity()) return *this;
    struct tm f = wallClock();
    f.tm_hour = f.tm_min = f.tm_sec = 0;
    // Midnight is set on the wall clock and then placed, not reached by subtracting elapsed time,
    // so days with a change of offset come out right.
    return reread(from64(mkTime(f)));
}

KDateTime KDateTime::dayEnd() const {
    if (dateOnly || isNull() || isInfinity()) return *this;
    struct tm f = wallClock();
    f.tm_hour = 23;
    f.tm_min = f.tm_sec = 59;
    return reread(from64(mkTime(f)));
}

KDateTime KDateTime::toDate() const {
    if (dateOnly || isNull() || isInfinity()) return *this;
    struct tm f = wallClock();
    f.tm_hour = f.tm_min = f.tm_sec = 0;
    KDateTime date = from64(mkTime(f));
    // Only a named zone is carried over; for the other kinds the date stays midnight written as
    // UTC, unlike in dayBegin.
    if (zoneKind == InTimeZone) date.setTimeZone(zone);
    date.dateOnly = true;
    return date;
}

}  // namespace lumvo::mail
