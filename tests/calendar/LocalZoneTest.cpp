// Date-times in the local machine's zone. The build runs this file once in
// UTC and once under each TZ of CMakeLists.txt, each in a process of its own;
// the oracle is Python's zoneinfo under the same TZ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CalendarTestSupport.h"
#include "calendar/KDateTime.h"
#include "calendar/RRule.h"

#ifndef LOCAL_ZONE_SUITE
#define LOCAL_ZONE_SUITE LocalZone_utc
#endif

using namespace lumvo::mail;
using lumvo::testsupport::python;

namespace {

const char* const kZoneOracle = R"(
import os, sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
tz = os.environ.get('TZ', 'UTC0')
zone = timezone.utc if tz == 'UTC0' else ZoneInfo(tz)
)";

std::vector<long long> moments() {
    return {86401,      915148800,  1199145600, 1204336799, 1204336800, 1206838799,
            1206838800, 1225587600, 1225591200, 1711846799, 1711846800, 1712451600,
            1727532000, 1730595600, 1730599200, 2147483647, 4102444800, 32503680000LL};
}

// The machine's offset of a moment, in minutes as the C library gives it.
TEST(LOCAL_ZONE_SUITE, OffsetOfAMoment) {
    std::vector<std::string> args;
    for (long long t : moments()) args.push_back(std::to_string(t));
    auto expected = python(std::string(kZoneOracle) + R"(
for a in sys.argv[1:]:
    print(int(datetime.fromtimestamp(int(a), zone).utcoffset().total_seconds()) // 60 * 60)
)",
                           args);
    ASSERT_EQ(args.size(), expected.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        KDateTime moment = KDateTime::from64(moments()[i]);
        EXPECT_EQ(std::stoll(expected[i]), moment.gmLocalOffset(true).toSecondCount64())
            << "moment " << args[i];
    }
    // Far from any change of offset, the one pass of setAsLocalMachine keeps
    // the wall-clock fields.
    for (long long t : {915148800LL, 1199145600LL, 2147483647LL, 4102444800LL}) {
        KDateTime moment = KDateTime::from64(t);
        KDateTime local = moment;
        local.setAsLocalMachine();
        EXPECT_EQ(moment.getHour(), local.getHour()) << t;
        EXPECT_EQ(moment.getDay(), local.getDay()) << t;
        EXPECT_EQ(t - local.gmLocalOffset(true).toSecondCount64(), local.get64()) << t;
    }
    // Outside the range the C library is asked about, the current offset counts.
    KDateTime now = KDateTime::now();
    EXPECT_EQ(now.gmLocalOffset(true).toSecondCount64(),
              KDateTime::from64(-86400LL * 365 * 500).gmLocalOffset(true).toSecondCount64());
}

// Wall-clock texts without an offset are local time; so are the fields of the
// offset constructor with a null offset. Only times that name one moment.
TEST(LOCAL_ZONE_SUITE, TextsWithoutOffsetAreLocalTime) {
    const std::vector<std::string> texts = {"20070101T120000",     "20070704T083015",
                                            "2008-12-31T23:59:59", "20240331T043000",
                                            "20241027T120000",     "19991231T235959"};
    auto expected = python(std::string(kZoneOracle) + R"(
for a in sys.argv[1:]:
    print(int(datetime.fromisoformat(a).replace(tzinfo=zone).timestamp()))
)",
                           texts);
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        KDateTime value = KDateTime::fromIsoString(texts[i], boost::shared_ptr<KTimeZone>());
        EXPECT_EQ(std::stoll(expected[i]), value.get64());
        EXPECT_EQ(KDateTime::LocalMachine, value.getZoneKind());
        std::string basic = texts[i];
        basic.erase(std::remove(basic.begin(), basic.end(), '-'), basic.end());
        basic.erase(std::remove(basic.begin(), basic.end(), ':'), basic.end());
        EXPECT_EQ(basic, value.toIsoString(0));  // no suffix for local time

        KDateTime fields(value.getDay(), value.getMonth(), value.getYear(), value.getHour(),
                         value.getMinute(), value.getSecond(), KTimeSpan::null);
        EXPECT_EQ(value.get64(), fields.get64());
        KDateTime midnight = value.dayBegin();
        EXPECT_EQ(0, midnight.getHour());
        EXPECT_EQ(value.getDay(), midnight.getDay());
    }
}

// Changing a field places the new wall-clock time in the local zone: a time
// in the gap moves on by the gap, a time in the overlap takes the later
// moment (the later of Python's two folds in both cases).
TEST(LOCAL_ZONE_SUITE, FieldChangesAroundTheChangesOfOffset) {
    auto cases = python(std::string(kZoneOracle) + R"(
t = datetime(2024, 1, 1, tzinfo=timezone.utc)
days = set()
while t.year < 2025:
    a = t.astimezone(zone).utcoffset(); b = (t + timedelta(hours=1)).astimezone(zone).utcoffset()
    if a != b: days.add((t + timedelta(hours=1)).astimezone(zone).date())
    t += timedelta(hours=1)
days = sorted(days) or [datetime(2024, 3, 31).date()]
for d in days:
    for hour in range(0, 5):
        for minute in (0, 30):
            w = datetime(d.year, d.month, d.day, hour, minute)
            f0 = w.replace(tzinfo=zone, fold=0).timestamp()
            f1 = w.replace(tzinfo=zone, fold=1).timestamp()
            print(d.strftime('%Y%m%d'), hour, minute, int(max(f0, f1)))
)");
    ASSERT_FALSE(cases.empty());
    for (const std::string& line : cases) {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        std::string day;
        int hour, minute;
        long long expected;
        in >> day >> hour >> minute >> expected;
        KDateTime value = KDateTime::fromIsoString(day + "T120000", boost::shared_ptr<KTimeZone>());
        value.setItem(CtMinute, minute, KDateTime::Monday).setItem(CtHour, hour, KDateTime::Monday);
        EXPECT_EQ(expected, value.get64());
    }
}

// A rule's UNTIL keeps its written fields whatever the machine's zone.
TEST(LOCAL_ZONE_SUITE, RuleTextsDoNotDependOnTheZone) {
    struct Case {
        const char* text;
        const char* written;
    } const cases[] = {
        {"FREQ=DAILY;UNTIL=20071231", "FREQ=DAILY;UNTIL=20071231"},
        {"FREQ=DAILY;UNTIL=20070704T120000", "FREQ=DAILY;UNTIL=20070704T120000Z"},
        {"FREQ=DAILY;UNTIL=20070311T023000", "FREQ=DAILY;UNTIL=20070311T023000Z"},
        {"FREQ=DAILY;UNTIL=20240331T023000", "FREQ=DAILY;UNTIL=20240331T023000Z"},
        {"FREQ=DAILY;UNTIL=20071104T020000+0100", "FREQ=DAILY;UNTIL=20071104T020000Z"},
        {"W1 MO 20071231T000000", "FREQ=WEEKLY;UNTIL=20071231T000000Z;BYDAY=MO"},
    };
    for (const auto& c : cases) {
        RRule rule;
        rule.setRRule(c.text);
        EXPECT_EQ(c.written, rule.getRRule()) << c.text;
    }
}

}  // namespace
