// Offsets of moments in zones built by hand, against the zone database
// (zdump and zoneinfo) for zones of weekday rules and against dateutil's
// tzical for the rules the simple path does not take.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "CalendarTestSupport.h"
#include "calendar/KTimeZoneCache.h"

using namespace lumvo::mail;
using lumvo::testsupport::auckland;
using lumvo::testsupport::berlin;
using lumvo::testsupport::newYork;
using lumvo::testsupport::part;
using lumvo::testsupport::python;
using lumvo::testsupport::sydney;
using lumvo::testsupport::utc;
using lumvo::testsupport::zone;

namespace {

// Keeps the moment and only attaches the zone. setTimeZone, used further down, instead reads the
// clock fields in the zone and so changes which moment is meant.
KDateTime in(const boost::shared_ptr<KTimeZone>& zone, long long moment) {
    return KDateTime::from64(moment).overwriteTimeZone(zone);
}

// For zones that have an answer: the null cases below ask the offset for isNull instead of its
// seconds.
long long offsetOf(const boost::shared_ptr<KTimeZone>& zone, long long moment) {
    return in(zone, moment).gmtOffset().toSecondCount64();
}

// "moment:offset" pairs.
std::vector<std::pair<long long, long long>> pairs(const std::string& line) {
    std::vector<std::pair<long long, long long>> out;
    std::istringstream in(line);
    for (std::string item; in >> item;) {
        // Cuts at the first colon, and the sign of a western offset stays with the second number:
        // "1205046000:-14400" gives 1205046000 and -14400.
        auto colon = item.find(':');
        out.emplace_back(std::stoll(item.substr(0, colon)), std::stoll(item.substr(colon + 1)));
    }
    return out;
}

// The name goes to the Python scripts as an argument, and build is a function pointer, so each
// zone is made inside the test that uses it.
struct DatabaseZone {
    const char* name;
    boost::shared_ptr<KTimeZone> (*build)();
    int firstYear;  // since when the database has these rules
};

// Two tests share these rows. PlacingWallClockTimes looks at the changes of 2024, and for New York
// at one of 2007, so a row's rules must hold in those years as well as from firstYear on.
const DatabaseZone kDatabaseZones[] = {
    {"America/New_York", newYork, 2007},
    {"Europe/Berlin", berlin, 2000},
    {"Australia/Sydney", sydney, 2008},
    {"Pacific/Auckland", auckland, 2008},
};

// Every change of 2000..2030 that zdump lists (one second either side), and
// the 15th of every month by zoneinfo.
TEST(ZoneOffset, WeekdayRulesMatchTheZoneDatabase) {
    for (const auto& z : kDatabaseZones) {
        SCOPED_TRACE(z.name);
        // The script prints one line per zone. It takes the offsets at zdump's moments from zdump
        // itself, and those one second later and in mid-month from zoneinfo, so two readers of the
        // database have their say.
        auto expected = python(R"(
import subprocess, sys
from datetime import datetime, timezone, timedelta
from zoneinfo import ZoneInfo
name, first = sys.argv[1], int(sys.argv[2])
zone = ZoneInfo(name)
out = []
dump = subprocess.run(['zdump', '-v', '-c', '%d,2031' % first, name], capture_output=True, text=True).stdout
for line in dump.splitlines():
    if 'NULL' in line: continue
    ut = datetime.strptime(line.split(None, 1)[1].split(' UT = ')[0], '%a %b %d %H:%M:%S %Y')
    t = int(ut.replace(tzinfo=timezone.utc).timestamp())
    gmtoff = int(line.rsplit('gmtoff=', 1)[1])
    out.append('%d:%d' % (t, gmtoff))
    nxt = t + 1
    out.append('%d:%d' % (nxt, int(datetime.fromtimestamp(nxt, zone).utcoffset().total_seconds())))
for y in range(first, 2031):
    for m in range(1, 13):
        t = int(datetime(y, m, 15, 12, tzinfo=timezone.utc).timestamp())
        out.append('%d:%d' % (t, int(datetime.fromtimestamp(t, zone).utcoffset().total_seconds())))
print(' '.join(out))
)",
                               {z.name, std::to_string(z.firstYear)});
        ASSERT_EQ(1u, expected.size());
        auto zone = z.build();
        auto cases = pairs(expected[0]);
        // The monthly samples alone come to 24 * 12 = 288 from 2007 and 276 from 2008, so for
        // those zones the floor of 300 is passed only if zdump listed changes too.
        ASSERT_GT(cases.size(), 300u);
        for (const auto& c : cases) EXPECT_EQ(c.second, offsetOf(zone, c.first)) << c.first;
    }
}

