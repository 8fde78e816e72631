#include "imap/ImapDates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/Process.h"

using namespace lumvo::mail;

namespace {

// Sets TZ for the process for one scope; POSIX rule texts need no zone files.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs python3 with TZ set; one output line for each argument.
std::vector<std::string> python(const std::string& code, const std::vector<std::string>& args,
                                const std::string& tz) {
    std::vector<std::string> argv = {"python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = lumvo::testsupport::runCommand(argv, "", {"TZ=" + tz});
    EXPECT_EQ(0, result.exitCode) << result.err;
    return lines(result.out);
}

TEST(ImapDates, Time2StringMatchesImaplibInEveryZone) {
    const char* zones[] = {
        "UTC0",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "EST5EDT,M3.2.0,M11.1.0",
        "IST-5:30",
        "NST3:30NDT,M3.2.0,M11.1.0",
        "<-0030>0:30",  // thirty minutes west: the sign must not come from the hours
        "<+1345>-13:45",
        "<-12>12",
    };
    const std::vector<long long> moments = {0,          837567865,  1204895109, 1711846799,
                                            1711846800, 1699999999, 2147483647, -315619200,
                                            4102444800, 951782400,  978307199};
    std::vector<std::string> args;
    for (long long t : moments) args.push_back(std::to_string(t));
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        auto expected = python(
            "import imaplib, sys\n"
            "for a in sys.argv[1:]: print(imaplib.Time2Internaldate(int(a))[1:-1])",
            args, zone);
        ASSERT_EQ(moments.size(), expected.size());
        ScopedTimeZone tz(zone);
        for (std::size_t i = 0; i < moments.size(); ++i)
            EXPECT_EQ(expected[i], time2String(static_cast<time_t>(moments[i])))
                << "moment " << moments[i];
    }
}

// Each text, its oracle's answer in seconds since the epoch.
std::vector<long long> oracleMoments(const std::string& code,
                                     const std::vector<std::string>& texts) {
    std::vector<long long> out;
    for (const auto& line : python(code, texts, "UTC0")) out.push_back(std::stoll(line));
    EXPECT_EQ(texts.size(), out.size());
    return out;
}

TEST(ImapDates, InternaldateMatchesImaplib) {
    const std::vector<std::string> texts = {
        "17-Jul-1996 02:44:25 -0700", "17-Jul-1996 02:44:25 +0000", " 7-Jul-1996 02:44:25 +0000",
        "01-Jan-2000 00:00:00 +0530", "29-Feb-2000 23:59:60 -1200", "31-Dec-1999 23:59:59 +1400",
        "01-Mar-2100 12:00:00 -0330", "01-Jan-1900 00:00:00 +0000", "28-Feb-2038 03:14:08 +0100",
    };
    auto expected = oracleMoments(
        "import imaplib, calendar, sys\n"
        "for a in sys.argv[1:]:\n"
        "    t = imaplib.Internaldate2tuple(('INTERNALDATE \"%s\"' % a).encode())\n"
        "    print(calendar.timegm(t))",
        texts);
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        time_t t = 0;
        ASSERT_TRUE(parseInternaldate(texts[i].c_str(), &t));
        EXPECT_EQ(expected[i], static_cast<long long>(t));
    }
}

TEST(ImapDates, Rfc822DateMatchesEmailUtils) {
    // Each INTERNALDATE in the two-digit form with a zone name is paired with
    // the same moment as an RFC 822 text, which Python reads.
    struct Pair {
        std::string ours;
        bool internaldate;
        std::string oracle;
    } const pairs[] = {
        {"Wed, 17 Jul 1996 02:44:25 -0700", false, "Wed, 17 Jul 1996 02:44:25 -0700"},
        {"17 Jul 96 02:44:25 GMT", false, "17 Jul 96 02:44:25 GMT"},
        {"1 Jan 05 00:00:00 UT", false, "1 Jan 05 00:00:00 UT"},
        {"Tue,   3 Mar 2009 10:20:30 +0100", false, "Tue, 3 Mar 2009 10:20:30 +0100"},
        {"3 mar 2009 10:20:30 EDT", false, "3 Mar 2009 10:20:30 EDT"},
        {"Sun, 31 Dec 2023 23:59:59 PST", false, "Sun, 31 Dec 2023 23:59:59 PST"},
        {"01 Feb 2016 12:00:00 ADT", false, "01 Feb 2016 12:00:00 ADT"},
        {"01 Feb 2016 12:00:00 ast", false, "01 Feb 2016 12:00:00 AST"},
        {"31 Dec 99 23:59:59 ", false, "31 Dec 1999 23:59:59 +0000"},
        {"17-Jul-96 02:44:25-PDT", true, "17 Jul 1996 02:44:25 PDT"},
        {"17-Jul-96 02:44:25-EDT", true, "17 Jul 1996 02:44:25 EDT"},
        {"17-Jul-96 02:44:25-UT", true, "17 Jul 1996 02:44:25 UT"},
        {"17-jul-96 02:44:25-z", true, "17 Jul 1996 02:44:25 +0000"},
        {"17-Jul-96 02:44:25-AST", true, "17 Jul 1996 02:44:25 AST"},
        {"17-Jul-96 02:44:25-a", true, "17 Jul 1996 02:44:25 +0100"},
        {"17-Jul-96 02:44:25-y", true, "17 Jul 1996 02:44:25 -1200"},
    };
    std::vector<std::string> oracleTexts;
    for (const auto& p : pairs) oracleTexts.push_back(p.oracle);
    auto expected = oracleMoments(
        "import email.utils, sys\n"
        "for a in sys.argv[1:]: print(email.utils.mktime_tz(email.utils.parsedate_tz(a)))",
        oracleTexts);
    ASSERT_EQ(std::size(pairs), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(pairs[i].ours);
        time_t t = 0;
        bool ok = pairs[i].internaldate ? parseInternaldate(pairs[i].ours.c_str(), &t)
                                        : parseRFC822Date(pairs[i].ours.c_str(), &t);
        ASSERT_TRUE(ok);
        EXPECT_EQ(expected[i], static_cast<long long>(t));
    }
}

