// Expansion of recurrence rules, against dateutil (Debian's python3-dateutil)
// and libical within the semantics the three share, and against hand tables
// where this library's rules are its own.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <chrono>
#include <sstream>

#include "CalendarTestSupport.h"
#include "calendar/RRule.h"

using namespace lumvo::mail;
using lumvo::testsupport::python;
using lumvo::testsupport::utc;

namespace {

// A null zone pointer for fromIsoString. The start texts used here end in Z and so name UTC
// moments whatever the machine's zone.
const boost::shared_ptr<KTimeZone> kNoZone;

KDateTime at(const std::string& text) {
    return KDateTime::fromIsoString(text, kNoZone);
}

// Walks the iterator and keeps at most the given number of occurrences, which is what ends the
// loop for rules without COUNT or UNTIL. The limit is tested after the step, so one occurrence
// past the last one kept is also computed.
std::vector<long long> expand(const RRule& rule, const KDateTime& start, bool includeStart,
                              std::size_t most) {
    std::vector<long long> out;
    for (RRule::iterator it = rule.begin(start, includeStart), end = rule.end();
         it != end && out.size() < most; ++it) {
        out.push_back(it->get64());
    }
    return out;
}

// Takes the rule as text. The result of setRRule is not looked at, so a rule that is refused shows
// up as an empty list, which the tests on odd values rely on.
std::vector<long long> expand(const std::string& text, const std::string& start, std::size_t most,
                              bool includeStart = false) {
    RRule rule;
    rule.setRRule(text.c_str());
    return expand(rule, at(start), includeStart, most);
}

std::vector<long long> libical(const std::string& text, const std::string& start,
                               std::size_t most) {
    std::vector<long long> out;
    struct icalrecurrencetype recurrence = icalrecurrencetype_from_string(text.c_str());
    icalrecur_iterator* it =
        icalrecur_iterator_new(recurrence, icaltime_from_string(start.c_str()));
    // libical returns no iterator for a rule it cannot use. The empty list then shows as a
    // mismatch against an expansion that has occurrences.
    if (it == nullptr) return out;
    for (struct icaltimetype t = icalrecur_iterator_next(it);
         !icaltime_is_null_time(t) && out.size() < most; t = icalrecur_iterator_next(it)) {
        out.push_back(icaltime_as_timet(t));
    }
    // The iterator belongs to the caller, so it is freed once the loop ends, whether by the limit
    // or by a null time.
    icalrecur_iterator_free(it);
    return out;
}

// One rule with its start and limit. Rule and start must not contain spaces, because the Python
// side splits each line into exactly three words.
struct OracleCase {
    const char* rule;
    const char* start;  // UTC
    std::size_t most;
};

// dateutil's occurrences of every case, one line of UTC seconds each.
std::vector<std::vector<long long>> dateutil(const std::vector<OracleCase>& cases) {
    // All cases go to one Python process as lines of input, which saves starting an interpreter
    // for each rule.
    std::string input;
    for (const auto& c : cases) {
        input += std::string(c.rule) + " " + c.start + " " + std::to_string(c.most) + "\n";
    }
    // The start is given the UTC zone so that timestamp() does not read it as local time. The
    // break on the limit is needed because rrulestr yields without end for open rules. One line is
    // printed per case, so line i answers case i.
    auto lines = python(R"(
import sys
from datetime import datetime, timezone
from dateutil.rrule import rrulestr
for line in sys.stdin:
    rule, start, most = line.split()
    s = datetime.strptime(start, '%Y%m%dT%H%M%SZ').replace(tzinfo=timezone.utc)
    out = []
    for d in rrulestr('RRULE:' + rule, dtstart=s):
        if len(out) >= int(most): break
        out.append(str(int(d.timestamp())))
    print(' '.join(out))
)",
                        {}, input);
    std::vector<std::vector<long long>> out;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::vector<long long> moments;
        for (long long t; in >> t;) moments.push_back(t);
        out.push_back(moments);
    }
    // An ASSERT cannot be used in a function that returns a value, so callers check the size again
    // before they index the result.
    EXPECT_EQ(cases.size(), out.size());
    return out;
}