// Changes on the weekday rules' dates, and which rules take that shortcut.
TEST(ZoneOffset, SimpleRules) {
    auto zone = berlin();
    // 02:00 on the Berlin clock at +0100 is 01:00 UTC. The moment of the change already has the
    // new offset, and the second before it still has the old one.
    long long change = utc(2008, 3, 30, 1);
    EXPECT_EQ(7200, offsetOf(zone, change));
    EXPECT_EQ(3600, offsetOf(zone, change - 1));
    EXPECT_EQ(3600, offsetOf(zone, utc(2011, 1, 15)));
    EXPECT_EQ(7200, offsetOf(zone, utc(2011, 7, 15)));

    RRule lastSunday;
    lastSunday.setRRule("FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU");
    // Only the year of the second argument shows in the result: 5 May 17:00 still leads to
    // October. The time span is added to midnight UTC of the day found. 31 October 2008 is a
    // Friday, so the last Sunday is the 26th.
    EXPECT_EQ(utc(2008, 10, 26, 1),
              getSimpleDate(lastSunday, utc(2008, 5, 5, 17), KTimeSpan(0, 1, 0, 0, false)));
    RRule secondSunday;
    secondSunday.setRRule("FREQ=YEARLY;BYMONTH=3;BYDAY=2SU");
    // 1 March 2007 is a Thursday, so the Sundays are the 4th and the 11th. Seven hours after
    // midnight UTC is 02:00 at -0500.
    EXPECT_EQ(utc(2007, 3, 11, 7),
              getSimpleDate(secondSunday, utc(2007, 1, 1), KTimeSpan(0, 7, 0, 0, false)));

    // A rule counts as simple when it is yearly without an interval, a count or an end, names one
    // month from 1 to 12, and has one weekday numbered 1 to 4 from either end. Every month has
    // four of each weekday, so such a day exists in every year, while a fifth may be missing.
    struct Case {
        const char* rule;
        bool simple;
    } const cases[] = {
        {"FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", true},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=4SA", true},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-4MO", true},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=5SU", false},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-5SU", false},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=SU", false},
        {"FREQ=YEARLY;BYMONTH=13;BYDAY=1SU", false},
        {"FREQ=YEARLY;BYMONTH=3,4;BYDAY=1SU", false},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=1SU,2SU", false},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=1SU;COUNT=3", false},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=1SU;UNTIL=20300101T000000Z", false},
        {"FREQ=YEARLY;INTERVAL=2;BYMONTH=3;BYDAY=1SU", false},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=1SU;BYMONTHDAY=1", false},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=1SU;BYHOUR=2", false},
        {"FREQ=MONTHLY;BYMONTH=3;BYDAY=1SU", false},
    };
    for (const auto& c : cases) {
        RRule rule;
        rule.setRRule(c.rule);
        EXPECT_EQ(c.simple, isSimple(rule)) << c.rule;
    }
}

// A fifth Sunday is no simple rule: in years whose March has none, the
// change does not roll into April.
TEST(ZoneOffset, FifthWeekdayFollowsTheRuleWalk) {
    auto zone =
        lumvo::testsupport::zone("fifth", {part(TZPropStandard, "20081026T030000", "+0200", "+0100",
                                                "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"),
                                           part(TZPropDaylight, "20080330T020000", "+0100", "+0200",
                                                "FREQ=YEARLY;BYMONTH=3;BYDAY=5SU")});
    EXPECT_EQ(3600, offsetOf(zone, utc(2008, 3, 30, 0, 59, 59)));
    // The Sundays of March 2008 are the 2nd, 9th, 16th, 23rd and 30th, so this year has a fifth
    // one and the change happens at 01:00 UTC.
    EXPECT_EQ(7200, offsetOf(zone, utc(2008, 3, 30, 1)));
    // 2010: no fifth Sunday in March; nothing changes on 4 April.
    EXPECT_EQ(offsetOf(zone, utc(2010, 4, 3)), offsetOf(zone, utc(2010, 4, 5)));
}

