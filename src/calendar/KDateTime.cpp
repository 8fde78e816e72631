/*
 * Builds date-time values from calendar fields, offsets and Unix times, copies them, and adds and
 * subtracts spans. Fields are turned into UTC seconds first and the offset is then taken off, so
 * arithmetic works on that one number while the zone kind says how wall-clock time is read. The
 * other constructors start from the null value and replace what they know. The cached zone offset
 * belongs to one moment, so code that moves a zoned value has to clear it.
 */
#include "calendar/KDateTime.h"

#include "calendar/KTimeZone.h"
#include "calendar/KTimeZoneCache.h"
#include "calendar/Saturating.h"
#include "core/UtcTime.h"

namespace lumvo::mail {

// Built in this order at start-up: the cache first, then the two null values.
KTimeZoneCache timezoneCache(KTimeZoneCache::kDefaultCapacity);
const KTimeSpan KTimeSpan::null;
const KDateTime KDateTime::null;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kUnixTimeEnd = 4294967296LL;  // 2^32

// struct tm counts months from 0 and years from 1900, so 6 November 1994 becomes day 6, month 10,
// year 94. Fields out of range are passed on unchanged for the conversion to roll over.
struct tm utcFields(int day, int month, int year, int hour, int minute, int second) {
    struct tm fields = {};
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fields;
}

std::int64_t utcMoment(int day, int month, int year, int hour, int minute, int second) {
    struct tm fields = utcFields(day, month, year, hour, minute, second);
    return utcMkTime(fields);
}

}  // namespace

// kNoOffset stands both for "no fixed offset" and for "zone offset not yet known"; 0 could not,
// being a real offset.
KDateTime::KDateTime()
    : seconds(kNullSeconds),
      dateOnly(false),
      offsetMinutes(kNoOffset),
      zoneKind(LocalMachine),
      cdoTimeZoneId(-1),
      zoneOffsetSeconds(kNoOffset) {}

KDateTime::KDateTime(int day, int month, int year, int hour, int minute, int second) : KDateTime() {
    seconds = utcMoment(day, month, year, hour, minute, second);
    offsetMinutes = 0;
    zoneKind = AtFixedOffset;
}

KDateTime::KDateTime(int day, int month, int year, int hour, int minute, int second,
                     const KTimeSpan& offset)
    : KDateTime() {
    std::int64_t wall = utcMoment(day, month, year, hour, minute, second);
    if (offset.isNull()) {
        // Without an offset the fields are local wall-clock time, as a text
        // without an offset is.
        seconds = wall;
        KTimeSpan local = gmLocalOffset(false);
        if (!local.isNull()) seconds = saturatingSub(wall, local.toSecondCount64());
        return;
    }
    // East of UTC is positive: 12:00 at +02:00 is 10:00 UTC, with 120 kept as the offset in
    // minutes.
    seconds = saturatingSub(wall, offset.toSecondCount64());
    offsetMinutes = static_cast<std::int32_t>(offset.toSecondCount64() / 60);
    zoneKind = AtFixedOffset;
}

KDateTime::KDateTime(int day, int month, int year) : KDateTime(day, month, year, 0, 0, 0) {
    dateOnly = true;
}

// Written out because std::atomic can't be copied. A member added to the class must be added here
// and in the assignment too. Relaxed order is enough, as the cached number announces no other
// data.
KDateTime::KDateTime(const KDateTime& other)
    : seconds(other.seconds),
      dateOnly(other.dateOnly),
      offsetMinutes(other.offsetMinutes),
      zone(other.zone),
      zoneKind(other.zoneKind),
      cdoTimeZoneId(other.cdoTimeZoneId),
      zoneOffsetSeconds(other.zoneOffsetSeconds.load(std::memory_order_relaxed)) {}

KDateTime& KDateTime::operator=(const KDateTime& other) {
    seconds = other.seconds;
    dateOnly = other.dateOnly;
    offsetMinutes = other.offsetMinutes;
    zone = other.zone;
    zoneKind = other.zoneKind;
    cdoTimeZoneId = other.cdoTimeZoneId;
    zoneOffsetSeconds.store(other.zoneOffsetSeconds.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
    return *this;
}

KDateTime KDateTime::from64(long long moment) {
    KDateTime value;
    value.seconds = moment;
    value.offsetMinutes = 0;
    value.zoneKind = AtFixedOffset;
    return value;
}

KDateTime KDateTime::fromUnixTime(time_t t) {
    // time() reports failure as -1, so now() gives null when the clock can't be read.
    return t < 0 ? KDateTime() : from64(t);
}

KDateTime KDateTime::now() {
    return fromUnixTime(time(nullptr));
}

KDateTime KDateTime::today() {
    return now();
}

KDateTime KDateTime::infinity() {
    return from64(kInfinitySeconds);
}

struct tm KDateTime::gmTime(std::int64_t moment) {
    return utcGmTime(moment);
}

std::int64_t KDateTime::mkTime(struct tm& fields) {
    return utcMkTime(fields);
}

time_t KDateTime::toUnixTime() const {
    // Null and infinity both lie outside the range and give 0, the same result as the epoch
    // itself.
    return seconds >= 0 && seconds < kUnixTimeEnd ? static_cast<time_t>(seconds) : 0;
}

KDateTime& KDateTime::operator+=(const KTimeSpan& span) {
    if (span.isNull() || isNull() || isInfinity()) return *this;
    // The new moment may lie across a daylight time change, where the old offset would give the
    // wrong wall-clock time.
    if (zoneKind == InTimeZone) forgetZoneOffset();
    std::int64_t count = span.toSecondCount64();
    seconds = saturatingAdd(seconds, count);
    // Adding 172800 seconds, two days, keeps a date-only value a date; adding 90000 leaves a
    // remainder of 3600 and makes it a time. Negative whole days also leave no remainder.
    if (dateOnly && count % kDay != 0) dateOnly = false;
    return *this;
}

KDateTime& KDateTime::operator-=(const KTimeSpan& span) {
    if (span.isNull()) return *this;
    // Subtracting goes through += so that null, infinity, date-only and the cached offset are
    // treated alike in both directions.
    return *this += KTimeSpan::fromSecondCount(-span.toSecondCount64());
}

KDateTime KDateTime::operator+(const KTimeSpan& span) const {
    KDateTime sum = *this;
    return sum += span;
}

KDateTime KDateTime::operator-(const KTimeSpan& span) const {
    KDateTime difference = *this;
    return difference -= span;
}

KTimeSpan KDateTime::operator-(const KDateTime& other) const {
    if (isNull() || isInfinity() || other.isNull() || other.isInfinity()) return KTimeSpan::null;
    // Only the moments count: 12:00 at +02:00 less 10:00 UTC is a span of 0 seconds, whatever the
    // zone kinds.
    return KTimeSpan::fromSecondCount(saturatingSub(seconds, other.seconds));
}

}  // namespace lumvo::mail