// Both oracles run over these rows, so a rule fits here only if dateutil, libical and this library
// agree on it. Where COUNT is below the limit, as with 12 against 20, the row also shows that the
// rule ends by itself. The two rows from 19970805 differ only in WKST: weeks from Monday give
// August 5, 10, 19, 24, weeks from Sunday 5, 17, 19, 31.
const std::vector<OracleCase> kShared = {
    {"FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", "20070101T020000Z", 10},
    {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "20070101T010000Z", 10},
    {"FREQ=YEARLY;BYMONTH=1,7;BYMONTHDAY=1,15,-1", "20070301T000000Z", 20},
    {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", "20900101T120000Z", 5},
    {"FREQ=YEARLY;BYYEARDAY=1,100,-1", "20070101T000000Z", 12},
    {"FREQ=YEARLY;BYMONTH=6;BYDAY=MO,FR;BYSETPOS=1,-1", "20070101T090000Z", 10},
    {"FREQ=YEARLY;INTERVAL=2;BYMONTH=1;BYDAY=SU;BYHOUR=8,9;BYMINUTE=30", "19970105T083000Z", 20},
    {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=26,27,28,29,30,31;BYDAY=FR", "20060331T020000Z", 8},
    {"FREQ=YEARLY;COUNT=5", "20070315T101112Z", 10},
    {"FREQ=YEARLY;BYDAY=SA", "20041231T000000Z", 5},
    {"FREQ=YEARLY;BYDAY=-1MO", "20140101T000000Z", 3},
    {"FREQ=YEARLY;BYDAY=1TH,-1TH", "20140101T000000Z", 6},
    {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "20070101T170000Z", 14},
    {"FREQ=MONTHLY;BYDAY=2TU;COUNT=12", "20070101T000000Z", 20},
    {"FREQ=MONTHLY;BYDAY=-1SU", "20071231T000000Z", 14},
    {"FREQ=MONTHLY;BYMONTHDAY=1,-1", "20070101T000000Z", 14},
    {"FREQ=MONTHLY;BYMONTHDAY=31", "20070101T000000Z", 8},
    {"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13", "20070101T000000Z", 6},
    {"FREQ=MONTHLY;INTERVAL=2;BYDAY=1FR,-1FR;COUNT=10", "20070101T000000Z", 20},
    {"FREQ=MONTHLY", "20070131T093000Z", 8},
    {"FREQ=MONTHLY;BYMONTHDAY=-3,15;BYSETPOS=2", "20070101T000000Z", 8},
    {"FREQ=MONTHLY;BYDAY=MO;BYMONTHDAY=1,2,3,4,5,6,7", "20070101T000000Z", 8},
    {"FREQ=MONTHLY;BYMONTHDAY=1,1,-31;COUNT=3", "20070101T000000Z", 5},
    {"FREQ=WEEKLY;BYDAY=MO,FR", "20070103T100000Z", 6},
    {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=SU", "20071225T100000Z", 10},
    {"FREQ=WEEKLY;BYDAY=SA,SU,MO", "20081227T100000Z", 9},
    {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", "19970805T090000Z", 6},
    {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", "19970805T090000Z", 6},
    {"FREQ=WEEKLY;COUNT=10", "20081229T100000Z", 12},
    {"FREQ=WEEKLY;INTERVAL=3", "20041230T100000Z", 10},
    {"FREQ=DAILY;COUNT=10", "20071227T100000Z", 12},
    {"FREQ=DAILY;INTERVAL=3;UNTIL=20070201T100000Z", "20070101T100000Z", 20},
    {"FREQ=DAILY;UNTIL=20070105T100000Z", "20070101T100000Z", 10},
    {"FREQ=DAILY;BYMONTH=1;COUNT=40", "20071230T100000Z", 50},
    {"FREQ=DAILY;BYDAY=MO,WE", "20070101T100000Z", 10},
    {"FREQ=DAILY;BYHOUR=9,17", "20070101T100000Z", 10},
    {"FREQ=DAILY;BYHOUR=9;BYMINUTE=0,30", "20070101T100000Z", 10},
    {"FREQ=HOURLY;INTERVAL=5;COUNT=20", "20071231T200000Z", 30},
    {"FREQ=HOURLY;BYMONTHDAY=1;COUNT=30", "20070101T100000Z", 30},
    {"FREQ=MINUTELY;INTERVAL=90;COUNT=20", "20070101T100000Z", 30},
    {"FREQ=MINUTELY;BYHOUR=9;BYMINUTE=0,20,40;COUNT=9", "20070101T100000Z", 10},
    {"FREQ=SECONDLY;INTERVAL=7;COUNT=20", "20071231T235950Z", 30},
};

TEST(RRuleExpansion, AgreesWithDateutil) {
    auto expected = dateutil(kShared);
    ASSERT_EQ(kShared.size(), expected.size());
    for (std::size_t i = 0; i < kShared.size(); ++i) {
        const auto& c = kShared[i];
        EXPECT_EQ(expected[i], expand(c.rule, c.start, c.most)) << c.rule << " from " << c.start;
    }
}

TEST(RRuleExpansion, AgreesWithLibical) {
    for (const auto& c : kShared) {
        EXPECT_EQ(libical(c.rule, c.start, c.most), expand(c.rule, c.start, c.most))
            << c.rule << " from " << c.start;
    }
}

// Where this library's rules are its own, by design of its expansion: the
// table holds its result, and dateutil's differs.
TEST(RRuleExpansion, DocumentedDivergencesFromDateutil) {
    struct Divergence {
        OracleCase rule;
        const char* why;
        std::vector<long long> ours;
    };
    // In the INTERVAL=3 row the years tried after 2004 are 2007, 2010, 2013 and 2016. The next
    // leap year among them is 12 years off, past the 8-year limit, so one occurrence remains. In
    // the weekly row 9:00 on January 1 lies before the 10:00 start, so the list begins on January
    // 2.
    const std::vector<Divergence> table = {
        {{"FREQ=YEARLY", "20080229T120000Z", 4},
         "a yearly rule from a leap day stays on March 1",
         {utc(2008, 2, 29, 12), utc(2009, 3, 1, 12), utc(2010, 3, 1, 12), utc(2011, 3, 1, 12)}},
        {{"FREQ=YEARLY;BYHOUR=10", "20070101T000000Z", 3},
         "an hour is not expanded over a whole year",
         {}},
        {{"FREQ=DAILY;BYDAY=-1FR", "20070101T000000Z", 3},
         "an ordinal in a daily rule matches no day",
         {}},
        {{"FREQ=YEARLY;INTERVAL=3;BYMONTH=2;BYMONTHDAY=29", "20010101T000000Z", 3},
         "the search gives up after 8 years without an occurrence",
         {utc(2004, 2, 29)}},
        {{"FREQ=DAILY;BYMINUTE=30;COUNT=3", "20070101T100000Z", 3},
         "a minute is expanded through every hour of the day",
         {utc(2007, 1, 1, 10, 30), utc(2007, 1, 1, 11, 30), utc(2007, 1, 1, 12, 30)}},
        {{"FREQ=WEEKLY;BYHOUR=9;COUNT=3", "20070101T100000Z", 3},
         "an hour is expanded through every day of the week",
         {utc(2007, 1, 2, 9), utc(2007, 1, 3, 9), utc(2007, 1, 4, 9)}},
    };
    std::vector<OracleCase> rules;
    for (const auto& d : table) rules.push_back(d.rule);
    auto theirs = dateutil(rules);
    ASSERT_EQ(table.size(), theirs.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& d = table[i];
        SCOPED_TRACE(d.why);
        EXPECT_EQ(d.ours, expand(d.rule.rule, d.rule.start, d.rule.most));
        // Fails once dateutil gives the same list, so a row cannot stay here after the difference
        // is gone.
        EXPECT_NE(d.ours, theirs[i]);
    }
}

TEST(RRuleExpansion, VCalendarRules) {
    // Rules in the older vCalendar grammar, where "#3" is a count and a trailing date is an end.
    // "MP1 1+ MO" is the first Monday of each month and LD the last day. "W2" skips the week of
    // January 8, so the fourth occurrence is the 15th. Day 100 of 2007 is April 10, since January
    // to March have 90 days.
    struct Case {
        const char* rule;
        const char* start;
        std::vector<long long> occurrences;
    } const cases[] = {
        {"MP1 1+ MO #3",
         "20070101T090000Z",
         {utc(2007, 1, 1, 9), utc(2007, 2, 5, 9), utc(2007, 3, 5, 9)}},
        {"MD1 1 LD #4",
         "20070101T090000Z",
         {utc(2007, 1, 1, 9), utc(2007, 1, 31, 9), utc(2007, 2, 1, 9), utc(2007, 2, 28, 9)}},
        {"W2 MO WE FR #4",
         "20070101T090000Z",
         {utc(2007, 1, 1, 9), utc(2007, 1, 3, 9), utc(2007, 1, 5, 9), utc(2007, 1, 15, 9)}},
        {"D2 20070106T000000Z",
         "20070101T090000Z",
         {utc(2007, 1, 1, 9), utc(2007, 1, 3, 9), utc(2007, 1, 5, 9)}},
        {"YM1 1 6 #3",
         "20070115T090000Z",
         {utc(2007, 1, 15, 9), utc(2007, 6, 15, 9), utc(2008, 1, 15, 9)}},
        {"YD1 1 100 #3",
         "20070101T090000Z",
         {utc(2007, 1, 1, 9), utc(2007, 4, 10, 9), utc(2008, 1, 1, 9)}},
    };
    for (const auto& c : cases) {
        // The limit of 10 lies above each row's count, so the lists also prove that the rules stop
        // where their text says.
        EXPECT_EQ(c.occurrences, expand(c.rule, c.start, 10)) << c.rule;
    }
}

TEST(RRuleExpansion, BoundsAndOddValues) {
    struct Case {
        const char* name;
        const char* rule;
        std::vector<long long> occurrences;  // from 2007-01-01T10:00:00Z
        std::vector<long long> withStart;    // the same with includeStart
    };
    // Must name the same moment as the start text passed to expand in the loop below. It is a
    // Monday, so the BYDAY=TU row does not match it.
    const long long start = utc(2007, 1, 1, 10);
    // A value out of range empties the whole rule rather than being skipped, yet includeStart
    // still yields the start. Intervals from 1 to 1024 work, while 0 and 1025 do not. A start that
    // the rule matches too is given once, as the COUNT=3 row shows.
    const std::vector<Case> cases = {
        {"count with the start",
         "FREQ=DAILY;COUNT=3",
         {start, utc(2007, 1, 2, 10), utc(2007, 1, 3, 10)},
         {start, utc(2007, 1, 2, 10), utc(2007, 1, 3, 10)}},
        {"interval 0", "FREQ=DAILY;INTERVAL=0", {}, {start}},
        {"interval 1025", "FREQ=DAILY;INTERVAL=1025", {}, {start}},
        {"interval 1024",
         "FREQ=DAILY;INTERVAL=1024;COUNT=2",
         {start, start + 1024 * 86400LL},
         {start, start + 1024 * 86400LL}},
        {"hour 24", "FREQ=DAILY;BYHOUR=24", {}, {start}},
        {"minute 60", "FREQ=HOURLY;BYMINUTE=60", {}, {start}},
        {"second 60", "FREQ=MINUTELY;BYSECOND=60", {}, {start}},
        {"month 13", "FREQ=YEARLY;BYMONTH=13", {}, {start}},
        {"not a rule", "FREQ=NEVER", {}, {start}},
        // The start counts as one of the COUNT occurrences.
        {"start not in the rule",
         "FREQ=WEEKLY;BYDAY=TU;COUNT=2",
         {utc(2007, 1, 2, 10), utc(2007, 1, 9, 10)},
         {start, utc(2007, 1, 2, 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.occurrences, expand(c.rule, "20070101T100000Z", 10, false));
        EXPECT_EQ(c.withStart, expand(c.rule, "20070101T100000Z", 10, true));
    }
    // The last year: occurrences stop at the end of 9999.
    EXPECT_EQ((std::vector<long long>{utc(9998, 6, 1), utc(9999, 6, 1)}),
              expand("FREQ=YEARLY", "99980601T000000Z", 10));
    // None of 9997, 9998 and 9999 is a leap year, and the search does not go on into the year
    // 10000.
    EXPECT_EQ((std::vector<long long>{}),
              expand("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", "99970101T000000Z", 10));
    // An empty text gives a null start, and a rule expanded from a null start has no occurrences.
    EXPECT_EQ((std::vector<long long>{}), expand("FREQ=DAILY", "", 10));
}

// Rules that would take endless work end within bounds, in order.
TEST(RRuleExpansion, WorkIsBounded) {
    // The clock runs over the whole test, so the ten seconds checked at the end cover all the
    // expansions together.
    auto started = std::chrono::steady_clock::now();
    // One period of every second of January: capped, still ascending.
    RRule huge;
    // The lists make 31 * 24 * 6 * 4 = 17856 moments in each January, more than one period may
    // hold.
    huge.setRRule(
        "FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,"
        "22,23,24,25,26,27,28,29,30,31;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,"
        "21,22,23;BYMINUTE=0,10,20,30,40,50;BYSECOND=0,15,30,45");
    // One more than the cap is asked for, so that the last entry has to come from the second
    // period.
    auto first = expand(huge, at("20070101T000000Z"), false, RRule::kMaxPeriodSize + 1);
    ASSERT_EQ(RRule::kMaxPeriodSize + 1, first.size());
    EXPECT_LT(first[RRule::kMaxPeriodSize - 1], utc(2007, 2, 1));
    // The rest of January 2007 is dropped: right after the capped period comes the first moment of
    // 2008.
    EXPECT_EQ(utc(2008, 1, 1), first[RRule::kMaxPeriodSize]);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    // is_sorted accepts equal neighbours, so duplicates need this check of their own.
    EXPECT_EQ(std::adjacent_find(first.begin(), first.end()), first.end());
    // Every second in February, from March: the passes run out first.
    EXPECT_TRUE(expand("FREQ=SECONDLY;BYMONTH=2", "20070301T000000Z", 1).empty());
    RRule far;
    far.setRRule("FREQ=SECONDLY");
    // A year of seconds is over 31 million occurrences. When the work limit is hit, getCount
    // returns -1 and getUntil a null time, not a partial answer.
    EXPECT_EQ(-1, far.getCount(at("20070101T000000Z"), false, at("20080101T000000Z")));
    EXPECT_TRUE(far.getUntil(at("20070101T000000Z"), false, 200000).isNull());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(RRuleExpansion, UntilAndCount) {
    RRule five;
    five.setRRule("FREQ=DAILY;COUNT=5");
    KDateTime start = at("20070101T100000Z");
    // A count of -1 sets no limit beyond the rule's own, so the COUNT=5 in the rule decides the
    // last occurrence.
    EXPECT_EQ(utc(2007, 1, 5, 10), five.getUntil(start, false, -1).get64());
    EXPECT_EQ(5, five.getCount(start, false, KDateTime::null));
    RRule open;
    open.setRRule("FREQ=DAILY");
    // An open rule has no last occurrence, so getUntil gives null and getCount gives -1 unless the
    // caller supplies a limit.
    EXPECT_TRUE(open.getUntil(start, false, -1).isNull());
    EXPECT_EQ(utc(2007, 1, 3, 10), open.getUntil(start, false, 3).get64());
    EXPECT_EQ(-1, open.getCount(start, false, KDateTime::null));
    // Both ends are included: January 1 to 10 makes ten occurrences.
    EXPECT_EQ(10, open.getCount(start, false, at("20070110T100000Z")));
    RRule until;
    until.setRRule("FREQ=WEEKLY;UNTIL=20070129T100000Z");
    EXPECT_EQ(utc(2007, 1, 29, 10), until.getUntil(start, false, -1).get64());
    // UNTIL is inclusive as well, so the Mondays are January 1, 8, 15, 22 and 29.
    EXPECT_EQ(5, until.getCount(start, false, KDateTime::null));
    RRule few;
    few.setRRule("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30");
    // February 30 does not exist, so the search ends without any occurrence and the result is null
    // even though a count was given.
    EXPECT_TRUE(few.getUntil(start, false, 4).isNull());
}

TEST(RRuleExpansion, IteratorOperations) {
    RRule rule;
    rule.setRRule("FREQ=DAILY;COUNT=4");
    RRule::iterator it = rule.begin(at("20070101T000000Z"), false);
    // The postfix form returns a copy at the old position, and moving one iterator must not move
    // the other.
    RRule::iterator copy = it++;
    EXPECT_EQ(utc(2007, 1, 1), copy->get64());
    EXPECT_EQ(utc(2007, 1, 2), it->get64());
    // From January 2, two steps reach the 4th, the last of the four occurrences.
    it += 2;
    EXPECT_EQ(utc(2007, 1, 4), (*it).get64());
    EXPECT_TRUE(it != rule.end());
    ++it;
    EXPECT_TRUE(it == rule.end());
    // An iterator that has ended may still be dereferenced; it yields a null time.
    EXPECT_TRUE((*it).isNull());
    ++it;  // stays ended
    EXPECT_TRUE(it == rule.end());
    RRule::iterator a = rule.begin(at("20070101T000000Z"), false);
    RRule::iterator b = rule.begin(at("20070101T000000Z"), false);
    // Two separately made iterators over the same rule and start are equal as long as they stand
    // at the same place.
    EXPECT_TRUE(a == b);
    ++b;
    EXPECT_FALSE(a == b);

    RRule weekly;
    weekly.setRRule("FREQ=MONTHLY;BYDAY=MO");
    RRule::iterator levels = weekly.begin(at("20070101T000000Z"), false);
    // emptyRange names the larger unit over which a level has to be spread, or gives -1 if there
    // is none. Under a monthly rule weekdays spread over the month, while the month itself is the
    // rule's own step.
    EXPECT_EQ(CtMonth, levels.emptyRange(CtWeekday));
    EXPECT_EQ(-1, levels.emptyRange(CtMonth));
    RRule yearly;
    yearly.setRRule("FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=1;BYDAY=MO");
    RRule::iterator y = yearly.begin(at("20070101T000000Z"), false);
    // BYMONTH spreads over the year. The day of the month spreads over the month and not the year,
    // because the rule already names its months.
    EXPECT_EQ(CtYear, y.emptyRange(CtMonth));
    EXPECT_EQ(CtMonth, y.emptyRange(CtDayOfMonth));
    EXPECT_EQ(-1, y.emptyRange(CtWeekday));  // next to a day of the month it limits
}

}  // namespace