// Offsets of VTIMEZONE texts as dateutil's tzical reads them: rules by day of
// the month (the walk, not the shortcut), east of UTC at midnight, and a
// third part.
TEST(ZoneOffset, OtherRulesMatchTzical) {
    // The zone and the text must describe the same parts: the text goes to tzical, the zone to the
    // code under test. A change to one needs the same change to the other.
    struct Case {
        const char* name;
        boost::shared_ptr<KTimeZone> zone;
        const char* text;
    };
    // Tehran's changes at local midnight fall on the day before in UTC: 21 September 00:00 at
    // +0430 is 20 September 19:30. Jerusalem's March rule spans six days, not seven. In 2011 the
    // Fridays are the 4th, 11th, 18th and 25th, so the rule has no day at all that year, and the
    // scan covers it.
    const std::vector<Case> cases = {
        {"Tehran",
         zone("Tehran", {part(TZPropStandard, "20080921T000000", "+0430", "+0330",
                              "FREQ=YEARLY;BYMONTH=9;BYMONTHDAY=21"),
                         part(TZPropDaylight, "20080321T000000", "+0330", "+0430",
                              "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=21")}),
         "BEGIN:VTIMEZONE\nTZID:Tehran\nBEGIN:STANDARD\nDTSTART:20080921T000000\n"
         "TZOFFSETFROM:+0430\nTZOFFSETTO:+0330\nRRULE:FREQ=YEARLY;BYMONTH=9;BYMONTHDAY=21\n"
         "END:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:20080321T000000\nTZOFFSETFROM:+0330\n"
         "TZOFFSETTO:+0430\nRRULE:FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=21\nEND:DAYLIGHT\n"
         "END:VTIMEZONE\n"},
        {"Jerusalem",
         zone("Jerusalem", {part(TZPropStandard, "20070916T020000", "+0300", "+0200",
                                 "FREQ=YEARLY;BYMONTH=9;BYMONTHDAY=16"),
                            part(TZPropDaylight, "20060331T020000", "+0200", "+0300",
                                 "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=26,27,28,29,30,31;BYDAY=FR")}),
         "BEGIN:VTIMEZONE\nTZID:Jerusalem\nBEGIN:STANDARD\nDTSTART:20070916T020000\n"
         "TZOFFSETFROM:+0300\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYMONTH=9;BYMONTHDAY=16\n"
         "END:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:20060331T020000\nTZOFFSETFROM:+0200\n"
         "TZOFFSETTO:+0300\nRRULE:FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=26,27,28,29,30,31;BYDAY=FR\n"
         "END:DAYLIGHT\nEND:VTIMEZONE\n"},
        {"three parts",
         zone("three", {part(TZPropStandard, "19700101T000000", "+0100", "+0100"),
                        part(TZPropStandard, "19961027T030000", "+0200", "+0100",
                             "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"),
                        part(TZPropDaylight, "19810329T020000", "+0100", "+0200",
                             "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU")}),
         "BEGIN:VTIMEZONE\nTZID:three\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
         "TZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\nBEGIN:STANDARD\n"
         "DTSTART:19961027T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
         "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
         "DTSTART:19810329T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
         "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\nEND:VTIMEZONE\n"},
    };
    std::string input;
    // Each text ends with the separator, which leaves an empty piece after the last split; the
    // script drops it with [:-1].
    for (const auto& c : cases) input += std::string(c.text) + "####\n";
    // The script steps through the years twelve hours at a time. Where the offset differs between
    // two steps it halves the span down to one second and prints the change with the second on
    // either side. It starts on 1 April 2008, after the earliest onset of each zone, so that what
    // holds before the first onset is not compared.
    auto expected = python(R"(
import io, sys
from datetime import datetime, timezone
from dateutil.tz import tzical
for text in sys.stdin.read().split('####\n')[:-1]:
    zone = tzical(io.StringIO(text)).get()
    def off(t): return int(datetime.fromtimestamp(t, zone).utcoffset().total_seconds())
    out = []
    t = int(datetime(2008, 4, 1, tzinfo=timezone.utc).timestamp())
    end = int(datetime(2012, 1, 1, tzinfo=timezone.utc).timestamp())
    step = 12 * 3600
    while t < end:
        a, b = off(t), off(t + step)
        if a != b:
            lo, hi = t, t + step
            while hi - lo > 1:
                mid = (lo + hi) // 2
                lo, hi = (mid, hi) if off(mid) == a else (lo, mid)
            out += ['%d:%d' % (s, off(s)) for s in (hi - 1, hi, hi + 1)]
        if (t // step) % 20 == 0: out.append('%d:%d' % (t, a))
        t += step
    print(' '.join(out))
)",
                           {}, input);
    // One line per text, in the order of the cases; the loop below pairs them by index.
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto checks = pairs(expected[i]);
        // The scan covers 1370 days, and every twentieth step of twelve hours is printed, which
        // makes 137 pairs even before the three for each change.
        ASSERT_GT(checks.size(), 100u);
        for (const auto& c : checks)
            EXPECT_EQ(c.second, offsetOf(cases[i].zone, c.first)) << c.first;
    }
}