TEST(ImapDates, MalformedDatesAreRefusedAndLeaveTheResult) {
    struct Case {
        const char* text;
        bool internaldate;
    } const cases[] = {
        {"17-Jul-1996 02:44:25 -0700x", true},
        {"17-Jul-1996 2:44:25 -0700", true},
        {"17-Jul-1996 02:44:25 -070", true},
        {"17-Jul-1996 02:44:61 -0700", true},
        {"17-Jul-1996 24:00:00 -0700", true},
        {"17-Jul-1896 02:44:25 -0700", true},
        {"17-Jux-1996 02:44:25 -0700", true},
        {"17-Jul-96 02:44:25-XY", true},
        {"17-Jul-96 02:44:25-PXT", true},
        {"17-Jul-96 02:44:25-CEST", true},
        {"17-Jul-96 02:44:25 +0000", true},
        {"", true},
        {"17 Jul 1996 02:44:25", false},
        {"17 Jul 1996 02:44:61 GMT", false},
        {"Wed, 17 Jul 1996 02:60:25 GMT", false},
        {"17 Jul 1996", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        time_t t = 12345;
        struct tm tm = {};
        if (c.internaldate) {
            EXPECT_FALSE(parseInternaldate(c.text, &t));
            EXPECT_FALSE(parseInternaldate_tm(c.text, &tm));
        } else {
            EXPECT_FALSE(parseRFC822Date(c.text, &t));
            EXPECT_FALSE(parseRFC822Date_tm(c.text, &tm));
        }
        EXPECT_EQ(12345, t);
    }
    time_t t;
    EXPECT_FALSE(parseInternaldate(nullptr, &t));
    EXPECT_FALSE(parseRFC822Date("17 Jul 1996 02:44:25 GMT", nullptr));
}

TEST(ImapDates, Rfc822Timezones) {
    struct Case {
        const char* text;
        int minutes;
    } const cases[] = {
        {"+0530", 330}, {"-0800", -480}, {"EDT", -240}, {"edt", -240}, {"ADT", -180}, {"AST", -240},
        {"HST", -600},  {"BDT", -600},   {"A", 60},     {"M", 780},    {"N", -60},    {"Y", -720},
        {"Z", 0},       {"UT", 0},       {"CEST", 0},   {"XST", 0},    {"+", 0},      {"-5", 5},
        {"+05", 5},     {"+053", 33},    {"", 0},       {"EDT ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.minutes, parseRFC822Timezone(c.text)) << c.text;
    int minutes = 99;
    EXPECT_TRUE(testForUSZones("PsT", minutes));
    EXPECT_EQ(-480, minutes);
    EXPECT_FALSE(testForUSZones("ADT", minutes));
    EXPECT_EQ(0, minutes);
    minutes = 99;
    EXPECT_FALSE(testForUSZones(nullptr, minutes));
    EXPECT_EQ(0, minutes);
}

TEST(ImapDates, FixInternalDateNormalisesInTheLocalZone) {
    ScopedTimeZone tz("<-0030>0:30");
    EXPECT_EQ("17-Jul-1996 09:14:25 -0030", fixInternalDate("17-Jul-1996 02:44:25 -0700"));
    EXPECT_EQ("17-Jul-1996 09:14:25 -0030", fixInternalDate("Wed, 17 Jul 1996 02:44:25 -0700"));
    // Anything unreadable becomes the current time.
    for (const char* text : {"", "garbage", "17-Jul-1996"}) {
        time_t before = time(nullptr);
        std::string fixed = fixInternalDate(text);
        time_t after = time(nullptr);
        time_t read = 0;
        ASSERT_TRUE(parseInternaldate(fixed.c_str(), &read)) << fixed;
        EXPECT_GE(read, before);
        EXPECT_LE(read, after);
    }
    struct tm local = {};
    ASSERT_TRUE(parseInternaldate_tm("17-Jul-1996 02:44:25 -0700", &local));
    EXPECT_EQ(9, local.tm_hour);
    EXPECT_EQ(14, local.tm_min);
}

}  // namespace
