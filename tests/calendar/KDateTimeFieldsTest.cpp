/*
 * Checks the calendar fields of KDateTime: setting and reading one field, counting units within a
 * field, week numbers, day bounds and zone changes. Tables of fixed cases cover the edges, while
 * scripts run through python() print expected lengths and week numbers that the tests read line by
 * line. KDateTime takes day, month and year in that order, but Ymd and utc() take the year first.
 * The tests share no changing state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "CalendarTestSupport.h"
#include "calendar/KDateTime.h"

using namespace lumvo::mail;
using lumvo::testsupport::part;
using lumvo::testsupport::python;
using lumvo::testsupport::utc;
using lumvo::testsupport::zone;

namespace {

constexpr KDateTime::DayOfWeek kMonday = KDateTime::Monday;

struct Ymd {
    int year, month, day;
};

void expectDate(const Ymd& expected, const KDateTime& actual) {
    EXPECT_EQ(expected.year, actual.getYear());
    EXPECT_EQ(expected.month, actual.getMonth());
    EXPECT_EQ(expected.day, actual.getDay());
}

// setItem moves one field and keeps the rest where the calendar allows. A new month clamps the
// day, so March 31 becomes April 30. A new year does not: February 29, 2008 set to 2009 gives
// March 1. Values outside a field's range carry over, so month 14 of 2007 is February 2008.
TEST(KDateTimeFields, SetItemKeepsTheOtherFields) {
    struct Case {
        const char* name;
        Ymd from;
        CalendarTypes type;
        int value;
        // Decides which seven days form the week. January 3, 2007 is a Wednesday: with weeks from
        // Wednesday its Monday is January 8, with weeks from Monday it is January 1.
        KDateTime::DayOfWeek weekStart;
        // A new week number keeps the weekday: June 17, 2009 is a Wednesday, and week 1 of 2009
        // begins on Monday, December 29, 2008, so the result is December 31 of the year before.
        Ymd to;
    } const cases[] = {
        {"month 4 from the 31st", {2007, 3, 31}, CtMonth, 4, kMonday, {2007, 4, 30}},
        {"february 2007", {2007, 3, 31}, CtMonth, 2, kMonday, {2007, 2, 28}},
        {"february 2008", {2008, 3, 31}, CtMonth, 2, kMonday, {2008, 2, 29}},
        {"february 2000", {2000, 3, 31}, CtMonth, 2, kMonday, {2000, 2, 29}},
        {"february 1900", {1900, 3, 31}, CtMonth, 2, kMonday, {1900, 2, 28}},
        {"month 14 carries", {2007, 1, 31}, CtMonth, 14, kMonday, {2008, 2, 29}},
        {"month 0 carries back", {2007, 5, 31}, CtMonth, 0, kMonday, {2006, 12, 31}},
        {"month -11", {2007, 5, 31}, CtMonth, -11, kMonday, {2006, 1, 31}},
        {"weekday, week from wednesday",
         {2007, 1, 3},
         CtWeekday,
         KDateTime::Monday,
         KDateTime::Wednesday,
         {2007, 1, 8}},
        {"weekday, week from monday",
         {2007, 1, 3},
         CtWeekday,
         KDateTime::Monday,
         kMonday,
         {2007, 1, 1}},
        {"weekday sunday", {2007, 1, 3}, CtWeekday, KDateTime::Sunday, kMonday, {2007, 1, 7}},
        {"day of the year 1", {2007, 6, 15}, CtDayOfYear, 1, kMonday, {2007, 1, 1}},
        {"day of the year 366", {2008, 6, 15}, CtDayOfYear, 366, kMonday, {2008, 12, 31}},
        {"day of the month 32", {2007, 1, 15}, CtDayOfMonth, 32, kMonday, {2007, 2, 1}},
        {"week 1 of 2009", {2009, 6, 17}, CtWeekNumber, 1, kMonday, {2008, 12, 31}},
        {"week 53 of 2004", {2004, 6, 14}, CtWeekNumber, 53, kMonday, {2004, 12, 27}},
        {"week 0 of 2005", {2005, 3, 5}, CtWeekNumber, 0, kMonday, {2005, 1, 1}},
        {"week 54 rolls into 2005", {2004, 6, 14}, CtWeekNumber, 54, kMonday, {2005, 1, 3}},
        {"year from a leap day", {2008, 2, 29}, CtYear, 2009, kMonday, {2009, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KDateTime value(c.from.day, c.from.month, c.from.year, 10, 20, 30);
        value.setItem(c.type, c.value, c.weekStart);
        expectDate(c.to, value);
        EXPECT_EQ(10, value.getHour());
        EXPECT_EQ(30, value.getSecond());
    }
    KDateTime date(1, 1, 2007);
    // setItem changes its object, so each check works on a copy of date. A new month leaves a
    // date-only value a date, while setting the hour gives it a time of day.
    EXPECT_TRUE(KDateTime(date).setItem(CtMonth, 3, kMonday).isDateOnly());
    EXPECT_FALSE(KDateTime(date).setItem(CtHour, 3, kMonday).isDateOnly());
    KDateTime huge(1, 1, 2007);
    huge.setItem(CtDayOfMonth, INT_MAX, kMonday).setItem(CtMonth, INT_MIN, kMonday);
    EXPECT_FALSE(huge.isNull());
}

TEST(KDateTimeFields, GetItemAndCounts) {
    KDateTime jan1(1, 1, 2007);
    // getItem counts the days of the year from 1 and getDayOfYear from 0, so January 1 gives both
    // numbers.
    EXPECT_EQ(1, jan1.getItem(CtDayOfYear, kMonday));
    EXPECT_EQ(0, jan1.getDayOfYear());
    EXPECT_EQ(KDateTime::Monday, jan1.getDayOfWeek());
    EXPECT_EQ(KDateTime::Sunday, KDateTime(7, 1, 2007).getDayOfWeek());
    EXPECT_EQ(7, KDateTime(7, 1, 2007).getItem(CtWeekday, kMonday));
    EXPECT_EQ(0, jan1.getItem(static_cast<CalendarTypes>(9), kMonday));

    // The count is how many units fit in the field that holds the date: May 2007 has 31 * 24 = 744
    // hours. Units longer than the field, such as years in a month, count 0. Weeks of a year are
    // its numbered weeks: 2004 has 53, though 366 days hold only 52 full ones.
    struct Count {
        Ymd at;
        CalendarTypes type;
        TimeMeasures measure;
        int count;
    } const counts[] = {
        {{2000, 2, 10}, CtMonth, TmDay, 29},
        {{1900, 2, 10}, CtMonth, TmDay, 28},
        {{2008, 5, 1}, CtYear, TmDay, 366},
        {{2007, 5, 1}, CtYear, TmDay, 365},
        {{2007, 5, 1}, CtHour, TmSecond, 3600},
        {{2004, 5, 1}, CtYear, TmWeek, 53},
        {{2007, 5, 1}, CtYear, TmWeek, 52},
        {{2008, 5, 1}, CtYear, TmWeek, 52},
        {{2007, 5, 1}, CtYear, TmMonth, 12},
        {{2007, 2, 1}, CtMonth, TmWeek, 4},
        {{2007, 5, 1}, CtMonth, TmHour, 744},
        {{2008, 5, 1}, CtYear, TmSecond, 31622400},
        {{2007, 5, 1}, CtWeekNumber, TmMinute, 10080},
        {{2007, 5, 1}, CtWeekday, TmHour, 24},
        {{2007, 5, 1}, CtMinute, TmSecond, 60},
        {{2007, 5, 1}, CtMonth, TmYear, 0},
        {{2007, 5, 1}, CtSecond, TmMinute, 0},
        {{2007, 5, 1}, static_cast<CalendarTypes>(11), TmDay, 0},
    };
    for (const auto& c : counts) {
        KDateTime v(c.at.day, c.at.month, c.at.year);
        EXPECT_EQ(c.count, v.getItemCount(c.type, c.measure, kMonday))
            << c.at.year << "-" << c.at.month << " type " << c.type << " measure " << c.measure;
    }
}

// Month and year lengths against Python's calendar module over the years
// the conversions cover.
TEST(KDateTimeFields, LengthsMatchPython) {
    auto lengths = python(R"(
import calendar
for y in [1601, 1700, 1800, 1900, 1996, 2000, 2100, 2400, 9999] + list(range(2020, 2030)):
    print(y, ' '.join(str(calendar.monthrange(y, m)[1]) for m in range(1, 13)), 366 if calendar.isleap(y) else 365)
)");
    for (const std::string& line : lengths) {
        std::istringstream in(line);
        int year;
        in >> year;
        for (int month = 1; month <= 12; ++month) {
            int days;
            in >> days;
            EXPECT_EQ(days, KDateTime(15, month, year).getItemCount(CtMonth, TmDay, kMonday))
                << year << "-" << month;
        }
        int yearDays;
        in >> yearDays;
        EXPECT_EQ(yearDays, KDateTime(15, 6, year).getItemCount(CtYear, TmDay, kMonday)) << year;
    }
}

// Week numbers for every week start at the edges of many years, the first
// and the last covered years included; Python's isocalendar checks the
// oracle's own formula for Monday.
TEST(KDateTimeFields, WeekNumbersForEveryWeekStart) {
    // In the script, days() counts days from 1970-01-01 and pos() gives a day's place in its week,
    // from 0. Week 1 is the first week with at least four days in the year, hence the test p <= 3.
    // January 1, 2007 is a Monday: with weeks from Sunday its place is 1, so week 1 begins on
    // December 31; with weeks from Thursday it is 4, so week 1 begins on January 4 and the days
    // before belong to 2006.
    auto cases = python(R"(
from datetime import date
def days(y, m, d):
    y -= m <= 2
    era = y // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    return era * 146097 + yoe * 365 + yoe // 4 - yoe // 100 + doy - 719468
def pos(t, ws): return ((t + 4) % 7 - ws % 7) % 7
def week1(y, ws):
    j = days(y, 1, 1); p = pos(j, ws)
    return j - p if p <= 3 else j - p + 7
def week(y, m, d, ws):
    t = days(y, m, d)
    if t >= week1(y + 1, ws): return 1
    if t < week1(y, ws): return week(y - 1, 12, 31, ws)
    return (t - week1(y, ws)) // 7 + 1
def weeks(y, ws): return (week1(y + 1, ws) - week1(y, ws)) // 7
dates = [(30000, 1, 1)]
for y in [1601, 1602, 1700, 2004, 2005, 2007, 2008, 2009, 2010, 2015, 2020, 2021, 9999, 29999]:
    dates += [(y, 1, d) for d in range(1, 11)] + [(y, 12, d) for d in range(22, 32)] + [(y, 6, 15)]
for (y, m, d) in dates:
    if y <= 9999: assert date(y, m, d).isocalendar()[1] == week(y, m, d, 1)
    print(y, m, d, ' '.join('%d %d' % (week(y, m, d, ws), weeks(y, ws)) for ws in range(1, 8)))
)");
    // The script prints 21 dates for each of 14 years and one more, 295 lines; a run that printed
    // too little must not pass as a success.
    ASSERT_GT(cases.size(), 250u);
    for (const std::string& line : cases) {
        std::istringstream in(line);
        int y, m, d;
        in >> y >> m >> d;
        KDateTime value(d, m, y, 12, 0, 0);
        for (int ws = 1; ws <= 7; ++ws) {
            int week, weeks;
            in >> week >> weeks;
            auto start = static_cast<KDateTime::DayOfWeek>(ws);
            EXPECT_EQ(week, value.getWeekNumber(start)) << line << " week start " << ws;
            EXPECT_EQ(week, value.getItem(CtWeekNumber, start));
            // January 1, 30000 is checked for its week number alone. Its count has still been read
            // from the line, so the pairs stay in step.
            if (y < 30000) {
                EXPECT_EQ(weeks, value.getItemCount(CtYear, TmWeek, start)) << line;
            }
        }
    }
}

TEST(KDateTimeFields, DayBoundsAndDates) {
    // 23:30 at two hours east is 21:30 UTC. The day bounds follow the local day, from 22:00 UTC on
    // November 3 to 21:59:59 UTC on November 4. toDate instead keeps the calendar date and places
    // it at midnight UTC.
    KDateTime east(4, 11, 2007, 23, 30, 0, KTimeSpan(0, 2, 0, 0, false));
    KDateTime date = east.toDate();
    EXPECT_TRUE(date.isDateOnly());
    EXPECT_EQ(utc(2007, 11, 4), date.get64());
    EXPECT_EQ(utc(2007, 11, 3, 22), east.dayBegin().get64());
    EXPECT_EQ(utc(2007, 11, 4, 21, 59, 59), east.dayEnd().get64());
    EXPECT_EQ(7200, east.dayBegin().gmtOffset().toSecondCount64());
    KDateTime onlyDate(4, 11, 2007);
    EXPECT_EQ(onlyDate.get64(), onlyDate.dayEnd().get64());
    EXPECT_TRUE(KDateTime::null.toDate().isNull());
    EXPECT_TRUE(KDateTime::null.dayBegin().isNull());

    auto plusTwo = zone("plus two", {part(TZPropStandard, "19700101T000000", "+0200", "+0200")});
    KDateTime zoned = KDateTime(4, 11, 2007, 21, 30, 0).setTimeZone(plusTwo);  // 21:30 there
    EXPECT_EQ(utc(2007, 11, 4, 19, 30), zoned.get64());
    EXPECT_EQ(utc(2007, 11, 3, 22), zoned.dayBegin().get64());
    // In a time zone, toDate gives midnight of that zone, 22:00 UTC on November 3, and not
    // midnight UTC as for the fixed offset above.
    KDateTime zonedDate = zoned.toDate();
    EXPECT_EQ(utc(2007, 11, 3, 22), zonedDate.get64());
    EXPECT_TRUE(zonedDate.isDateOnly());
    EXPECT_EQ(KDateTime::InTimeZone, zonedDate.getZoneKind());
}

TEST(KDateTimeFields, ZoneOperations) {
    auto plusTwo = zone("plus two", {part(TZPropStandard, "19700101T000000", "+0200", "+0200")});
    KDateTime moment(4, 11, 2007, 10, 0, 0);
    KDateTime kept = moment;
    // overwriteTimeZone keeps the moment and moves the clock reading: 10:00 UTC reads 12:00 at two
    // hours east.
    kept.overwriteTimeZone(plusTwo);
    EXPECT_EQ(moment.get64(), kept.get64());
    EXPECT_EQ(12, kept.getHour());
    KDateTime frozen = kept;
    // clearTimeZone keeps the moment and replaces the zone by its offset, here a fixed 7200
    // seconds.
    frozen.clearTimeZone();
    EXPECT_EQ(KDateTime::AtFixedOffset, frozen.getZoneKind());
    EXPECT_EQ(7200, frozen.gmtOffset().toSecondCount64());
    EXPECT_EQ(moment.get64(), frozen.get64());
    KDateTime plain = moment;
    plain.clearTimeZone();
    EXPECT_EQ(0, plain.gmtOffset().toSecondCount64());

    KDateTime wall = moment;
    // setTimeZone does the opposite: the clock still reads 10:00, so the moment moves two hours
    // earlier. setGmtOffset below keeps the clock reading as well; five and a half hours west is
    // -(5 * 3600 + 30 * 60) = -19800 seconds.
    wall.setTimeZone(plusTwo);
    EXPECT_EQ(10, wall.getHour());
    EXPECT_EQ(moment.get64() - 7200, wall.get64());
    wall.setGmtOffset(KTimeSpan(0, 5, 30, 0, true));
    EXPECT_EQ(10, wall.getHour());
    EXPECT_EQ(-19800, wall.gmtOffset().toSecondCount64());

    // An empty or invalid zone changes nothing.
    KDateTime untouched = moment;
    untouched.setTimeZone(boost::shared_ptr<KTimeZone>());
    untouched.setTimeZone(boost::make_shared<KTimeZone>());
    untouched.overwriteTimeZone(boost::make_shared<KTimeZone>());
    EXPECT_EQ(KDateTime::AtFixedOffset, untouched.getZoneKind());
    EXPECT_EQ(moment.get64(), untouched.get64());
    KDateTime nullZoned = KDateTime::null;
    // A null value stays null when given a zone, and its offset is a null span, not zero.
    nullZoned.setTimeZone(plusTwo);
    EXPECT_TRUE(nullZoned.isNull());
    EXPECT_TRUE(nullZoned.gmtOffset().isNull());
}

}  // namespace
