/*
 * Checks a signed span of seconds that keeps one value aside for null. Spans are built from
 * fields, from a raw count or from ISO duration text, and read back as a 64-bit count, as an int
 * that saturates and as fields without sign. Most cases are table rows, labelled on failure with
 * their name, text or count. The tests share no state, so their order does not matter.
 */
#include "calendar/KTimeSpan.h"

#include <gtest/gtest.h>

#include <climits>

#include "CalendarTestSupport.h"

using namespace lumvo::mail;

namespace {

// The largest count. Its negation is the lowest ordinary count, because LLONG_MIN marks null.
constexpr long long kMax = LLONG_MAX;

TEST(KTimeSpan, FieldsOfASpan) {
    // The last argument negates the whole span: 86400 + 7200 + 180 + 4 = 93784 seconds, counted as
    // -93784, while the field getters return magnitudes.
    KTimeSpan span(1, 2, 3, 4, true);
    EXPECT_EQ(-93784, span.toSecondCount64());
    EXPECT_TRUE(span.isNegative());
    EXPECT_EQ(1, span.getDays());
    EXPECT_EQ(2, span.getHours());
    EXPECT_EQ(3, span.getMinutes());
    EXPECT_EQ(4, span.getSeconds());

    KTimeSpan null;
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(!null);
    EXPECT_FALSE(null.isNegative());
    // A null span reads as 0 through the getters, so a caller who must tell it from an empty span
    // has to ask isNull.
    EXPECT_EQ(0, null.getDays());
    EXPECT_EQ(0, null.toSecondCount());
    EXPECT_TRUE(KTimeSpan::null.isNull());
}

// Counts around 2^31 seconds and beyond 24,855 days stay exact; only the int
// form saturates.
TEST(KTimeSpan, CountsBeyondThirtyTwoBits) {
    struct Case {
        const char* name;
        KTimeSpan span;
        long long seconds;
        long long days;
        // The int form clamps to INT_MAX on both sides, so -2^31 reads as -INT_MAX although an int
        // could hold it.
        int asInt;
    } const cases[] = {
        {"24,855 days", KTimeSpan(24855, 0, 0, 0, false), 2147472000LL, 24855, 2147472000},
        {"24,856 days", KTimeSpan(24856, 0, 0, 0, false), 2147558400LL, 24856, INT_MAX},
        {"2^31 - 1", KTimeSpan::fromSecondCount(2147483647LL), 2147483647LL, 24855, INT_MAX},
        {"2^31", KTimeSpan::fromSecondCount(2147483648LL), 2147483648LL, 24855, INT_MAX},
        {"-2^31", KTimeSpan::fromSecondCount(-2147483648LL), -2147483648LL, 24855, -INT_MAX},
        {"INT_MAX days, negative", KTimeSpan(INT_MAX, INT_MAX, INT_MAX, INT_MAX, true),
         -(INT_MAX * 86400LL + INT_MAX * 3600LL + INT_MAX * 60LL + INT_MAX),
         (INT_MAX * 86400LL + INT_MAX * 3600LL + INT_MAX * 60LL + INT_MAX) / 86400, -INT_MAX},
        {"largest", KTimeSpan::fromSecondCount(kMax), kMax, kMax / 86400, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.seconds, c.span.toSecondCount64());
        EXPECT_EQ(c.days, c.span.getDays());
        EXPECT_EQ(c.asInt, c.span.toSecondCount());
        // The getters drop the sign, so the fields are worked out from the magnitude. 2^31 seconds
        // leave 11648 after 24855 days, which gives 3 hours and 8 seconds.
        long long a = c.seconds < 0 ? -c.seconds : c.seconds;
        EXPECT_EQ(a % 86400 / 3600, c.span.getHours());
        EXPECT_EQ(a % 60, c.span.getSeconds());
    }
}

TEST(KTimeSpan, ArithmeticSaturatesAndKeepsNull) {
    KTimeSpan big = KTimeSpan::fromSecondCount(kMax - 5);
    EXPECT_EQ(kMax, (big + KTimeSpan::fromSecondCount(100)).toSecondCount64());
    KTimeSpan low = KTimeSpan::fromSecondCount(-kMax + 5);
    // The lowest count is the null marker; sums stop one above it.
    KTimeSpan lower = low - KTimeSpan::fromSecondCount(100);
    EXPECT_FALSE(lower.isNull());
    EXPECT_EQ(-kMax, lower.toSecondCount64());

    KTimeSpan one = KTimeSpan::fromSecondCount(1);
    // The operators + and - turn null if either side is null, but += with a null right side leaves
    // the left one as it was.
    EXPECT_TRUE((one + KTimeSpan::null).isNull());
    EXPECT_TRUE((KTimeSpan::null - one).isNull());
    KTimeSpan kept = one;
    kept += KTimeSpan::null;
    EXPECT_EQ(1, kept.toSecondCount64());
    KTimeSpan stillNull;
    stillNull -= one;
    EXPECT_TRUE(stillNull.isNull());
}

TEST(KTimeSpan, IsoTextForms) {
    struct Case {
        long long seconds;
        const char* text;
    } const written[] = {
        {86400, "P1D"},    {5400, "PT01H30M"},         {93600, "P1DT02H00M"},
        {45, "PT45S"},     {3605, "PT01H00M05S"},      {0, "PT00S"},
        {-1800, "-PT30M"}, {-93784, "-P1DT02H03M04S"}, {2147483648LL, "P24855DT03H14M08S"},
    };
    for (const auto& c : written) {
        EXPECT_EQ(c.text, KTimeSpan::fromSecondCount(c.seconds).toIsoString()) << c.seconds;
        EXPECT_EQ(c.seconds, KTimeSpan::fromIsoString(c.text).toSecondCount64()) << c.text;
    }
    // Null is written like zero, so a round trip through text turns null into an empty span.
    EXPECT_EQ("PT00S", KTimeSpan::null.toIsoString());

    struct Read {
        // Weeks count as seven days: 604800 + 172800 + 10800 + 240 + 5 = 788645. Numbers too large
        // for the count clamp to kMax or -kMax by sign, also when a later unit tips the sum over.
        const char* text;
        long long seconds;  // LLONG_MIN for null
    } const read[] = {
        {"-P1W2DT3H4M5S", -788645},
        {"PT1H", 3600},
        {"+PT05H30M", 19800},
        {"P", 0},
        {"1H", LLONG_MIN},
        {"", LLONG_MIN},
        {"-", LLONG_MIN},
        {"P1Y2D", 2 * 86400},  // an unknown unit drops its number
        {"P99999999999D", 99999999999LL * 86400},
        {"P999999999999999D", kMax},
        {"-P99999999999999999999W", -kMax},
        {"P9223372036854775807S1S", kMax},
    };
    for (const auto& c : read) {
        KTimeSpan span = KTimeSpan::fromIsoString(c.text);
        if (c.seconds == LLONG_MIN) {
            EXPECT_TRUE(span.isNull()) << c.text;
        } else {
            EXPECT_EQ(c.seconds, span.toSecondCount64()) << c.text;
        }
    }
}

}  // namespace