TEST(ZoneOffset, OnePartZonesAndNoZone) {
    auto fixed = zone("fixed", {part(TZPropStandard, "20200101T000000", "+0530", "+0545")});
    // +0545 is 5 * 3600 + 45 * 60 = 20700 seconds. With a single part the offset it changes to
    // holds at all times; the +0530 it changes from is not used, even thirty years before the
    // onset.
    EXPECT_EQ(20700, offsetOf(fixed, utc(1990, 1, 1)));  // before its onset too
    EXPECT_EQ(20700, offsetOf(fixed, utc(2030, 1, 1)));
    EXPECT_TRUE(KDateTime(1, 1, 2007).gmTimeZoneOffset().isNull());
    KDateTime invalid = KDateTime(1, 1, 2007);
    // This zone has no parts at all. It gives a null offset, just as a time without a zone does.
    invalid.overwriteTimeZone(boost::make_shared<KTimeZone>());
    EXPECT_TRUE(invalid.gmTimeZoneOffset().isNull());

    // Offsets with seconds are kept to the second, also once cached.
    auto local = zone("mean time", {part(TZPropStandard, "18000101T000000", "+001932", "+001932"),
                                    part(TZPropStandard, "19400101T000000", "+001932", "+0100"),
                                    part(TZPropDaylight, "19400601T000000", "+0100", "+0200")});
    KDateTime old = in(local, utc(1850, 6, 1));
    // +001932 is 19 * 60 + 32 = 1172 seconds. Rounding to minutes would give 1140 or 1200.
    EXPECT_EQ(1172, old.gmtOffset().toSecondCount64());
    EXPECT_EQ(1172, old.gmtOffset().toSecondCount64());
    // These parts have no rules, so each begins once, at its onset: from January 1940 the offset
    // is +0100, from June on it is +0200, and March lies between the two.
    EXPECT_EQ(7200, offsetOf(local, utc(1940, 7, 1)));
    EXPECT_EQ(3600, offsetOf(local, utc(1940, 3, 1)));
}

