/*
 * Checks the moment that KDateTime holds: how null and infinity behave, how constructors turn
 * fields and offsets into seconds since 1970, where arithmetic stops and what comparisons look at.
 * It also covers intersecting and merging KTimeInterval values and stepping between calendar
 * fields. get64() is the common measure, so moments built in different ways can be compared as
 * plain numbers.
 */
#include "calendar/KDateTime.h"

#include <gtest/gtest.h>

#include <climits>

#include "CalendarTestSupport.h"
#include "calendar/KTimeInterval.h"

using namespace lumvo::mail;
using lumvo::testsupport::utc;

namespace {

TEST(KDateTime, NullAndInfinity) {
    KDateTime null;
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(KDateTime::null.isNull());
    EXPECT_TRUE(null < KDateTime::now());
    EXPECT_EQ(0, null.toUnixTime());
    EXPECT_EQ(0, KDateTime::infinity().toUnixTime());
    EXPECT_TRUE(KDateTime::infinity().isInfinity());
    EXPECT_EQ(67723044291792000LL, KDateTime::infinity().get64());
    // The value -1, which time() returns on failure, becomes null. toUnixTime covers 32 unsigned
    // bits: 4294967295 passes, and one second more gives 0, as null and infinity do.
    EXPECT_TRUE(KDateTime::fromUnixTime(-1).isNull());
    EXPECT_EQ(4294967295LL, KDateTime::from64(4294967295LL).toUnixTime());
    EXPECT_EQ(0, KDateTime::from64(4294967296LL).toUnixTime());

    KTimeSpan hour = KTimeSpan::fromSecondCount(3600);
    // Null and infinity both absorb an added span, and a difference that involves either of them
    // is null.
    EXPECT_TRUE((null + hour).isNull());
    EXPECT_TRUE((KDateTime::infinity() + hour).isInfinity());
    EXPECT_TRUE((KDateTime::now() - null).isNull());
    EXPECT_TRUE((KDateTime::infinity() - KDateTime::now()).isNull());
    long long now = time(nullptr);
    EXPECT_LE(now, KDateTime::today().get64());
}

// 1194141600 is 02:00 UTC on November 4, 2007. The fields are local to the offset, which is
// subtracted: 03:00 at one hour east and 00:30 at one and a half hours west both give that moment.
// December 32 at hour 24 rolls over twice, to January 2, 2008.
TEST(KDateTime, ConstructorsReadUtcFieldsAndOffsets) {
    struct Case {
        const char* name;
        KDateTime value;
        long long seconds;
        bool dateOnly;
    } const cases[] = {
        {"fields", KDateTime(4, 11, 2007, 2, 0, 0), 1194141600, false},
        {"rolled over", KDateTime(32, 12, 2007, 24, 0, 0), utc(2008, 1, 2), false},
        {"date", KDateTime(29, 2, 2008), utc(2008, 2, 29), true},
        {"east", KDateTime(4, 11, 2007, 3, 0, 0, KTimeSpan(0, 1, 0, 0, false)), 1194141600, false},
        {"west", KDateTime(4, 11, 2007, 0, 30, 0, KTimeSpan(0, 1, 30, 0, true)), 1194141600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.seconds, c.value.get64());
        EXPECT_EQ(c.dateOnly, c.value.isDateOnly());
        EXPECT_EQ(KDateTime::AtFixedOffset, c.value.getZoneKind());
    }
    KDateTime east(4, 11, 2007, 3, 0, 0, KTimeSpan(0, 1, 0, 0, false));
    EXPECT_EQ(3600, east.gmtOffset().toSecondCount64());
    EXPECT_EQ(3, east.getHour());
}

TEST(KDateTime, ArithmeticKeepsDatesOnlyForWholeDays) {
    // A date stays date-only when whole days are added or taken away; a span of an hour gives it a
    // time of day.
    KDateTime date(1, 1, 2007);
    EXPECT_TRUE((date + KTimeSpan::fromSecondCount(86400)).isDateOnly());
    EXPECT_TRUE((date - KTimeSpan(2, 0, 0, 0, false)).isDateOnly());
    EXPECT_FALSE((date + KTimeSpan::fromSecondCount(3600)).isDateOnly());
    KDateTime later = date + KTimeSpan::fromSecondCount(90);
    EXPECT_EQ(90, (later - date).toSecondCount64());
    EXPECT_EQ(date.get64(), (date + KTimeSpan::null).get64());

    // Sums stop at the ends of the range instead of wrapping round.
    KDateTime far = KDateTime::from64(LLONG_MAX - 10);
    EXPECT_EQ(LLONG_MAX, (far + KTimeSpan::fromSecondCount(100)).get64());
    // The exact difference would be near twice LLONG_MAX, so it stops at LLONG_MAX. The next
    // result would fall below LLONG_MIN and must still not end up as null.
    EXPECT_EQ(LLONG_MAX, (far - KDateTime::from64(-LLONG_MAX + 1)).toSecondCount64());
    EXPECT_FALSE((KDateTime::from64(-LLONG_MAX + 1) - KTimeSpan::fromSecondCount(5)).isNull());
}

TEST(KDateTime, ComparisonsLookAtTheMomentAlone) {
    KDateTime a(4, 11, 2007, 2, 0, 0);
    // 03:00 at one hour east is 02:00 UTC, so a and b are equal though their fields and offsets
    // differ.
    KDateTime b(4, 11, 2007, 3, 0, 0, KTimeSpan(0, 1, 0, 0, false));
    KDateTime c = b + KTimeSpan::fromSecondCount(1);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a <= b && a >= b && !(a != b));
    EXPECT_TRUE(a < c && c > a && a != c);
}

