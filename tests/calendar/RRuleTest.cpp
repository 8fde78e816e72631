/*
 * Drives the recurrence rule class from text to fields and back to text, for both grammars it
 * reads. Tables feed one string per row to setRRule, then compare the validity flag, the parsed
 * fields and what getRRule or getSimpleRRule writes. Rules stay in one RRule object per row,
 * because parsing fills its public fields and its byLists. The last test calls the helpers beneath
 * the parser directly: weekday names, the list splitter and the position filter.
 */
#include "calendar/RRule.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "CalendarTestSupport.h"

using namespace lumvo::mail;
using lumvo::testsupport::utc;

namespace {

// The written form has a fixed part order, whatever order was read, and leaves out defaults.
// BYSETPOS needs another list that holds something: BYHOUR=9 is enough, but BYDAY=1,XX leaves no
// day and the rule is invalid. Weekday ordinals reach 53 either way, so 54MO is dropped alone. Too
// large a COUNT stops at 2147483647, and a negative INTERVAL falls back to 1, which is not
// written.
TEST(RRule, ReadsAndWritesTheICalendarForm) {
    struct Case {
        const char* text;
        bool valid;
        const char* written;
    } const cases[] = {
        {"FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", true, "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"},
        {"freq=monthly;byday=-1fr", true, "FREQ=MONTHLY;BYDAY=-1FR"},
        {"FREQ=WEEKLY;INTERVAL=2;COUNT=10;WKST=SU;BYDAY=TU,TH", true,
         "FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=TU,TH;WKST=SU"},
        {"FREQ=DAILY;BYSETPOS=1", false, ""},
        {"FREQ=DAILY;BYHOUR=9;BYSETPOS=1", true, "FREQ=DAILY;BYHOUR=9;BYSETPOS=1"},
        {"FREQ=DAILY;BYDAY=1,XX;BYSETPOS=1", false, ""},
        {"FREQ=FORTNIGHTLY;BYMONTH=1", false, ""},
        {"FREQ=YEARLY;UNTIL=20071231T000000Z;COUNT=3", true, "FREQ=YEARLY;UNTIL=20071231T000000Z"},
        {"FREQ=YEARLY;BYMONTH=1,,3", true, "FREQ=YEARLY;BYMONTH=1,0,3"},
        {"FREQ=YEARLY;BYMONTH=", true, "FREQ=YEARLY;BYMONTH=0"},
        {"FREQ=MONTHLY;BYDAY=53MO,+54MO,-53SU,-54SU,XX,1XY,+2we", true,
         "FREQ=MONTHLY;BYDAY=53MO,-53SU,2WE"},
        {"FREQ=WEEKLY;WKST=XX", true, "FREQ=WEEKLY"},
        {"FREQ=DAILY;COUNT=99999999999;INTERVAL=-99999999999", true, "FREQ=DAILY;COUNT=2147483647"},
        {"FREQ=DAILY;UNTIL=18000101T000000Z", true, "FREQ=DAILY"},
        {"FREQ=DAILY;UNTIL=20071231", true, "FREQ=DAILY;UNTIL=20071231"},
        {"FREQ=DAILY;UNTIL=20071231T235959", true, "FREQ=DAILY;UNTIL=20071231T235959Z"},
        {"FREQ=DAILY;X-UNTIL=20080101T000000Z;COUNT=4;X-NAME=1", true,
         "FREQ=DAILY;X-UNTIL=20080101T000000Z;COUNT=4"},
        {"FREQ=SECONDLY;BYSECOND=1,2;BYMINUTE=3;BYHOUR=4;BYMONTHDAY=-1;BYYEARDAY=100;BYWEEKNO=-2;"
         "BYMONTH=12;BYDAY=MO",
         true,
         "FREQ=SECONDLY;BYMONTH=12;BYWEEKNO=-2;BYYEARDAY=100;BYMONTHDAY=-1;BYDAY=MO;BYHOUR=4;"
         "BYMINUTE=3;BYSECOND=1,2"},
        {";;FREQ=HOURLY;;", true, "FREQ=HOURLY"},
        {"", false, ""},
        {"COUNT=3", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RRule rule;
        rule.setRRule(c.text);
        EXPECT_EQ(c.valid, rule.valid);
        EXPECT_EQ(c.written, rule.getRRule());
        // The written text must be a fixed point: reading and writing it once more changes
        // nothing. Invalid rules write an empty text, which passes this step too.
        RRule again;
        again.setRRule(rule.getRRule().c_str());
        EXPECT_EQ(rule.getRRule(), again.getRRule());
    }

    // Both limits stay in the fields. COUNT is lost only in writing, where UNTIL takes precedence.
    RRule both;
    both.setRRule("FREQ=YEARLY;UNTIL=20071231T000000Z;COUNT=3");
    EXPECT_EQ(3, both.count);
    EXPECT_EQ(utc(2007, 12, 31), both.until.get64());
    RRule days;
    days.setRRule("FREQ=MONTHLY;BYDAY=1SU,-1FR,MO");
    // A weekday entry is its ordinal times 256 plus the day, Monday being 1: 1SU is 256 + 7 = 263,
    // -1FR is -256 + 5 = -251, and a plain MO is 1. The day is added even under a negative
    // ordinal.
    EXPECT_EQ((std::vector<int>{263, -251, 1}), days.byLists[CtWeekday]);
    EXPECT_EQ(1, RRule::byDayOrdinal(263));
    EXPECT_EQ(-1, RRule::byDayOrdinal(-251));
    EXPECT_EQ(KDateTime::Friday, RRule::byDayWeekday(-251));
    RRule months;
    months.setRRule("FREQ=YEARLY;BYMONTH=1,,3");
    EXPECT_EQ((std::vector<int>{1, 0, 3}), months.byLists[CtMonth]);
    RRule sunday;
    sunday.setRRule("FREQ=WEEKLY;WKST=su");
    EXPECT_EQ(KDateTime::Sunday, sunday.wkst);
}

// A frequency with its interval comes first, then values, then "#count" or an end date. "#0" means
// no limit and is read as count -1; "LD" becomes day -1. Reading stops at the count, so the MO in
// "M30 #2 MO" is ignored. A rejected text leaves freq -1, interval 1 and count -1.
TEST(RRule, ReadsTheVCalendarForm) {
    struct Case {
        const char* text;
        bool valid;
        int freq;
        int interval;
        int count;
        const char* written;  // the iCalendar form
        const char* simple;   // written back as vCalendar
    } const cases[] = {
        {"D1 #0", true, TmDay, 1, -1, "FREQ=DAILY", "D1 #0"},
        {"W1 MO", true, TmWeek, 1, -1, "FREQ=WEEKLY;BYDAY=MO", "W1 MO #0"},
        {"md1 1 #5", false, -1, 1, -1, "", ""},
        {"MP1 1+ MO #0", true, TmMonth, 1, -1, "FREQ=MONTHLY;BYDAY=1MO", "MP1 1+ MO #0"},
        {"MP2 2- FR 1+ MO #3", true, TmMonth, 2, 3,
         "FREQ=MONTHLY;COUNT=3;INTERVAL=2;BYDAY=-2FR,1MO", "MP2 2- FR 1+ MO #3"},
        {"W2 MO WE FR 20071231T000000Z", true, TmWeek, 2, -1,
         "FREQ=WEEKLY;UNTIL=20071231T000000Z;INTERVAL=2;BYDAY=MO,WE,FR",
         "W2 MO WE FR 20071231T000000Z"},
        {"MD1 1 LD #12", true, TmMonth, 1, 12, "FREQ=MONTHLY;COUNT=12;BYMONTHDAY=1,-1",
         "MD1 1 -1 #12"},
        {"MD1 1 20071231T000000Z", true, TmMonth, 1, -1,
         "FREQ=MONTHLY;UNTIL=20071231T000000Z;BYMONTHDAY=1", "MD1 1 20071231T000000Z"},
        {"YM1 1 6 #0", true, TmYear, 1, -1, "FREQ=YEARLY;BYMONTH=1,6", "YM1 1 6 #0"},
        {"YD1 1 100 #5", true, TmYear, 1, 5, "FREQ=YEARLY;COUNT=5;BYYEARDAY=1,100", "YD1 1 100 #5"},
        {"M30 #2 MO", true, TmMinute, 30, 2, "FREQ=MINUTELY;COUNT=2;INTERVAL=30", "M30 #2"},
        {"X1 #2", false, -1, 1, -1, "", ""},
        {"D #2", false, -1, 1, -1, "", ""},
        {"D1 12345678901234567890 #4", true, TmDay, 1, 4, "FREQ=DAILY;COUNT=4", "D1 #4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RRule rule;
        rule.setRRule(c.text);
        EXPECT_EQ(c.valid, rule.valid);
        EXPECT_EQ(c.freq, rule.freq);
        EXPECT_EQ(c.interval, rule.interval);
        EXPECT_EQ(c.count, rule.count);
        EXPECT_EQ(c.written, rule.getRRule());
        EXPECT_EQ(c.simple, rule.getSimpleRRule());
    }

    // A valid rule may have no vCalendar form: hourly gives an empty text.
    RRule hourly;
    hourly.setRRule("FREQ=HOURLY;COUNT=3");
    EXPECT_EQ("", hourly.getSimpleRRule());
    RRule daily;
    daily.setRRule("FREQ=DAILY;COUNT=10");
    EXPECT_EQ("D1 #10", daily.getSimpleRRule());
}

TEST(RRule, Helpers) {
    struct Day {
        const char* name;
        int day;
    } const days[] = {{"MO", 1}, {"tu", 2}, {"We", 3},  {"TH", 4}, {"FR", 5},
                      {"SA", 6}, {"SU", 7}, {"SUN", 0}, {"", 0},   {"M", 0}};
    for (const auto& d : days) EXPECT_EQ(d.day, fromDayName(d.name)) << d.name;
    EXPECT_EQ(0, fromDayName(nullptr));

    RRule rule;
    // This must be a writable array, since setByVal splits it in place.
    char text[] = "5,-1,x,7";
    char* last = rule.setByVal(text, CtDayOfMonth);
    EXPECT_STREQ("7", last);
    // The commas have become NULs, and the returned pointer is at the last piece. The nine bytes
    // include the final NUL; "\000" is written in full so that the 7 after it is not taken into
    // the escape.
    EXPECT_EQ(0, std::memcmp(text, "5\0-1\0x\0007", 9));
    EXPECT_EQ((std::vector<int>{5, -1, 0, 7}), rule.byLists[CtDayOfMonth]);

    std::vector<KDateTime> set;
    for (int i = 1; i <= 5; ++i) set.push_back(KDateTime::from64(i));
    // Each call filters a fresh copy, so one case can't shrink the set for the next.
    auto kept = [&](std::vector<int> positions) {
        std::vector<KDateTime> copy = set;
        applyBySetPos(copy, positions);
        std::vector<long long> out;
        for (const auto& v : copy) out.push_back(v.get64());
        return out;
    };
    EXPECT_EQ((std::vector<long long>{1, 2, 3, 4, 5}), kept({}));
    EXPECT_EQ((std::vector<long long>{1, 5}), kept({-1, 1}));
    // Of five values, 4 picks the fourth, and -4 and 2 both pick the second. It appears once, and
    // the result keeps the set's order, not that of the positions.
    EXPECT_EQ((std::vector<long long>{2, 4}), kept({4, -4, 2}));
    // Positions that all miss leave nothing, unlike an empty list, which keeps everything. INT_MIN
    // is here because it can't be negated in an int.
    EXPECT_EQ((std::vector<long long>{}), kept({0, 6, -6, INT_MIN, INT_MAX}));
}

}  // namespace