// Rules finer than yearly answer far from their onset as near it: the walk
// starts from the rule's last cycle before the year asked for (it gave up
// after a thousand occurrences before, leaving the monthly part out).
TEST(ZoneOffset, FinerRulesFarFromTheirOnset) {
    // By 2400 the monthly rule has had 430 * 12 = 5160 occurrences since 1970, and the one with
    // INTERVAL=5 more than a thousand, so a walk from the onset would be a long one.
    for (const char* rule : {"FREQ=MONTHLY;BYMONTHDAY=1", "FREQ=MONTHLY;INTERVAL=5;BYMONTHDAY=1",
                             "FREQ=WEEKLY;INTERVAL=52;BYDAY=TH", "FREQ=DAILY;INTERVAL=365"}) {
        SCOPED_TRACE(rule);
        auto zone = lumvo::testsupport::zone(
            "finer", {part(TZPropStandard, "19700101T000000", "+0000", "+0000", rule),
                      part(TZPropDaylight, "19700610T000000", "+0000", "+0200",
                           "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=10"),
                      part(TZPropStandard, "19600101T000000", "+0000", "+0000")});
        // One year close to the onset and two far from it. Of the far ones, 2100 is no leap year
        // and 2400 is one.
        for (int year : {1975, 2100, 2400}) {
            EXPECT_EQ(7200, offsetOf(zone, utc(year, 7, 1))) << year;
            // The first change of each year is the finer rule's, before June.
            EXPECT_EQ(0, offsetOf(zone, utc(year, 5, 1))) << year;
        }
    }
}

// A wall-clock time placed in a zone: in the gap of a change forward it moves
// on by the gap, in the overlap of a change back it takes the later moment,
// east and west of UTC alike (the later of zoneinfo's two folds).
TEST(ZoneOffset, PlacingWallClockTimes) {
    for (const auto& z : kDatabaseZones) {
        SCOPED_TRACE(z.name);
        // In a gap both folds give a moment and the later one is the clock moved on. For 02:30 in
        // New York on 10 March 2024, fold 0 reads -0500 and gives 07:30 UTC, or 03:30 on the new
        // clock; fold 1 gives 06:30.
        auto cases = python(R"(
import sys
from datetime import datetime, timezone, timedelta
from zoneinfo import ZoneInfo
zone = ZoneInfo(sys.argv[1])
t = datetime(2024, 1, 1, tzinfo=timezone.utc)
days = set()
while t.year < 2025:
    if t.astimezone(zone).utcoffset() != (t + timedelta(hours=1)).astimezone(zone).utcoffset():
        days.add((t + timedelta(hours=1)).astimezone(zone).date())
    t += timedelta(hours=1)
if sys.argv[1] == 'America/New_York': days.add(datetime(2007, 3, 11).date())
for d in sorted(days):
    for hour in range(0, 5):
        for minute in (0, 30):
            w = datetime(d.year, d.month, d.day, hour, minute)
            f0 = w.replace(tzinfo=zone, fold=0).timestamp()
            f1 = w.replace(tzinfo=zone, fold=1).timestamp()
            print(d.year, d.month, d.day, hour, minute, int(max(f0, f1)))
)",
                            {z.name});
        // Two changes in the year, with five hours and two minutes tried on each day, give 2 * 5 *
        // 2 = 20 lines. New York has ten more for the day in 2007.
        ASSERT_GE(cases.size(), 20u);
        auto zone = z.build();
        for (const std::string& line : cases) {
            SCOPED_TRACE(line);
            std::istringstream parts(line);
            int y, m, d, hour, minute;
            long long expected;
            parts >> y >> m >> d >> hour >> minute >> expected;
            // Two ways to the same wall clock must meet at the same moment: moving noon of that
            // day, already in the zone, field by field, and placing the finished clock time in the
            // zone.
            KDateTime noon = KDateTime(d, m, y, 12, 0, 0).setTimeZone(zone);
            noon.setItem(CtMinute, minute, KDateTime::Monday)
                .setItem(CtHour, hour, KDateTime::Monday);
            EXPECT_EQ(expected, noon.get64());
            EXPECT_EQ(expected, KDateTime(d, m, y, hour, minute, 0).setTimeZone(zone).get64());
        }
    }
}