TEST(KTimeInterval, IntersectAndMerge) {
    auto at = [](long long s) { return KDateTime::from64(s); };
    auto interval = [&](long long s, long long e) { return KTimeInterval(at(s), at(e)); };

    KTimeInterval touching = interval(10, 20);
    // Both ends belong to an interval, so two that meet at 20 share that one moment. Without a
    // common moment, as with 20 and 21 below, intersect returns false and sets both ends to null.
    EXPECT_TRUE(touching.intersect(interval(20, 30)));
    EXPECT_EQ(20, touching.start.get64());
    EXPECT_EQ(20, touching.end.get64());
    KTimeInterval apart = interval(10, 20);
    EXPECT_FALSE(apart.intersect(interval(21, 30)));
    EXPECT_TRUE(apart.start.isNull() && apart.end.isNull());
    KTimeInterval inside = interval(0, 100);
    EXPECT_TRUE(inside.intersect(interval(40, 60)));
    EXPECT_EQ(40, inside.start.get64());
    EXPECT_EQ(60, inside.end.get64());

    std::list<KTimeInterval> a;
    a += interval(3, 4);
    a += interval(1, 5);
    std::list<KTimeInterval> b = {interval(2, 9), interval(1, 5)};
    // The interval from 1 to 5 is in both lists and comes out once. It overlaps the one from 2 to
    // 9, yet both stay: the merge sorts and drops duplicates but does not join intervals.
    std::list<KTimeInterval> merged = a + b;
    std::vector<std::pair<long long, long long>> got;
    for (const auto& i : merged) got.emplace_back(i.start.get64(), i.end.get64());
    EXPECT_EQ((std::vector<std::pair<long long, long long>>{{1, 5}, {2, 9}, {3, 4}}), got);
    EXPECT_EQ(1, a.front().start.get64());  // sorted in place

    // Intervals that only share a start: b's first.
    std::list<KTimeInterval> x = {interval(1, 3)};
    std::list<KTimeInterval> y = {interval(1, 2)};
    std::list<KTimeInterval> shared = x + y;
    EXPECT_EQ(2, shared.front().end.get64());
    EXPECT_EQ(2u, shared.size());
}

// The left shift goes to coarser fields and the right shift to finer ones; a negative count turns
// the direction round. Steps stop at the year and at the second, even for INT_MIN, which has no
// positive counterpart in an int. The path depends on the start: a weekday leads to its week, a
// day of the year straight to the year.
TEST(CalendarFields, StepsBetweenFields) {
    struct Case {
        CalendarTypes from;
        int steps;
        bool coarser;
        CalendarTypes to;
    } const cases[] = {
        {CtSecond, 3, true, CtDayOfMonth},  {CtYear, 2, false, CtDayOfMonth},
        {CtWeekday, 1, true, CtWeekNumber}, {CtMinute, -1, false, CtHour},
        {CtDayOfYear, 1, true, CtYear},     {CtWeekNumber, 1, false, CtWeekday},
        {CtDayOfYear, 1, false, CtHour},    {CtHour, 0, true, CtHour},
        {CtSecond, INT_MAX, true, CtYear},  {CtYear, INT_MIN, true, CtSecond},
        {CtYear, INT_MAX, false, CtSecond}, {CtSecond, 1, false, CtSecond},
        {CtYear, 1, true, CtYear},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.to, c.coarser ? c.from << c.steps : c.from >> c.steps)
            << c.from << (c.coarser ? " << " : " >> ") << c.steps;
    }
    const TimeMeasures measures[9] = {TmYear, TmMonth, TmWeek,   TmDay,   TmDay,
                                      TmDay,  TmHour,  TmMinute, TmSecond};
    for (int t = 0; t < 9; ++t)
        EXPECT_EQ(measures[t], getTimeMeasure(static_cast<CalendarTypes>(t)));
    // A number that names no field falls back to TmYear.
    EXPECT_EQ(TmYear, getTimeMeasure(static_cast<CalendarTypes>(42)));
}

}  // namespace
