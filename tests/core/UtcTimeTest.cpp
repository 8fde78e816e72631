/*
 * Checks utcGmTime and utcMkTime against the C library's gmtime_r and timegm, then pins down how
 * both clamp moments and years outside their range. Each moment is split into fields, compared
 * with the library's, and fed back through utcMkTime, which must return the number it started
 * from. utcMkTime also rewrites its argument, so the tests pass it a copy wherever the input is
 * needed again.
 */
#include "core/UtcTime.h"

#include <gtest/gtest.h>

#include <random>

using lumvo::mail::utcGmTime;
using lumvo::mail::utcMkTime;

namespace {

constexpr std::int64_t k1601 = -11644473600LL;
// Midnight UTC on 30000-01-01, which is 10237747 days of 86400 seconds after 1970. The bound
// itself is still converted, so the tests use it as well as the second before it.
constexpr std::int64_t k30000 = 884541340800LL;

// tm_isdst is left out on purpose: gmtime_r sets it to 0, while utcGmTime gives -1, which its
// caller checks apart.
void expectSameFields(const struct tm& expected, const struct tm& actual) {
    EXPECT_EQ(expected.tm_year, actual.tm_year);
    EXPECT_EQ(expected.tm_mon, actual.tm_mon);
    EXPECT_EQ(expected.tm_mday, actual.tm_mday);
    EXPECT_EQ(expected.tm_hour, actual.tm_hour);
    EXPECT_EQ(expected.tm_min, actual.tm_min);
    EXPECT_EQ(expected.tm_sec, actual.tm_sec);
    EXPECT_EQ(expected.tm_wday, actual.tm_wday);
    EXPECT_EQ(expected.tm_yday, actual.tm_yday);
}

// The C library's proleptic Gregorian UTC conversion is the oracle over the
// whole range, leap days and century years included.
TEST(UtcTime, GmTimeAgreesWithTheCLibrary) {
    std::vector<std::int64_t> moments = {0,          -1,         951782400,   951868799,
                                         951868800,  4107542400, -2203891200, k1601,
                                         k30000 - 1, k30000,     253402300799};
    std::mt19937_64 random(20240229);
    std::uniform_int_distribution<std::int64_t> any(k1601, k30000);
    for (int i = 0; i < 20000; ++i) moments.push_back(any(random));
    for (std::int64_t t : moments) {
        SCOPED_TRACE(t);
        time_t ct = static_cast<time_t>(t);
        struct tm expected;
        ASSERT_NE(nullptr, gmtime_r(&ct, &expected));
        struct tm actual = utcGmTime(t);
        expectSameFields(expected, actual);
        EXPECT_EQ(-1, actual.tm_isdst);
        struct tm back = actual;
        EXPECT_EQ(t, utcMkTime(back));
        // The checks above do not stop the test, so without this break one arithmetic error could
        // be reported for thousands of moments.
        if (testing::Test::HasFailure()) break;
    }
}

TEST(UtcTime, GmTimeClampsToItsRange) {
    struct tm early = utcGmTime(-99999999999999LL);
    EXPECT_EQ(1601 - 1900, early.tm_year);
    EXPECT_EQ(0, early.tm_mon);
    EXPECT_EQ(1, early.tm_mday);
    EXPECT_EQ(1, early.tm_wday);
    struct tm late = utcGmTime(99999999999999LL);
    EXPECT_EQ(30000 - 1900, late.tm_year);
    EXPECT_EQ(0, late.tm_mon);
    EXPECT_EQ(1, late.tm_mday);
    EXPECT_EQ(0, late.tm_hour);
}

// Fields out of range roll over as timegm(3) rolls them, and the argument
// comes back normalised.
TEST(UtcTime, MkTimeNormalisesLikeTimegm) {
    // Two rows traced: month 25 of 2000 is February 2002, whose day 31 becomes 3 March 2002; 5000
    // minutes are 3 days, 11 hours and 20 minutes, so 28 February 2020 becomes 2 March at 11:20,
    // across a leap day.
    struct Case {
        const char* name;
        int year, mon, mday, hour, min, sec;
    } const cases[] = {
        {"month 12", 70, 12, 1, 0, 0, 0},
        {"month -1", 70, -1, 1, 0, 0, 0},
        {"month -13", 100, -13, 15, 0, 0, 0},
        {"month 25", 100, 25, 31, 0, 0, 0},
        {"day 0", 100, 2, 0, 0, 0, 0},
        {"day 32", 100, 0, 32, 0, 0, 0},
        {"negative day", 100, 0, -400, 0, 0, 0},
        {"hours past a day", 99, 11, 31, 49, 0, 0},
        {"negative seconds", 70, 0, 1, 0, 0, -1},
        {"leap second", 116, 11, 31, 23, 59, 60},
        {"minutes in thousands", 120, 1, 28, 0, 5000, 0},
        {"year 9999", 8099, 11, 31, 23, 59, 59},
        {"year 29999", 28099, 6, 4, 12, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct tm in = {};
        in.tm_year = c.year;
        in.tm_mon = c.mon;
        in.tm_mday = c.mday;
        in.tm_hour = c.hour;
        in.tm_min = c.min;
        in.tm_sec = c.sec;
        in.tm_wday = 5;  // ignored on input
        in.tm_yday = 300;
        struct tm expected = in;
        time_t oracle = timegm(&expected);
        struct tm actual = in;
        EXPECT_EQ(static_cast<std::int64_t>(oracle), utcMkTime(actual));
        expectSameFields(expected, actual);
    }
}

// The sum and the fields may disagree here: the returned moment lies 306 days before 1601, while
// the fields written back start at 1601.
TEST(UtcTime, MkTimeClampsYearsButReturnsItsSum) {
    struct tm old = {};
    old.tm_year = -1000;  // year 900 counts as 1600
    old.tm_mon = 2;
    old.tm_mday = 1;
    EXPECT_EQ(-11670912000LL, utcMkTime(old));  // 1600-03-01
    EXPECT_EQ(1601 - 1900, old.tm_year);        // the argument is clamped by utcGmTime

    // January and February of 1600 fall in the cycle's year before March.
    for (int mon : {0, 1}) {
        struct tm early = {};
        early.tm_year = -300;
        early.tm_mon = mon;
        early.tm_mday = 1;
        struct tm oracle = early;
        EXPECT_EQ(static_cast<std::int64_t>(timegm(&oracle)), utcMkTime(early)) << mon;
    }
}

}  // namespace