// A daily rule at a wall-clock time that one day falls into the gap.
TEST(ZoneOffset, DailyRuleAcrossTheGap) {
    struct Case {
        const char* name;
        boost::shared_ptr<KTimeZone> zone;
        KDateTime start;  // wall clock, read in the zone
        std::vector<long long> occurrences;
    };
    // In the west the gap falls on 11 March: 02:30 does not exist and 07:30 UTC is 03:30 on the
    // new clock. The next day is back at 02:30, now 06:30 UTC, so the shift of one day must not
    // carry over to the days after it.
    const std::vector<Case> cases = {
        {"west",
         newYork(),
         KDateTime(9, 3, 2007, 2, 30, 0),
         {utc(2007, 3, 9, 7, 30), utc(2007, 3, 10, 7, 30), utc(2007, 3, 11, 7, 30),
          utc(2007, 3, 12, 6, 30), utc(2007, 3, 13, 6, 30)}},
        {"east",
         berlin(),
         KDateTime(29, 3, 2024, 2, 30, 0),
         {utc(2024, 3, 29, 1, 30), utc(2024, 3, 30, 1, 30), utc(2024, 3, 31, 1, 30),
          utc(2024, 4, 1, 0, 30), utc(2024, 4, 2, 0, 30)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RRule daily;
        daily.setRRule("FREQ=DAILY");
        // The cases are const and setTimeZone changes its object, so a copy is placed in the zone.
        KDateTime start = c.start;
        start.setTimeZone(c.zone);
        std::vector<long long> got;
        std::vector<int> hours;
        // The rule has no end, so the number of collected occurrences is what stops the loop.
        for (auto it = daily.begin(start, false); got.size() < 5; ++it) {
            got.push_back(it->get64());
            hours.push_back(it->getHour());
        }
        EXPECT_EQ(c.occurrences, got);
        EXPECT_EQ((std::vector<int>{2, 2, 3, 2, 2}), hours);
    }
}

TEST(ZoneCache, RowsPerZoneAndYear) {
    // Berlin's rules with another daylight onset year: the same offsets under
    // a hash of its own, so that the rows counted are this test's.
    auto zone =
        lumvo::testsupport::zone("rows", {part(TZPropStandard, "19961027T030000", "+0200", "+0100",
                                               "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"),
                                          part(TZPropDaylight, "19820328T020000", "+0100", "+0200",
                                               "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU")});
    std::string key2024 = KTimeZoneCache::getCacheKey(2024, zone->getMD5Hash());
    std::string key2025 = KTimeZoneCache::getCacheKey(2025, zone->getMD5Hash());
    EXPECT_EQ("2024" + zone->getMD5Hash(), key2024);
    // The year is padded to four digits, so the hash begins at the same place in each of these
    // keys.
    EXPECT_EQ("0099x", KTimeZoneCache::getCacheKey(99, "x"));
    // The cache is shared with the other tests in the process, so rows are counted from here and
    // not from zero.
    std::size_t before = timezoneCache.rowCount();
    EXPECT_FALSE(timezoneCache.hasRow(key2024));
    EXPECT_EQ(3600, offsetOf(zone, utc(2024, 1, 15)));
    EXPECT_EQ(7200, offsetOf(zone, utc(2024, 7, 15)));
    EXPECT_TRUE(timezoneCache.hasRow(key2024));
    // January and July of one year share a row, so two questions add only one.
    EXPECT_EQ(before + 1, timezoneCache.rowCount());
    EXPECT_EQ(3600, offsetOf(zone, utc(2025, 12, 15)));
    EXPECT_TRUE(timezoneCache.hasRow(key2025));
    EXPECT_EQ(before + 2, timezoneCache.rowCount());

    // A zone shared without its hash is answered, and left as it is.
    KTimeZone bare;
    bare.setTZId("bare");
    bare.addTZProps(zone->getTZProps());
    auto shared = boost::shared_ptr<KTimeZone>(new KTimeZone());
    *shared = bare;
    // Cleared after the assignment, so that nothing copied from bare can leave a hash behind.
    // Without a hash there is no key, and the row count below must stay the same.
    shared->clearMD5Hash();
    EXPECT_EQ(7200, offsetOf(shared, utc(2024, 7, 16)));
    EXPECT_TRUE(shared->getMD5Hash().empty());
    EXPECT_EQ(before + 2, timezoneCache.rowCount());
}

// Rules that do not reach the year leave no row; the search still answers.
TEST(ZoneCache, NoRowWithoutAnAnswer) {
    // COUNT=2 includes the onset, so both parts have changes in 2008 and 2009 and none afterwards.
    // 2009 therefore gets a row, and 2012 has nothing to put in one.
    auto ending = zone("ending", {part(TZPropStandard, "20081026T030000", "+0200", "+0100",
                                       "FREQ=YEARLY;COUNT=2;BYMONTH=10;BYDAY=-1SU"),
                                  part(TZPropDaylight, "20080330T020000", "+0100", "+0200",
                                       "FREQ=YEARLY;COUNT=2;BYMONTH=3;BYDAY=-1SU")});
    EXPECT_EQ(7200, offsetOf(ending, utc(2009, 7, 1)));
    EXPECT_TRUE(timezoneCache.hasRow(KTimeZoneCache::getCacheKey(2009, ending->getMD5Hash())));
    std::size_t before = timezoneCache.rowCount();
    EXPECT_TRUE(timezoneCache.getOffset(utc(2012, 7, 1), ending).isNull());
    EXPECT_FALSE(timezoneCache.hasRow(KTimeZoneCache::getCacheKey(2012, ending->getMD5Hash())));
    EXPECT_EQ(before, timezoneCache.rowCount());
    EXPECT_TRUE(timezoneCache.getOffset(utc(2012, 7, 1), boost::shared_ptr<KTimeZone>()).isNull());
    // The cache itself answers null for a zone of one part, though such a zone does have an offset
    // when a time is asked for it, as OnePartZonesAndNoZone shows.
    EXPECT_TRUE(timezoneCache
                    .getOffset(utc(2012, 7, 1), zone("one", {part(TZPropStandard, "20000101T000000",
                                                                  "+0100", "+0100")}))
                    .isNull());
}

TEST(ZoneCache, EvictsTheOldestRow) {
    // A cache of its own, so that rows left by other tests cannot count towards the capacity.
    KTimeZoneCache cache(KTimeZoneCache::kDefaultCapacity);
    auto zone = berlin();
    const int first = 2000;
    // One row for each year from 2000 to 2511, which fills the cache exactly.
    for (unsigned i = 0; i < KTimeZoneCache::kDefaultCapacity; ++i) {
        EXPECT_EQ(7200, cache.getOffset(utc(first + i, 7, 1), zone).toSecondCount64());
    }
    EXPECT_EQ(512u, cache.rowCount());
    const std::string& hash = zone->getMD5Hash();
    // Read the oldest row last: eviction goes by insertion all the same.
    EXPECT_EQ(3600, cache.getOffset(utc(first, 1, 1), zone).toSecondCount64());
    // 2512 is the row too many and pushes out 2000, the first one put in, although it has just
    // been read. Eviction by last use would have dropped 2001 instead, which is why the checks
    // below look at both years.
    EXPECT_EQ(3600, cache.getOffset(utc(first + 512, 1, 1), zone).toSecondCount64());
    EXPECT_EQ(512u, cache.rowCount());
    EXPECT_FALSE(cache.hasRow(KTimeZoneCache::getCacheKey(first, hash)));
    EXPECT_TRUE(cache.hasRow(KTimeZoneCache::getCacheKey(first + 1, hash)));
    EXPECT_TRUE(cache.hasRow(KTimeZoneCache::getCacheKey(first + 512, hash)));
}

// Threads asking one shared zone for offsets see what one thread sees.
TEST(ZoneCache, SharedZoneAcrossThreads) {
    auto zone = sydney();
    std::vector<long long> moments;
    // Days stop at 28, so the date exists in every month. Year, month and day repeat together only
    // after 420 steps, so the 400 moments all differ.
    for (int i = 0; i < 400; ++i) moments.push_back(utc(2008 + i % 60, 1 + i % 12, 1 + i % 28));
    std::vector<long long> expected;
    for (long long t : moments) expected.push_back(offsetOf(zone, t));
    // Sized before the threads start and never resized: each thread writes only to its own inner
    // vector, so the results need no lock.
    std::vector<std::vector<long long>> seen(4);
    std::vector<std::thread> threads;
    for (auto& out : seen) {
        threads.emplace_back([&] {
            for (long long t : moments) out.push_back(offsetOf(zone, t));
        });
    }
    // All threads must be done before their results are read.
    for (auto& t : threads) t.join();
    for (const auto& out : seen) EXPECT_EQ(expected, out);
}

}  // namespace
